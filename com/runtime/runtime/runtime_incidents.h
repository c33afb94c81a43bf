#pragma once

#include "oz/com/service/logging/logger.h"

namespace oz::com::runtime {

namespace incidents {

using oz::com::service::logging::Incident;

inline constexpr Incident component_starting{0x0003, "component starting"};
inline constexpr Incident component_starting_failed{0x0100, "component starting failed"};
inline constexpr Incident component_started{0x0203, "component started"};
inline constexpr Incident component_shutdown{0x0303, "component shutdown"};
inline constexpr Incident component_shutdown_failed{0x0400, "component shutdown failed"};

} // namespace incidents

// Log id bases of the root and of the components it builds; each gets a clone
// of the root's logger with its own base.
namespace log_contexts {

using oz::com::service::logging::Context;

inline constexpr Context runtime{0x20000000};
inline constexpr Context ipc{0x31000000};
inline constexpr Context net{0x44000000};
inline constexpr Context rpc{0x45000000};
inline constexpr Context connector{0x60000000};
inline constexpr Context registry{0x73000000};

} // namespace log_contexts

} // namespace oz::com::runtime
