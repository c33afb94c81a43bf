#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "oz/com/someip/serialization/codec.h"

namespace oz::com::someip::serialization::detail {

// Length field with the byte count, then the bytes as they are: no byte-order
// mark, no terminating zero, no change of encoding.
template <>
struct Codec<std::string> {
    static std::size_t encoded_size(const std::string& value, const Serialization_properties& properties) noexcept
    {
        return static_cast<std::size_t>(properties.string_length_field_size) + value.size();
    }
    static std::size_t content_size(const std::string& value, const Serialization_properties&) noexcept
    {
        return value.size();
    }

    static void serialize(std::vector<std::uint8_t>& out, const std::string& value,
                          const Serialization_properties& properties)
    {
        if (properties.string_length_field_size == 0) {
            throw_string_without_length_field();
        }
        write_length_field(properties.string_length_field_size, value.size(), out, properties);
        write_content(out, value, properties);
    }
    static void write_content(std::vector<std::uint8_t>& out, const std::string& value, const Serialization_properties&)
    {
        out.insert(out.end(), value.begin(), value.end());
    }

    static void deserialize(Payload_reader& in, std::string& value, const Serialization_properties& properties)
    {
        const std::size_t length = read_length_field(properties.string_length_field_size, in, properties);
        read_content(in, value, properties, length);
    }
    static void read_content(Payload_reader& in, std::string& value, const Serialization_properties&,
                             std::size_t length)
    {
        // The end is checked against the payload before the string grows.
        const std::size_t start = in.position();
        const std::size_t end = calculate_end_position(start, in.size(), length);
        value.resize(end - start);
        in.read(value.size(), value.data());
    }
};

} // namespace oz::com::someip::serialization::detail
