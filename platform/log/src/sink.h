#pragma once

#include <string_view>

#include "ara/log/common.h"

namespace ara::log {
class Logger;
}

namespace oz::plk::log {

// One output of the log layer. Calls are serialised by the log manager.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void register_context(ara::log::Logger& logger) = 0;
    virtual void write(const ara::log::Logger& logger, ara::log::LogLevel level, std::string_view line,
                       std::string_view text) = 0;
};

} // namespace oz::plk::log
