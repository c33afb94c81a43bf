#pragma once

// Big-endian reading and writing of SD payloads. Every read is checked
// against the end of the data; the length checks of the deserializer keep
// received input away from the throwing path.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace oz::com::bridge::someip::sd::serialization::wire {

class Reader {
public:
    Reader(const std::uint8_t* begin, const std::uint8_t* end) noexcept : m_next(begin), m_end(end) {}

    std::size_t left() const noexcept { return static_cast<std::size_t>(m_end - m_next); }
    const std::uint8_t* position() const noexcept { return m_next; }

    const std::uint8_t* take(std::size_t count)
    {
        if (count > left()) {
            throw std::out_of_range("Read beyond the end of the data buffer");
        }
        const std::uint8_t* const taken = m_next;
        m_next += count;
        return taken;
    }
    void skip(std::size_t count) { take(count); }
    std::uint8_t u8() { return *take(1); }
    std::uint16_t u16()
    {
        const std::uint8_t* const bytes = take(2);
        return static_cast<std::uint16_t>((bytes[0] << 8U) | bytes[1]);
    }
    std::uint32_t u24()
    {
        const std::uint8_t* const bytes = take(3);
        return (static_cast<std::uint32_t>(bytes[0]) << 16U) | (static_cast<std::uint32_t>(bytes[1]) << 8U) | bytes[2];
    }
    std::uint32_t u32()
    {
        const std::uint32_t high = u16();
        return (high << 16U) | u16();
    }

private:
    const std::uint8_t* m_next;
    const std::uint8_t* m_end;
};

inline void put_u8(std::vector<std::uint8_t>& out, std::uint8_t value) { out.push_back(value); }
inline void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8U));
    out.push_back(static_cast<std::uint8_t>(value));
}
inline void put_u24(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 16U));
    out.push_back(static_cast<std::uint8_t>(value >> 8U));
    out.push_back(static_cast<std::uint8_t>(value));
}
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put_u16(out, static_cast<std::uint16_t>(value >> 16U));
    put_u16(out, static_cast<std::uint16_t>(value));
}
inline void set_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    out[at] = static_cast<std::uint8_t>(value >> 24U);
    out[at + 1] = static_cast<std::uint8_t>(value >> 16U);
    out[at + 2] = static_cast<std::uint8_t>(value >> 8U);
    out[at + 3] = static_cast<std::uint8_t>(value);
}

// Option types on the wire.
namespace option_type {
inline constexpr std::uint8_t load_balancing = 0x02;
inline constexpr std::uint8_t ipv4_endpoint = 0x04;
inline constexpr std::uint8_t ipv6_endpoint = 0x06;
inline constexpr std::uint8_t ipv4_multicast = 0x14;
inline constexpr std::uint8_t ipv6_multicast = 0x16;
inline constexpr std::uint8_t ipv4_sd_endpoint = 0x24;
inline constexpr std::uint8_t ipv6_sd_endpoint = 0x26;
} // namespace option_type

// Entry types on the wire.
namespace entry_type {
inline constexpr std::uint8_t find_service = 0x00;
inline constexpr std::uint8_t offer_service = 0x01;
inline constexpr std::uint8_t subscribe = 0x06;
inline constexpr std::uint8_t subscribe_ack = 0x07;
} // namespace entry_type

inline constexpr std::size_t entry_size = 16;
// Flags, reserved bytes and entries length.
inline constexpr std::size_t payload_head_size = 8;
// The length field of an address option counts the bytes after its type.
inline constexpr std::uint16_t ipv4_option_length = 9;
inline constexpr std::uint16_t ipv6_option_length = 21;
inline constexpr std::uint8_t l4_tcp = 0x06;
inline constexpr std::uint8_t l4_udp = 0x11;

} // namespace oz::com::bridge::someip::sd::serialization::wire
