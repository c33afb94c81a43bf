#pragma once

// The SOME/IP message as the bridge writes and reads it: a 16-byte header in
// wire order (every multi-byte field big-endian) followed by the payload.
// Messages to send carry their header inline; received messages view their
// header and payload inside the buffer the transport filled, so nothing is
// copied on the receive path.

#include <array>
#include <cstdint>
#include <memory>

#include "nx/com/runtime/payload.h"

namespace oz::com {
class Payload_buffer_manager;
}

namespace oz::com::bridge::someip::protocol {

inline constexpr std::size_t header_size = 16;
// The length field counts the bytes after it: the last 8 header bytes and
// the payload.
inline constexpr std::uint32_t length_without_payload = 8;
inline constexpr std::uint8_t protocol_version = 1;

// Service discovery travels as notifications of this service and method.
inline constexpr std::uint16_t sd_service_id = 0xFFFF;
inline constexpr std::uint16_t sd_method_id = 0x8100;

namespace message_type {
inline constexpr std::uint8_t request = 0x00;
inline constexpr std::uint8_t request_no_return = 0x01;
inline constexpr std::uint8_t notification = 0x02;
inline constexpr std::uint8_t response = 0x80;
inline constexpr std::uint8_t error = 0x81;
} // namespace message_type

// Byte offsets of the header fields.
namespace offset {
inline constexpr std::size_t service_id = 0;
inline constexpr std::size_t method_id = 2;
inline constexpr std::size_t length = 4;
inline constexpr std::size_t client_id = 8;
inline constexpr std::size_t session_id = 10;
inline constexpr std::size_t protocol_version = 12;
inline constexpr std::size_t interface_version = 13;
inline constexpr std::size_t message_type = 14;
inline constexpr std::size_t return_code = 15;
} // namespace offset

// Headers live by value inside messages and are never deleted through this
// base, hence the protected, non-virtual destructor.
class Header {
public:
    // The 16 header bytes in wire order.
    virtual const std::uint8_t* data() const = 0;

    std::uint16_t service_id() const noexcept { return read_u16(offset::service_id); }
    std::uint16_t method_id() const noexcept { return read_u16(offset::method_id); }
    std::uint32_t length() const noexcept;
    std::uint16_t client_id() const noexcept { return read_u16(offset::client_id); }
    std::uint16_t session_id() const noexcept { return read_u16(offset::session_id); }
    std::uint8_t protocol_version() const noexcept { return data()[offset::protocol_version]; }
    std::uint8_t interface_version() const noexcept { return data()[offset::interface_version]; }
    std::uint8_t message_type() const noexcept { return data()[offset::message_type]; }
    std::uint8_t return_code() const noexcept { return data()[offset::return_code]; }
    // Service id 0xFFFF with method id 0x8100.
    bool is_sd() const noexcept { return service_id() == sd_service_id && method_id() == sd_method_id; }

protected:
    Header() = default;
    Header(const Header&) = default;
    Header& operator=(const Header&) = default;
    ~Header() = default;

private:
    std::uint16_t read_u16(std::size_t at) const noexcept
    {
        return static_cast<std::uint16_t>((data()[at] << 8) | data()[at + 1]);
    }
};

// Header of a message to send. Builders write the fields straight into the
// bytes; the protocol version starts at 1, everything else at 0.
class Header_tx final : public Header {
public:
    Header_tx() noexcept { bytes[offset::protocol_version] = someip::protocol::protocol_version; }

    const std::uint8_t* data() const override { return bytes.data(); }

    void set_service_id(std::uint16_t value) noexcept { write_u16(offset::service_id, value); }
    void set_method_id(std::uint16_t value) noexcept { write_u16(offset::method_id, value); }
    void set_length(std::uint32_t value) noexcept;
    // The length of a message carrying `size` payload bytes.
    void set_payload_size(std::size_t size) noexcept
    {
        set_length(static_cast<std::uint32_t>(size + length_without_payload));
    }
    void set_client_id(std::uint16_t value) noexcept { write_u16(offset::client_id, value); }
    void set_session_id(std::uint16_t value) noexcept { write_u16(offset::session_id, value); }
    void set_protocol_version(std::uint8_t value) noexcept { bytes[offset::protocol_version] = value; }
    void set_interface_version(std::uint8_t value) noexcept { bytes[offset::interface_version] = value; }
    void set_message_type(std::uint8_t value) noexcept { bytes[offset::message_type] = value; }
    void set_return_code(std::uint8_t value) noexcept { bytes[offset::return_code] = value; }

    std::array<std::uint8_t, header_size> bytes{};

private:
    void write_u16(std::size_t at, std::uint16_t value) noexcept
    {
        bytes[at] = static_cast<std::uint8_t>(value >> 8);
        bytes[at + 1] = static_cast<std::uint8_t>(value);
    }
};

// Header of a received message: a view of its 16 bytes that shares the
// received buffer, so it stays valid as long as the message lives.
class Header_rx final : public Header {
public:
    Header_rx() = default;
    explicit Header_rx(nx::com::runtime::Serialized_payload view) noexcept : m_view(std::move(view)) {}

    const std::uint8_t* data() const override { return m_view.payload.begin; }
    const nx::com::runtime::Serialized_payload& view() const noexcept { return m_view; }

private:
    nx::com::runtime::Serialized_payload m_view;
};

struct Message_tx {
    Header_tx header;
    nx::com::runtime::Serialized_payload payload;
};

struct Message_rx {
    Header_rx header;
    // Empty (no buffer) when the message has no payload.
    nx::com::runtime::Serialized_payload payload;
};

// Header and payload of `message` in one new buffer, as one transmit call
// sends them. The length field is taken as the builder set it.
std::shared_ptr<nx::com::runtime::Payload_buffer> frame(const Message_tx& message);
// The same in a buffer of `buffers`, which hands out freed ones again: a
// message sent costs no heap call once the sizes it needs have been used.
std::shared_ptr<nx::com::runtime::Payload_buffer> frame(const Message_tx& message,
                                                        oz::com::Payload_buffer_manager& buffers);
// The same for a header and a payload kept apart, as a sender that stamps
// its own header over a message's has them.
std::shared_ptr<nx::com::runtime::Payload_buffer> frame(const Header_tx& header,
                                                        const nx::com::runtime::Serialized_payload& payload,
                                                        oz::com::Payload_buffer_manager& buffers);

} // namespace oz::com::bridge::someip::protocol
