#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "nx/com/runtime/payload.h"

namespace oz::com::service::rpc {

// Forward-only reading cursor over one received payload. Every read checks
// its bounds first and throws std::out_of_range ("Read beyond the end of the
// data buffer") instead of reading past the end. Bytes left after the last
// argument are simply not read.
class Deserializer {
public:
    explicit Deserializer(nx::com::runtime::Payload_view view) noexcept;

    std::size_t remaining() const noexcept { return static_cast<std::size_t>(m_view.end - m_position); }

    std::uint8_t read_u8() { return *take(1); }
    std::uint16_t read_u16() { return read_raw<std::uint16_t>(); }
    std::uint32_t read_u32() { return read_raw<std::uint32_t>(); }
    // Any non-zero byte is true.
    bool read_bool() { return read_u8() != 0; }
    // Copied out of the payload.
    std::string read_string();
    std::vector<unsigned int> read_u32_vector();
    // Not copied: the result views its bytes inside the received buffer and
    // keeps that buffer alive.
    nx::com::runtime::Serialized_payload read_serialized_payload();

    // The primitive of a handler parameter type.
    template <typename T>
    T read();

private:
    // Checks that `count` bytes remain, then hands them out and moves past.
    const std::uint8_t* take(std::size_t count)
    {
        if (count > remaining()) {
            throw_read_beyond_end();
        }
        const std::uint8_t* first = m_position;
        m_position += count;
        return first;
    }

    template <typename T>
    T read_raw()
    {
        T value;
        std::memcpy(&value, take(sizeof(T)), sizeof(T));
        return value;
    }

    [[noreturn]] static void throw_read_beyond_end();

    nx::com::runtime::Payload_view m_view;
    const std::uint8_t* m_position;
};

namespace detail {
template <typename T>
inline constexpr bool unsupported_wire_type = false;
} // namespace detail

template <typename T>
T Deserializer::read()
{
    if constexpr (std::is_same_v<T, bool>) {
        return read_bool();
    } else if constexpr (std::is_same_v<T, unsigned char>) {
        return read_u8();
    } else if constexpr (std::is_same_v<T, unsigned short>) {
        return read_u16();
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        return read_u32();
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(read<std::underlying_type_t<T>>());
    } else if constexpr (std::is_same_v<T, std::string>) {
        return read_string();
    } else if constexpr (std::is_same_v<T, std::vector<unsigned int>>) {
        return read_u32_vector();
    } else if constexpr (std::is_same_v<T, nx::com::runtime::Serialized_payload>) {
        return read_serialized_payload();
    } else {
        static_assert(detail::unsupported_wire_type<T>, "no rpc wire primitive for this parameter type");
    }
}

} // namespace oz::com::service::rpc
