#pragma once

#include <span>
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

// Logs `words`, each followed by one blank, as one message: what write_line
// logs for the words so joined. The words are joined once, where the log
// keeps the line, instead of first in the caller's buffer and then copied
// there. Never throws.
void write_words(const ara::log::Logger& logger, ara::log::LogLevel level,
                 std::span<const std::string_view> words) noexcept;

} // namespace oz::plk::log
