#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "oz/com/service/logging/logger.h"

namespace oz::com::svcbrokerd::testing {

// Thrown by terminate so that a test sees where the process would end.
struct Terminated : std::runtime_error {
    Terminated() : std::runtime_error("terminated") {}
};

// Every line of a logger and all its clones, in order.
class Test_logger final : public oz::com::service::logging::Logger {
public:
    struct Line {
        std::uint32_t id;
        std::uint8_t severity;
        std::string text;
    };
    struct Record {
        std::mutex mutex;
        std::vector<Line> lines;
        int terminations{0};
        // Death tests read what the child logged from its standard error.
        bool echo_to_stderr{false};
    };

    explicit Test_logger(std::uint32_t base = 0x50000000, std::shared_ptr<Record> record = std::make_shared<Record>());

    void log(const oz::com::service::logging::Incident& incident) override;
    void log(const oz::com::service::logging::Incident& incident, const std::string& detail) override;
    bool is_enabled(const oz::com::service::logging::Incident&) const override { return true; }
    std::shared_ptr<Logger> clone(const oz::com::service::logging::Context& context) override;
    void terminate() override;

    std::vector<Line> lines() const;
    std::vector<std::string> texts() const;
    int terminations() const;
    void echo_to_stderr();

private:
    std::uint32_t m_base;
    std::shared_ptr<Record> m_record;
};

} // namespace oz::com::svcbrokerd::testing
