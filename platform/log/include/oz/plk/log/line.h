#pragma once

#include <string_view>

#include "ara/log/common.h"

namespace ara::log {
class Logger;
}

namespace oz::plk::log {

// Logs `text` as one message of `logger` at `level`: what a LogStream that
// is given the whole text at once and then ends logs, without the stream's
// own copy of the text. For callers that compose their lines themselves and
// log many of them. Never throws.
void write_line(const ara::log::Logger& logger, ara::log::LogLevel level, std::string_view text) noexcept;

} // namespace oz::plk::log
