#pragma once

#include <cstdint>

#include "nx/com/interface.h"

namespace nx::com::log {

// The runtime's generic logger: a level, a numeric message id and a text.
class Logger : public nx::com::Interface {
public:
    enum class Level : std::uint8_t {
        fatal = 0,
        error = 1,
        warning = 2,
        info = 3,
        debug = 4,
        verbose = 5,
    };

    virtual bool enabled(Level level) const = 0;
    virtual void log(Level level, std::uint32_t id, const char* text) = 0;
    // Ends the process.
    virtual void terminate() = 0;
};

} // namespace nx::com::log
