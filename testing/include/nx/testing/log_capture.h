#pragma once

// Collects what the platform log layer emits while the object is alive,
// through its capture hook. Two ways of matching are offered because tests
// differ in what they pin: a fragment of the text (`contains`, `count`,
// `containing`) or the whole text in one context (`contains_in`, `count_in`).

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ara/log/common.h"
#include "oz/plk/log/capture.h"

namespace nx::testing {

using Log_record = oz::plk::log::Record;

class Log_capture {
public:
    // Registers the process with every level let through and no sink, so
    // that the code under test alone decides what is logged and nothing is
    // printed.
    Log_capture();
    // Leaves the logging set-up as the test made it; only captures.
    struct Capture_only {};
    explicit Log_capture(Capture_only);
    ~Log_capture();
    Log_capture(const Log_capture&) = delete;
    Log_capture& operator=(const Log_capture&) = delete;

    std::vector<Log_record> records() const;
    std::vector<Log_record> records_of(const std::string& context_id) const;
    std::vector<std::string> texts() const;
    void clear();

    // Records whose text contains `fragment`, in order.
    std::vector<Log_record> containing(const std::string& fragment) const;
    std::size_t count(const std::string& fragment) const;
    bool contains_text(const std::string& fragment) const;
    bool contains(ara::log::LogLevel level, const std::string& fragment) const;

    // Records of that context and level whose text is exactly `text`.
    std::size_t count_in(const std::string& context_id, ara::log::LogLevel level, const std::string& text) const;
    bool contains_in(const std::string& context_id, ara::log::LogLevel level, const std::string& text) const;
    // A record of that level whose text starts with `prefix`.
    bool contains_prefix(ara::log::LogLevel level, const std::string& prefix) const;

    // Whether `fragment` has been logged `times` times within the default
    // time-out (logging may follow the event a test waits for).
    bool wait_for(const std::string& fragment, std::size_t times = 1) const;

private:
    void install();

    // Shared with the capture hook: a record may still be arriving from
    // another thread when the capture is destroyed.
    struct State {
        std::mutex mutex;
        std::vector<Log_record> records;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace nx::testing
