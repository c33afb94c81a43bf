/*
 * Fixed codes and texts for what the sockets report to the logger; the call that logs one adds the
 * endpoints or the system's error text.
 */
#pragma once

#include "oz/com/service/logging/logger.h"

namespace oz::com::service::net::incidents {

using logging::Incident;

inline constexpr Incident open_failed{0x0002, "Failed to open socket."};
inline constexpr Incident bind_failed{0x0102, "Failed to bind socket."};
inline constexpr Incident listen_failed{0x0202, "Failed to listen on socket."};
inline constexpr Incident option_failed{0x0302, "Failed to set option on socket."};
inline constexpr Incident connection_closed{0x0403, "Connection closed."};
inline constexpr Incident connection_established{0x0503, "Connection established."};
// Logged before connection_closed, which terminate() still logs for the same connection;
// send_queue_full comes in the same pair.
inline constexpr Incident receive_stalled{0x0602, "Connection dropped: the peer stalled within a message."};
inline constexpr Incident send_queue_full{0x0702, "Connection dropped: the peer does not take what is sent to it."};

} // namespace oz::com::service::net::incidents
