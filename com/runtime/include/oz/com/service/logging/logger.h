#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nx/com/interface.h"

namespace oz::com::service::logging {

// One fixed entry of a component's incident table. The code's low byte is the
// severity (0 fatal, 1 error, 2 warning, 3 info, 4 debug, 5 verbose), its high
// byte the incident's number within the component. The text has static
// storage duration.
struct Incident {
    std::uint16_t code;
    const char* text;

    constexpr std::uint8_t severity() const noexcept { return static_cast<std::uint8_t>(code & 0xFFu); }
    constexpr std::uint8_t number() const noexcept { return static_cast<std::uint8_t>(code >> 8); }
};

// Per-component log context: an incident is logged with the id base + number.
struct Context {
    std::uint32_t base;
};

// Incident logging of every runtime component.
class Logger : public nx::com::Interface {
public:
    virtual void log(const Incident& incident) = 0;
    // An empty detail logs the bare incident text.
    virtual void log(const Incident& incident, const std::string& detail) = 0;
    // Lets callers skip building an expensive detail.
    virtual bool is_enabled(const Incident& incident) const = 0;
    // A logger with the same target whose ids start at the given base.
    virtual std::shared_ptr<Logger> clone(const Context& context) = 0;
    // Ends the process.
    virtual void terminate() = 0;
};

} // namespace oz::com::service::logging
