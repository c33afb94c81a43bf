#pragma once

// Incident table of SD serialization (message-id base 0x32450000).

#include "oz/com/service/logging/logger.h"

namespace oz::com::bridge::someip::sd::serialization::incidents {

using oz::com::service::logging::Incident;

inline constexpr Incident array_length_missing{0x0001, "Length of entries or options array was not found"};
inline constexpr Incident array_too_short{
    0x0101, "Size of array of entries or options smaller than the registered value in length field"};
inline constexpr Incident payload_too_short{0x0201, "Size of SOME/IP-SD payload smaller than required minimum"};
inline constexpr Incident unknown_entry_type{0x0302, "Unknown entry type, abort entries processing"};
inline constexpr Incident first_run_malformed{0x0401, "The first option run is malformed"};
inline constexpr Incident second_run_malformed{0x0501, "The second option run is malformed"};
inline constexpr Incident invalid_option{0x0601, "Invalid option found"};

} // namespace oz::com::bridge::someip::sd::serialization::incidents
