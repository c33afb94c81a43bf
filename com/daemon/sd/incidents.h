#pragma once

// Incident table of the SD state machines (message-id base 0x32430000, one
// logger clone per machine).

#include "oz/com/service/logging/logger.h"

namespace oz::com::bridge::someip::sd::incidents {

using oz::com::service::logging::Incident;

inline constexpr std::uint32_t component_base = 0x32400000;
inline constexpr std::uint32_t serialization_base = 0x32450000;
inline constexpr std::uint32_t communication_base = 0x32410000;
inline constexpr std::uint32_t machine_base = 0x32430000;

// Provided service.
inline constexpr Incident invalid_subscribe{0x0003, "Received invalid subscribe eventgroup entry."};

// Required service.
inline constexpr Incident offer_ttl_expired{0x0003, "Offer service TTL expired."};
inline constexpr Incident stop_offer_received{0x0103, "Stop offer service entry received."};
inline constexpr Incident unrequested_ack{0x0201, "Received (N)ACK for unrequested eventgroup"};

} // namespace oz::com::bridge::someip::sd::incidents
