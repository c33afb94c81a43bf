#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "oz/com/someip/serialization/codec.h"

namespace oz::com::someip::serialization::detail {

// Array length field with the byte count of all entries, then per entry in
// ascending key order the key and the value, each by its own rule.
template <typename Key, typename Mapped, typename Compare, typename Allocator>
struct Codec<std::map<Key, Mapped, Compare, Allocator>> {
    using Value = std::map<Key, Mapped, Compare, Allocator>;

    static std::size_t encoded_size(const Value& value, const Serialization_properties& properties)
    {
        return static_cast<std::size_t>(properties.array_length_field_size) + content_size(value, properties);
    }
    static std::size_t content_size(const Value& value, const Serialization_properties& properties)
    {
        std::size_t size = 0;
        for (const auto& [key, mapped] : value) {
            size += Codec<Key>::encoded_size(key, properties) + Codec<Mapped>::encoded_size(mapped, properties);
        }
        return size;
    }

    // A map is a dynamic sequence of entries: like a vector, it cannot be
    // read back without its length field.
    static void serialize(std::vector<std::uint8_t>& out, const Value& value,
                          const Serialization_properties& properties)
    {
        const std::size_t length = content_size(value, properties);
        write_length_field(properties.array_length_field_size, length, out, properties);
        if (properties.array_length_field_size == 0) {
            throw_vector_without_length_field();
        }
        reserve_more(out, length);
        write_content(out, value, properties);
    }
    static void write_content(std::vector<std::uint8_t>& out, const Value& value,
                              const Serialization_properties& properties)
    {
        for (const auto& [key, mapped] : value) {
            Codec<Key>::serialize(out, key, properties);
            Codec<Mapped>::serialize(out, mapped, properties);
        }
    }

    static void deserialize(Payload_reader& in, Value& value, const Serialization_properties& properties)
    {
        const std::size_t length = read_length_field(properties.array_length_field_size, in, properties);
        read_content(in, value, properties, length);
    }
    // A key sent twice keeps the value that came last.
    static void read_content(Payload_reader& in, Value& value, const Serialization_properties& properties,
                             std::size_t length)
    {
        value.clear();
        const std::size_t start = in.position();
        const std::size_t end = calculate_end_position(start, in.size(), length);
        while (in.position() < end) {
            const std::size_t before = in.position();
            Key key{};
            Mapped mapped{};
            Codec<Key>::deserialize(in, key, properties);
            Codec<Mapped>::deserialize(in, mapped, properties);
            if (in.position() == before) {
                throw_element_without_bytes();
            }
            value.insert_or_assign(std::move(key), std::move(mapped));
        }
        finish_length_delimited(in, start, length);
    }
};

} // namespace oz::com::someip::serialization::detail
