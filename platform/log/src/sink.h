#pragma once

#include <string>
#include <string_view>

#include "ara/log/common.h"

namespace ara::log {
class Logger;
}

namespace oz::plk::log {

// One output of the log layer. Calls are serialised by the log manager (its
// writer thread, or a thread that writes a line at once under its lock).
class Sink {
public:
    virtual ~Sink() = default;
    virtual void register_context(ara::log::Logger& logger) = 0;
    // Whether write needs the whole line (time stamp, application, context,
    // level and text) for a message of this level; a sink that needs only
    // the text spares the manager formatting it.
    virtual bool wants_line(ara::log::LogLevel level) const = 0;
    // `line` is empty unless some sink wants it for this level; `text` is
    // followed by a NUL in memory.
    virtual void write(const ara::log::Logger& logger, ara::log::LogLevel level, std::string_view line,
                       std::string_view text) = 0;
};

} // namespace oz::plk::log
