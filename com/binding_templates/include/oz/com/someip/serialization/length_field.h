#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "oz/com/read_buffer.h"
#include "oz/com/someip/serialization/errors.h"
#include "oz/com/someip/serialization/serialization_properties.h"

namespace oz::com::someip::serialization {

// A length of all ones stands for "no length field was read": the element
// runs to the end of the payload.
inline constexpr std::size_t no_length_field = std::numeric_limits<std::size_t>::max();

// Appends a length field of `size` bytes (0, 1, 2 or 4) holding `value`.
void write_length_field(std::uint64_t size, std::uint64_t value, std::vector<std::uint8_t>& out,
                        const Serialization_properties& properties);

// Size of the length field that a tag-length-value member of `wire_type`
// carries; 0 for the fixed-size wire types 0 to 3.
std::uint64_t tlv_length_field_size(std::uint8_t wire_type, const Serialization_properties& properties);

// End position of an element of `length` bytes that starts at `position`;
// checked against the payload before anything is allocated for it.
std::size_t calculate_end_position(std::size_t position, std::size_t buffer_size, std::size_t length);

// Reads a length field of `size` bytes (1, 2 or 4).
template <typename Container>
std::size_t read_length_field(std::uint64_t size, Read_buffer<Container>& in,
                              const Serialization_properties& properties)
{
    const auto extract = [&in](std::uint8_t& byte) { in.read(1, &byte); };
    const auto host = byte_order::host_byte_order;
    switch (size) {
    case 1: {
        std::uint8_t value{};
        in.read(1, &value);
        return value;
    }
    case 2: {
        std::uint16_t value{};
        byte_order::read_from_container(value, extract, properties.byte_order, host);
        return value;
    }
    case 4: {
        std::uint32_t value{};
        byte_order::read_from_container(value, extract, properties.byte_order, host);
        return value;
    }
    default:
        detail::throw_invalid_length_field_size();
    }
}

} // namespace oz::com::someip::serialization
