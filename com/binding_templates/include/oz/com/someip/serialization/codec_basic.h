#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "oz/com/byte_order.h"
#include "oz/com/someip/serialization/codec.h"
#include "oz/com/someip/serialization/type_traits.h"

namespace oz::com::someip::serialization::detail {

// Integers and enumerations: their bytes in the configured order. The reader
// does not check an enumeration against its enumerators.
template <typename T>
requires is_basic_non_bool_type_v<T>
struct Codec<T> {
    static std::size_t encoded_size(const T&, const Serialization_properties&) noexcept { return sizeof(T); }
    static std::size_t content_size(const T&, const Serialization_properties&) noexcept { return sizeof(T); }

    static void serialize(std::vector<std::uint8_t>& out, const T& value, const Serialization_properties& properties)
    {
        byte_order::write_to_container(
            value, [&out](std::uint8_t byte) { out.push_back(byte); }, properties.byte_order,
            byte_order::host_byte_order);
    }
    static void write_content(std::vector<std::uint8_t>& out, const T& value,
                              const Serialization_properties& properties)
    {
        serialize(out, value, properties);
    }

    static void deserialize(Payload_reader& in, T& value, const Serialization_properties& properties)
    {
        byte_order::read_from_container(
            value, [&in](std::uint8_t& byte) { in.read(1, &byte); }, properties.byte_order,
            byte_order::host_byte_order);
    }
    // A fixed-size value ignores the length; the caller compares it with
    // what was read.
    static void read_content(Payload_reader& in, T& value, const Serialization_properties& properties, std::size_t)
    {
        deserialize(in, value, properties);
    }
};

// One byte: 1 or 0 when written; only bit 0 counts when read.
template <>
struct Codec<bool> {
    static std::size_t encoded_size(bool, const Serialization_properties&) noexcept { return 1; }
    static std::size_t content_size(bool, const Serialization_properties&) noexcept { return 1; }

    static void serialize(std::vector<std::uint8_t>& out, bool value, const Serialization_properties&)
    {
        out.push_back(value ? 1U : 0U);
    }
    static void write_content(std::vector<std::uint8_t>& out, bool value, const Serialization_properties& properties)
    {
        serialize(out, value, properties);
    }

    static void deserialize(Payload_reader& in, bool& value, const Serialization_properties&)
    {
        std::uint8_t byte{};
        in.read(1, &byte);
        value = (byte & 0x01U) != 0;
    }
    static void read_content(Payload_reader& in, bool& value, const Serialization_properties& properties, std::size_t)
    {
        deserialize(in, value, properties);
    }
};

} // namespace oz::com::someip::serialization::detail
