#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "nx/com/runtime/payload.h"

namespace oz::com::service::rpc {

// The payload of one frame as the sender builds it.
using Payload_bytes = std::vector<unsigned char>;

// Encoders of the argument primitives. A payload is its arguments' encodings
// back to back, in declaration order, multi-byte values in host byte order,
// with nothing in between and nothing after the last one. Widths are chosen
// by type, so a plain int does not compile: the wire has no such primitive.
namespace wire {

namespace detail {

template <typename T>
void append_raw(Payload_bytes& out, T value)
{
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    // Byte by byte: each push_back is a store where the capacity suffices,
    // as it does for a frame built into a reserved buffer, where a range
    // insert is a call of its own for a few bytes.
    for (const unsigned char byte : bytes) {
        out.push_back(byte);
    }
}

inline std::uint32_t checked_length(std::size_t size)
{
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("rpc argument does not fit a 32-bit length");
    }
    return static_cast<std::uint32_t>(size);
}

} // namespace detail

inline void write(Payload_bytes& out, unsigned char value) { out.push_back(value); }
inline void write(Payload_bytes& out, unsigned short value) { detail::append_raw(out, value); }
inline void write(Payload_bytes& out, unsigned int value) { detail::append_raw(out, value); }
inline void write(Payload_bytes& out, bool value) { out.push_back(value ? 1 : 0); }

// A pointer (a string literal among them) would otherwise turn into a bool.
template <typename T>
void write(Payload_bytes& out, const T* value) = delete;

template <typename Enum>
requires std::is_enum_v<Enum>
void write(Payload_bytes& out, Enum value) { write(out, static_cast<std::underlying_type_t<Enum>>(value)); }

// u32 byte length, then the bytes; no terminator.
inline void write(Payload_bytes& out, const std::string& value)
{
    write(out, detail::checked_length(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// u32 element count, then each element.
inline void write(Payload_bytes& out, const std::vector<unsigned int>& values)
{
    write(out, detail::checked_length(values.size()));
    for (const unsigned int value : values) {
        write(out, value);
    }
}

// u32 serialization type, u32 byte length, then the bytes.
inline void write(Payload_bytes& out, const nx::com::runtime::Serialized_payload& value)
{
    const auto& view = value.payload;
    write(out, static_cast<unsigned int>(value.serialization_type));
    write(out, detail::checked_length(view.size()));
    if (!view.empty()) {
        out.insert(out.end(), view.begin, view.end);
    }
}

} // namespace wire

} // namespace oz::com::service::rpc
