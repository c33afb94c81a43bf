#pragma once

#include "oz/com/service/logging/logger.h"

namespace oz::com::registry::proxy_incidents {

using oz::com::service::logging::Incident;

inline constexpr Incident connecting_failed{0x0000, "connecting to daemon: failed"};
inline constexpr Incident connecting_succeeded{0x0103, "connecting to daemon: success"};
inline constexpr Incident daemon_connection_failed{0x0200, "daemon connection: failed"};
inline constexpr Incident service_proxy_refused{0x0301, "service proxy request refused by the daemon"};

} // namespace oz::com::registry::proxy_incidents
