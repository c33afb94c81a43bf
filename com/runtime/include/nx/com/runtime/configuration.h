#pragma once

#include <string>

#include "nx/com/optional.h"

namespace nx::com::runtime {

// Settings of the generic runtime component.
struct Configuration {
    // URL text of the communication daemon's registry endpoint ("uds://path",
    // "auds://name", "tcp://host#port", "udp://host#port"). Absent keeps the
    // endpoint of an earlier configure, or none: then the runtime works inside
    // the process only.
    nx::com::optional<std::string> endpoint;
};

} // namespace nx::com::runtime
