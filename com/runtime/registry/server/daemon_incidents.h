#pragma once

#include "oz/com/service/logging/logger.h"

namespace oz::com::registry::daemon_incidents {

using oz::com::service::logging::Incident;

inline constexpr Incident listening_succeeded{0x0003, "daemon listening: success"};
inline constexpr Incident listening_failed{0x0100, "daemon listening: failed"};
inline constexpr Incident client_disconnected{0x0203, "client disconnected"};
inline constexpr Incident client_connection_failed{0x0301, "client connection: failed"};
inline constexpr Incident already_registered{0x0401, "service registration failed - service already registered"};
inline constexpr Incident too_many_proxy_requests{0x0501, "client dropped - too many service proxy requests"};
inline constexpr Incident registration_refused{0x0602, "service registration refused - too many registrations"};

} // namespace oz::com::registry::daemon_incidents
