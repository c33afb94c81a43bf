#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "oz/com/read_buffer.h"
#include "oz/com/someip/serialization/codec.h"
#include "oz/com/someip/serialization/codec_basic.h"
#include "oz/com/someip/serialization/codec_map.h"
#include "oz/com/someip/serialization/codec_sequence.h"
#include "oz/com/someip/serialization/codec_string.h"
#include "oz/com/someip/serialization/codec_structure.h"
#include "oz/com/someip/serialization/serialization_properties.h"
#include "oz/com/someip/serialization/type_traits.h"

namespace oz::com::someip::serialization {

// Writers: each appends the encoding of `value` to `out`. On failure `out`
// keeps what was appended so far; the caller discards it.

template <typename T>
requires is_basic_non_bool_type_v<T>
void serialize_dispatch(std::vector<std::uint8_t>& out, const T& value, const Serialization_properties& properties)
{
    detail::Codec<T>::serialize(out, value, properties);
}

inline void serialize_dispatch(std::vector<std::uint8_t>& out, const bool& value,
                               const Serialization_properties& properties)
{
    detail::Codec<bool>::serialize(out, value, properties);
}

inline void serialize_dispatch(std::vector<std::uint8_t>& out, const std::string& value,
                               const Serialization_properties& properties)
{
    detail::Codec<std::string>::serialize(out, value, properties);
}

template <typename T, typename Allocator>
void serialize_dispatch(std::vector<std::uint8_t>& out, const std::vector<T, Allocator>& value,
                        const Serialization_properties& properties)
{
    detail::Codec<std::vector<T, Allocator>>::serialize(out, value, properties);
}

template <typename T, std::size_t N>
void serialize_dispatch(std::vector<std::uint8_t>& out, const std::array<T, N>& value,
                        const Serialization_properties& properties)
{
    detail::Codec<std::array<T, N>>::serialize(out, value, properties);
}

template <typename Key, typename Mapped, typename Compare, typename Allocator>
void serialize_dispatch(std::vector<std::uint8_t>& out, const std::map<Key, Mapped, Compare, Allocator>& value,
                        const Serialization_properties& properties)
{
    detail::Codec<std::map<Key, Mapped, Compare, Allocator>>::serialize(out, value, properties);
}

template <Structure T>
void serialize_dispatch(std::vector<std::uint8_t>& out, const T& value, const Serialization_properties& properties)
{
    detail::Codec<T>::serialize(out, value, properties);
}

// Readers: each reads one value at the cursor and moves past it. `length` is
// the value's byte count when an enclosing element has already read its
// length field; with `no_length_field` (the default) the value reads its own.
// On failure `value` may be partly filled; the caller discards it.

namespace detail {
template <typename T>
void read_value(Payload_reader& in, T& value, const Serialization_properties& properties, std::size_t length)
{
    if (length == no_length_field) {
        Codec<T>::deserialize(in, value, properties);
    } else {
        Codec<T>::read_content(in, value, properties, length);
    }
}
} // namespace detail

template <typename T>
requires is_basic_non_bool_type_v<T>
void deserialize_dispatch(detail::Payload_reader& in, T& value, const Serialization_properties& properties,
                          std::size_t length = no_length_field)
{
    detail::read_value(in, value, properties, length);
}

inline void deserialize_dispatch(detail::Payload_reader& in, bool& value, const Serialization_properties& properties,
                                 std::size_t length = no_length_field)
{
    detail::read_value(in, value, properties, length);
}

inline void deserialize_dispatch(detail::Payload_reader& in, std::string& value,
                                 const Serialization_properties& properties, std::size_t length = no_length_field)
{
    detail::read_value(in, value, properties, length);
}

template <typename T, typename Allocator>
void deserialize_dispatch(detail::Payload_reader& in, std::vector<T, Allocator>& value,
                          const Serialization_properties& properties, std::size_t length = no_length_field)
{
    detail::read_value(in, value, properties, length);
}

template <typename T, std::size_t N>
void deserialize_dispatch(detail::Payload_reader& in, std::array<T, N>& value,
                          const Serialization_properties& properties, std::size_t length = no_length_field)
{
    detail::read_value(in, value, properties, length);
}

template <typename Key, typename Mapped, typename Compare, typename Allocator>
void deserialize_dispatch(detail::Payload_reader& in, std::map<Key, Mapped, Compare, Allocator>& value,
                          const Serialization_properties& properties, std::size_t length = no_length_field)
{
    detail::read_value(in, value, properties, length);
}

template <Structure T>
void deserialize_dispatch(detail::Payload_reader& in, T& value, const Serialization_properties& properties,
                          std::size_t length = no_length_field)
{
    detail::read_value(in, value, properties, length);
}

// Method arguments, the members of a method's Output and the data of an
// application error: one value after the other, no length field around them.

template <typename... T>
void serialize_arguments(std::vector<std::uint8_t>& out, const Serialization_properties& properties, const T&... values)
{
    (serialize_dispatch(out, values, properties), ...);
}

template <typename... T>
void deserialize_arguments(detail::Payload_reader& in, const Serialization_properties& properties, T&... values)
{
    (deserialize_dispatch(in, values, properties), ...);
}

// The members of a generated structure without its struct length field (the
// form of a method's Output).
template <Structure T>
void serialize_members(std::vector<std::uint8_t>& out, const T& value, const Serialization_properties& properties)
{
    std::apply([&out, &properties](const auto&... members) { serialize_arguments(out, properties, members...); },
               members_of(value));
}

template <Structure T>
void deserialize_members(detail::Payload_reader& in, T& value, const Serialization_properties& properties)
{
    std::apply([&in, &properties](auto&... members) { deserialize_arguments(in, properties, members...); },
               members_of(value));
}

} // namespace oz::com::someip::serialization
