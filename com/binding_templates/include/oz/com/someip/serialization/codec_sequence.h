#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "oz/com/someip/serialization/codec.h"
#include "oz/com/someip/serialization/type_traits.h"

namespace oz::com::someip::serialization::detail {

template <typename T, typename Range>
std::size_t elements_size(const Range& elements, const Serialization_properties& properties)
{
    if constexpr (is_basic_non_bool_type_v<T>) {
        return elements.size() * sizeof(T);
    } else {
        std::size_t size = 0;
        for (const auto& element : elements) {
            size += Codec<T>::encoded_size(element, properties);
        }
        return size;
    }
}

// Element by element; the general path, and the reference for the bulk copy.
template <typename T, typename Range>
void write_elements(std::vector<std::uint8_t>& out, const Range& elements, const Serialization_properties& properties)
{
    for (const auto& element : elements) {
        Codec<T>::serialize(out, element, properties);
    }
}

// Bytes need no reordering: one copy instead of one append per element.
template <typename T, typename Range>
void write_elements_bulk(std::vector<std::uint8_t>& out, const Range& elements)
{
    static_assert(is_byte_like_v<T>);
    const auto* first = reinterpret_cast<const std::uint8_t*>(elements.data());
    out.insert(out.end(), first, first + elements.size());
}

// Reads elements until `end`, appending them to `elements`. An element that
// occupies no bytes could repeat without bound, so it is refused.
template <typename T, typename Sequence>
void read_elements(Payload_reader& in, Sequence& elements, const Serialization_properties& properties, std::size_t end)
{
    while (in.position() < end) {
        const std::size_t before = in.position();
        T element{};
        Codec<T>::deserialize(in, element, properties);
        if (in.position() == before) {
            throw_element_without_bytes();
        }
        elements.push_back(std::move(element));
    }
}

// Array length field with the byte count of all elements (not their number),
// then the elements in order.
template <typename T, typename Allocator>
struct Codec<std::vector<T, Allocator>> {
    using Value = std::vector<T, Allocator>;

    static std::size_t encoded_size(const Value& value, const Serialization_properties& properties)
    {
        return static_cast<std::size_t>(properties.array_length_field_size) + content_size(value, properties);
    }
    static std::size_t content_size(const Value& value, const Serialization_properties& properties)
    {
        return elements_size<T>(value, properties);
    }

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
        if constexpr (is_byte_like_v<T>) {
            write_elements_bulk<T>(out, value);
        } else {
            write_elements<T>(out, value, properties);
        }
    }

    static void deserialize(Payload_reader& in, Value& value, const Serialization_properties& properties)
    {
        const std::size_t length = read_length_field(properties.array_length_field_size, in, properties);
        read_content(in, value, properties, length);
    }
    static void read_content(Payload_reader& in, Value& value, const Serialization_properties& properties,
                             std::size_t length)
    {
        value.clear();
        const std::size_t start = in.position();
        // Checked against the payload before anything is allocated.
        const std::size_t end = calculate_end_position(start, in.size(), length);
        if constexpr (is_byte_like_v<T>) {
            // Copied straight in: resizing first would clear every byte
            // only to overwrite it.
            const auto* first = reinterpret_cast<const T*>(in.take(end - start));
            value.assign(first, first + (end - start));
        } else {
            if constexpr (is_basic_non_bool_type_v<T>) {
                value.reserve((end - start) / sizeof(T));
            }
            read_elements<T>(in, value, properties, end);
        }
        finish_length_delimited(in, start, length);
    }
};

// Array length field with the byte count of the N elements, then exactly N
// elements. Without a configured length field the N elements stand alone.
template <typename T, std::size_t N>
struct Codec<std::array<T, N>> {
    using Value = std::array<T, N>;

    static std::size_t encoded_size(const Value& value, const Serialization_properties& properties)
    {
        return static_cast<std::size_t>(properties.array_length_field_size) + content_size(value, properties);
    }
    static std::size_t content_size(const Value& value, const Serialization_properties& properties)
    {
        return elements_size<T>(value, properties);
    }

    static void serialize(std::vector<std::uint8_t>& out, const Value& value,
                          const Serialization_properties& properties)
    {
        const std::size_t length = content_size(value, properties);
        write_length_field(properties.array_length_field_size, length, out, properties);
        reserve_more(out, length);
        write_content(out, value, properties);
    }
    static void write_content(std::vector<std::uint8_t>& out, const Value& value,
                              const Serialization_properties& properties)
    {
        if constexpr (is_byte_like_v<T>) {
            write_elements_bulk<T>(out, value);
        } else {
            write_elements<T>(out, value, properties);
        }
    }

    static void deserialize(Payload_reader& in, Value& value, const Serialization_properties& properties)
    {
        const std::size_t length = properties.array_length_field_size == 0
            ? no_length_field
            : read_length_field(properties.array_length_field_size, in, properties);
        read_content(in, value, properties, length);
    }
    static void read_content(Payload_reader& in, Value& value, const Serialization_properties& properties,
                             std::size_t length)
    {
        // Every element takes at least the bytes of a default one, so a
        // shorter declaration cannot hold N of them.
        if (length != no_length_field && N != 0 && length / N < Codec<T>::encoded_size(T{}, properties)) {
            throw_record_length_smaller_than_expected();
        }
        const std::size_t start = in.position();
        if constexpr (is_byte_like_v<T>) {
            if constexpr (N != 0) {
                in.read(N, value.data());
            }
        } else {
            for (auto& element : value) {
                Codec<T>::deserialize(in, element, properties);
            }
        }
        finish_length_delimited(in, start, length);
    }
};

} // namespace oz::com::someip::serialization::detail
