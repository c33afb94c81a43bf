/*
 * Names the incidents that SD communication logs, each a constant pairing an id with a fixed text,
 * so that callers pass a name instead of repeating either.
 */
#pragma once

// Incident table of SD communication (message-id base 0x32410000).

#include "oz/com/service/logging/logger.h"

namespace oz::com::bridge::someip::sd::communication::incidents {

using oz::com::service::logging::Incident;

// The ids below are written without this base.
inline constexpr std::uint32_t message_id_base = 0x32410000;

inline constexpr Incident reboot_detected{0x0002, "Reboot of remote node detected."};
inline constexpr Incident message_too_short{0x0101, "Length of received message smaller than required minimum"};
inline constexpr Incident bad_header{0x0201, "Bad SOME/IP header in SD message"};
// ANY is the highest value of the field: 0xFFFF for an instance id, 0xFF for a major version,
// 0xFFFFFFFF for a minor version.
inline constexpr Incident offer_any_instance{0x0301, "Received offer with instance id ANY"};
inline constexpr Incident offer_any_major{0x0401, "Received offer with major version ANY"};
inline constexpr Incident offer_any_minor{0x0501, "Received offer with minor version ANY"};
inline constexpr Incident subscribe_any_instance{0x0601, "Received subscribe with instance id ANY"};
inline constexpr Incident subscribe_any_major{0x0701, "Received subscribe with major version ANY"};
// Chosen by the receiving channel, whatever ids the entry carries.
inline constexpr Incident subscribe_via_multicast{0x0802, "Received subscribe via multicast"};
inline constexpr Incident subscribe_ack_via_multicast{0x0902, "Received subscribe ack via multicast"};
inline constexpr Incident too_many_nodes{0x0a02, "Too many remote SD nodes, message dropped"};

} // namespace oz::com::bridge::someip::sd::communication::incidents
