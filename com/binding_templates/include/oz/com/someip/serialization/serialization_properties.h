#pragma once

#include <cstdint>

#include "oz/com/byte_order.h"

namespace oz::com::someip::serialization {

// Settings every serialization call receives. Generated code keeps one
// constant record per interface; the defaults are the values it uses.
struct Serialization_properties {
    // Kept so that generated initialisers keep their positions; the payload
    // rules do not depend on it.
    std::uint64_t reserved_setting_0{0};
    ::oz::com::byte_order::Byte_order byte_order{::oz::com::byte_order::Byte_order::big_endian};
    // As above: carried, not read.
    std::uint32_t reserved_setting_1{1};
    // Length-field sizes in bytes: 0 (none), 1, 2 or 4.
    std::uint64_t array_length_field_size{4};
    std::uint64_t string_length_field_size{4};
    std::uint64_t struct_length_field_size{4};
};

} // namespace oz::com::someip::serialization
