/*
 * Defines the numbers used in DoIP messages and converts 16- and 32-bit values between host
 * integers and big-endian bytes. The protocol core takes type and length of a received header with
 * the read functions and starts its outgoing messages with write_header. None of the functions
 * checks a length, so the caller has to make sure that the bytes are there.
 */
#pragma once

// The DoIP message format: the 8-byte generic header, the payload types and
// the codes the entity sends. All numbers on the wire are big-endian.

#include <cstddef>
#include <cstdint>

namespace oz::dm::doip::core {

inline constexpr std::size_t header_length = 8;
// Counts the payload without the 8 header bytes: 1048576 bytes. The core refuses larger lengths
// and reports this value in its entity status.
inline constexpr std::uint32_t max_payload_length = 0x100000;
inline constexpr std::uint8_t protocol_version = 0x02;
// The bitwise complement of the version: 0x02 ^ 0xFF = 0xFD. Received headers are checked for this
// relation between the two bytes, not for version 2.
inline constexpr std::uint8_t inverse_protocol_version = 0xFD;

namespace payload_type {
inline constexpr std::uint16_t generic_nack = 0x0000;
inline constexpr std::uint16_t vehicle_identification_request = 0x0001;
inline constexpr std::uint16_t vehicle_identification_request_eid = 0x0002;
inline constexpr std::uint16_t vehicle_identification_request_vin = 0x0003;
inline constexpr std::uint16_t vehicle_announcement = 0x0004;
inline constexpr std::uint16_t routing_activation_request = 0x0005;
inline constexpr std::uint16_t routing_activation_response = 0x0006;
inline constexpr std::uint16_t alive_check_request = 0x0007;
inline constexpr std::uint16_t alive_check_response = 0x0008;
inline constexpr std::uint16_t entity_status_request = 0x4001;
inline constexpr std::uint16_t entity_status_response = 0x4002;
inline constexpr std::uint16_t power_mode_request = 0x4003;
inline constexpr std::uint16_t power_mode_response = 0x4004;
inline constexpr std::uint16_t diagnostic_message = 0x8001;
inline constexpr std::uint16_t diagnostic_ack = 0x8002;
inline constexpr std::uint16_t diagnostic_nack = 0x8003;
} // namespace payload_type

namespace generic_nack_code {
inline constexpr std::uint8_t incorrect_pattern = 0x00;
inline constexpr std::uint8_t unknown_payload_type = 0x01;
inline constexpr std::uint8_t message_too_large = 0x02;
inline constexpr std::uint8_t invalid_payload_length = 0x04;
} // namespace generic_nack_code

namespace diagnostic_nack_code {
inline constexpr std::uint8_t invalid_source_address = 0x02;
inline constexpr std::uint8_t unknown_target_address = 0x03;
inline constexpr std::uint8_t out_of_memory = 0x05;
inline constexpr std::uint8_t target_unreachable = 0x06;
inline constexpr std::uint8_t transport_protocol_error = 0x08;
} // namespace diagnostic_nack_code

namespace routing_activation_code {
// Of these codes the core keeps the connection open after 0x04, 0x05, 0x10 and 0x11; after the
// others it closes it once the response is confirmed.
inline constexpr std::uint8_t unknown_source_address = 0x00;
inline constexpr std::uint8_t no_free_socket = 0x01;
inline constexpr std::uint8_t wrong_source_address = 0x02;
inline constexpr std::uint8_t source_address_in_use = 0x03;
inline constexpr std::uint8_t missing_authentication = 0x04;
inline constexpr std::uint8_t confirmation_rejected = 0x05;
inline constexpr std::uint8_t unsupported_activation_type = 0x06;
inline constexpr std::uint8_t success = 0x10;
inline constexpr std::uint8_t confirmation_required = 0x11;
inline constexpr std::uint8_t no_activation_needed = 0xFD;
} // namespace routing_activation_code

inline std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t read_u32(const std::uint8_t* p)
{
    // The shifted bytes are widened first, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. Example: 00 10 00 00 gives 0x100000.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void write_u16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void write_u32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
// Version 0x02 and its inverse, the type and the payload length.
inline void write_header(std::uint8_t* p, std::uint16_t type, std::uint32_t length)
{
    p[0] = protocol_version;
    p[1] = inverse_protocol_version;
    write_u16(p + 2, type);
    // The length excludes the header, so a generic NACK passes 1 here and goes out as 9 bytes.
    write_u32(p + 4, length);
}

} // namespace oz::dm::doip::core
