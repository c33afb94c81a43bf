#pragma once

// Incident table of the SOME/IP transport and its objects: code high byte
// the number, low byte the severity (0 fatal, 1 error, 2 warning, 3 info).

#include "oz/com/service/logging/logger.h"

namespace oz::com::bridge::someip::protocol::incidents {

using oz::com::service::logging::Incident;

inline constexpr std::uint32_t message_id_base = 0x32300000;

inline constexpr Incident no_header{0x0001, "No header found in received payload."};
inline constexpr Incident truncated_payload{0x0101, "Truncated message payload."};
inline constexpr Incident malformed_header{0x0201, "Malformed SOME/IP header."};
inline constexpr Incident invalid_message_type{0x0301, "Invalid message type."};
inline constexpr Incident no_connection{0x0401, "No connection found for the requested service."};
inline constexpr Incident client_connection_unavailable{0x0501, "Client connection not available."};
inline constexpr Incident service_unavailable{0x0601, "Service not available."};
inline constexpr Incident unknown_service{0x0702, "Request for unknown service received."};
// Logged as an error: the daemon goes on without that endpoint.
inline constexpr Incident listen_failed{0x0801, "Socket listen failed."};
inline constexpr Incident client_connection_added{0x0903, "Added client connection."};
inline constexpr Incident protocol_version_mismatch{0x0a01, "Protocol version mismatch."};

} // namespace oz::com::bridge::someip::protocol::incidents
