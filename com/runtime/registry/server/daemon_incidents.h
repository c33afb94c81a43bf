/*
 * Names the log incidents of the registry daemon as compile-time constants, each pairing a numeric
 * code with a fixed text. No two share a code, so an entry can be told apart by its number even
 * where texts read alike, as with the two kinds of dropped client. Being inline, the constants can
 * be included from several sources without clashing definitions.
 */
#pragma once

#include "oz/com/service/logging/logger.h"

namespace oz::com::registry::daemon_incidents {

using oz::com::service::logging::Incident;

inline constexpr Incident listening_succeeded{0x0003, "daemon listening: success"};
inline constexpr Incident listening_failed{0x0100, "daemon listening: failed"};
inline constexpr Incident client_disconnected{0x0203, "client disconnected"};
inline constexpr Incident client_connection_failed{0x0301, "client connection: failed"};
inline constexpr Incident already_registered{0x0401, "service registration failed - service already registered"};
inline constexpr Incident proxy_request_refused{0x0502, "service proxy request refused - too many service proxy requests"};
inline constexpr Incident registration_refused{0x0602, "service registration refused - too many registrations"};
inline constexpr Incident dropped_for_room{0x0702, "client dropped - room made for another user's process"};
inline constexpr Incident dropped_for_own_user{0x0802, "client dropped - room made for another process of its user"};

} // namespace oz::com::registry::daemon_incidents
