/*
 * Builds messages as wire bytes, converts bytes to and from hex, and plays the connection for a
 * reader. Both feeders hand over no more than the reader last asked for and take its answer as the
 * next ask. The datagram feeder cuts one shared buffer into pieces and returns the last answer for
 * the next datagram, while the stream feeder does exact reads until the reader ends it or the
 * bytes run out.
 */
#include "test_support.h"

#include <algorithm>

namespace oz::com::bridge::someip::protocol::test {

Bytes message_bytes(std::uint16_t service_id, std::uint16_t method_id, const Bytes& payload, std::uint8_t type,
                    std::uint32_t length)
{
    Message_tx message;
    message.header.set_service_id(service_id);
    message.header.set_method_id(method_id);
    // Fixed values that tests look for in the output. A test against a server of version 1 has to
    // overwrite the interface version byte.
    message.header.set_client_id(0x0102);
    message.header.set_session_id(0x0304);
    message.header.set_interface_version(5);
    message.header.set_message_type(type);
    // A given length is written as it stands, whatever the payload, which is how tests make broken
    // headers: 4 is below the minimum of 8, and 28 without a payload announces 20 missing bytes.
    if (length == 0) {
        message.header.set_payload_size(payload.size());
    } else {
        message.header.set_length(length);
    }
    auto buffer = std::make_shared<nx::com::runtime::Payload_buffer>(payload);
    message.payload.payload = nx::com::runtime::Payload_view(buffer);
    return *frame(message);
}

Bytes join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Two lower-case digits per byte, high half first: 0xA1 becomes "a1". An empty range gives an
// empty string.
std::string hex(const std::uint8_t* begin, const std::uint8_t* end)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (; begin != end; ++begin) {
        text += digits[*begin >> 4U];
        text += digits[*begin & 0x0FU];
    }
    return text;
}

std::string hex(const Bytes& bytes) { return hex(bytes.data(), bytes.data() + bytes.size()); }

Bytes from_hex(const std::string& text)
{
    Bytes bytes;
    // Takes two digits at a time, "0a1b" giving 0x0A and 0x1B; a single digit left at the end is
    // ignored.
    for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
    }
    return bytes;
}

Message_reader::Control feed_datagram(Message_reader& reader, Message_reader::Control ask, const Bytes& datagram,
                                      oz::com::service::logging::Logger& logger)
{
    const auto buffer = std::make_shared<nx::com::runtime::Payload_buffer>(datagram);
    const std::uint8_t* next = buffer->data();
    const std::uint8_t* const end = next + buffer->size();
    // An empty datagram never reaches the reader and returns the ask unchanged.
    while (next != end) {
        // With 28 bytes left and an ask of 16 the pieces are 16 and then, if at least 12 are asked
        // for, 12. An ask larger than the rest is cut to the rest, so no piece crosses the
        // datagram's end.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(end - next, ask.size));
        ask = reader.read(nx::com::runtime::Payload_view(buffer, next, next + piece), logger);
        next += piece;
        // Any other action leaves the rest of this datagram unread.
        if (ask.action != Message_reader::Control::proceed) {
            break;
        }
    }
    return ask;
}

bool feed_stream(Message_reader& reader, const Bytes& stream, oz::com::service::logging::Logger& logger)
{
    auto ask = Message_reader::first_request();
    std::size_t at = 0;
    while (ask.size != 0 && ask.action == Message_reader::Control::proceed) {
        // `at` never passes the end of the stream, so the subtraction can't wrap. Too few bytes
        // mean the connection is still open and waiting.
        if (stream.size() - at < ask.size) {
            return false;
        }
        const auto size = static_cast<std::size_t>(ask.size);
        auto buffer = std::make_shared<nx::com::runtime::Payload_buffer>(stream.begin() + static_cast<long>(at),
                                                                         stream.begin() + static_cast<long>(at + size));
        at += size;
        ask = reader.read(nx::com::runtime::Payload_view(buffer), logger);
    }
    return true;
}

} // namespace oz::com::bridge::someip::protocol::test
