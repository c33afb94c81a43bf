#pragma once

#include <cstdint>
#include <string>

#include "nx/com/interface.h"

namespace ara::log {
class Logger;
}

namespace oz::com::log::target {

// Log target over one logger of the platform log API. Levels are the
// platform's numbering: 0 off, 1 fatal, 2 error, 3 warning, 4 info, 5 debug,
// 6 verbose.
class Dlt : nx::com::Interface {
public:
    explicit Dlt(ara::log::Logger& logger) noexcept : m_logger(logger) {}
    ~Dlt() override;

    Dlt(const Dlt&) = delete;
    Dlt& operator=(const Dlt&) = delete;

    virtual bool is_enabled(std::uint8_t level) const;
    // Writes the message whole, as one record; an empty message writes nothing.
    // Levels outside 1..4 and 6 are written as debug.
    virtual void log(const std::string& message, std::uint8_t level) const;

protected:
    ara::log::Logger& m_logger;
};

} // namespace oz::com::log::target
