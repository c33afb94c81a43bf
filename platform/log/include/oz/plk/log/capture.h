#pragma once

#include <functional>
#include <string>

#include "ara/log/common.h"

// Test hook of the platform log layer: every emitted message is handed to the
// installed function in addition to the configured sinks.
namespace oz::plk::log {

struct Record {
    std::string app_id;
    std::string context_id;
    ara::log::LogLevel level;
    std::string text;
};

using Capture_function = std::function<void(const Record&)>;

// Installs (or with an empty function removes) the capture. Thread-safe; the
// function runs on the thread that emits the message, after the sinks and
// outside their lock, so it may itself log.
void set_capture(Capture_function function);

// Restores the state before the first InitLogging (tests only).
void reset_for_tests();

} // namespace oz::plk::log
