/*
 * Reads and writes the length field of a header and joins header and payload into one contiguous
 * buffer for sending. The frame overloads differ in where the buffer comes from, a fresh
 * allocation or the buffer manager, and share fill for the copying.
 */
#include "oz/com/bridge/someip/protocol/message.h"

#include <algorithm>

#include "oz/com/payload_buffer_manager.h"

namespace oz::com::bridge::someip::protocol {

// Most significant byte first: 00 00 01 08 reads as 264. Each byte is widened before its shift,
// since shifting a promoted int by 24 could reach the sign bit.
std::uint32_t Header::length() const noexcept
{
    const std::uint8_t* const bytes = data() + offset::length;
    return (static_cast<std::uint32_t>(bytes[0]) << 24U) | (static_cast<std::uint32_t>(bytes[1]) << 16U) |
        (static_cast<std::uint32_t>(bytes[2]) << 8U) | static_cast<std::uint32_t>(bytes[3]);
}

// The inverse of Header::length: 264 is stored as 00 00 01 08, whatever the host's byte order.
void Header_tx::set_length(std::uint32_t value) noexcept
{
    bytes[offset::length] = static_cast<std::uint8_t>(value >> 24U);
    bytes[offset::length + 1] = static_cast<std::uint8_t>(value >> 16U);
    bytes[offset::length + 2] = static_cast<std::uint8_t>(value >> 8U);
    bytes[offset::length + 3] = static_cast<std::uint8_t>(value);
}

namespace {

// Appends, so the buffer must arrive empty or old bytes end up in front of the header. The header
// is copied as it stands: its length field has to be set beforehand, as nothing here derives it
// from the payload.
std::shared_ptr<nx::com::runtime::Payload_buffer> fill(std::shared_ptr<nx::com::runtime::Payload_buffer> buffer,
                                                       const Header_tx& header,
                                                       const nx::com::runtime::Serialized_payload& message_payload)
{
    const auto& payload = message_payload.payload;
    buffer->insert(buffer->end(), header.bytes.begin(), header.bytes.end());
    if (!payload.empty()) {
        buffer->insert(buffer->end(), payload.begin, payload.end);
    }
    return buffer;
}

} // namespace

std::shared_ptr<nx::com::runtime::Payload_buffer> frame(const Message_tx& message)
{
    auto buffer = std::make_shared<nx::com::runtime::Payload_buffer>();
    // Room for both parts at once, so the two inserts do not reallocate.
    buffer->reserve(header_size + message.payload.payload.size());
    return fill(std::move(buffer), message.header, message.payload);
}

std::shared_ptr<nx::com::runtime::Payload_buffer> frame(const Message_tx& message,
                                                        oz::com::Payload_buffer_manager& buffers)
{
    return frame(message.header, message.payload, buffers);
}

// Takes header and payload separately, so one payload can go out under different headers without
// building a Message_tx for each.
std::shared_ptr<nx::com::runtime::Payload_buffer> frame(const Header_tx& header,
                                                        const nx::com::runtime::Serialized_payload& payload,
                                                        oz::com::Payload_buffer_manager& buffers)
{
    return fill(buffers.get_payload_buffer(header_size + payload.payload.size()), header, payload);
}

} // namespace oz::com::bridge::someip::protocol
