/*
 * Turns deliveries into messages with a small state machine: m_header_pending tells whether the
 * next bytes are a header or the payload of the header kept in m_pending. A datagram delivery
 * longer than a header bypasses that state and is cut up in one loop. Each path checks the
 * announced size before using it, hands complete messages to the handler from within read, and
 * returns the request for the next delivery.
 */
#include "oz/com/bridge/someip/protocol/message_reader.h"

#include <string>

#include "oz/com/bridge/someip/protocol/incidents.h"

namespace oz::com::bridge::someip::protocol {

namespace {

using Control = Message_reader::Control;


} // namespace

Message_reader::Message_reader(Framing framing, Message_handler handler)
    : m_framing(framing), m_handler(std::move(handler))
{}

Control Message_reader::drop_rest() const noexcept
{
    // Stream: the connection ends. Datagram: the rest of it is dropped.
    return Control{next_request().size, Control::finish};
}

Control Message_reader::read(nx::com::runtime::Payload_view&& bytes, oz::com::service::logging::Logger& logger)
{
    // The pending header is checked first: a datagram payload longer than 16 bytes would otherwise
    // be parsed as new messages.
    if (m_header_pending) {
        return read_payload(std::move(bytes), logger);
    }
    if (m_framing == Framing::datagram && bytes.size() > header_size) {
        return read_datagram(bytes, logger);
    }
    return read_header(std::move(bytes), logger);
}

bool Message_reader::announced_payload(const Header& header, std::uint32_t& payload_size,
                                       oz::com::service::logging::Logger& logger)
{
    const std::uint32_t length = header.length();
    // Without this check the unsigned subtraction below would wrap to a huge size.
    if (length < length_without_payload) {
        logger.log(incidents::malformed_header);
        return false;
    }
    payload_size = length - length_without_payload;
    // A payload of exactly 1048576 bytes is still accepted, 1048577 is refused.
    if (payload_size > max_payload_size) {
        logger.log(incidents::malformed_header,
                   "announced payload " + std::to_string(payload_size) + " above " + std::to_string(max_payload_size));
        return false;
    }
    return true;
}

Control Message_reader::read_header(nx::com::runtime::Payload_view&& bytes, oz::com::service::logging::Logger& logger)
{
    if (bytes.size() != header_size) {
        logger.log(incidents::no_header);
        return next_request();
    }
    // Whether the datagram ends with this header: views of a datagram
    // connection point into the buffer that holds exactly the datagram.
    const bool ends_datagram =
        m_framing == Framing::datagram && bytes.buffer && bytes.end == bytes.buffer->data() + bytes.buffer->size();
    // Moves bytes away, which is why ends_datagram is worked out before this line.
    m_pending =
        Header_rx(nx::com::runtime::Serialized_payload{nx::com::runtime::serialization_type_default, std::move(bytes)});
    std::uint32_t payload_size = 0;
    if (!announced_payload(m_pending, payload_size, logger)) {
        m_pending = Header_rx();
        return drop_rest();
    }
    // Must come before the truncation check: a message without payload may rightly end its
    // datagram.
    if (payload_size == 0) {
        deliver({});
        return next_request();
    }
    if (ends_datagram) {
        logger.log(incidents::truncated_payload);
        m_pending = Header_rx();
        return drop_rest();
    }
    // From here m_pending must stay untouched until read_payload has taken its size from it.
    m_header_pending = true;
    return Control{payload_size, Control::proceed, false, true};
}

Control Message_reader::read_payload(nx::com::runtime::Payload_view&& bytes, oz::com::service::logging::Logger& logger)
{
    // Cannot wrap, because announced_payload accepted this same header before it was left pending.
    const std::uint32_t payload_size = m_pending.length() - length_without_payload;
    // Cleared before any return, so the next delivery is read as a header whether this payload is
    // complete or short.
    m_header_pending = false;
    if (bytes.size() < payload_size) {
        logger.log(incidents::truncated_payload);
        m_pending = Header_rx();
        return drop_rest();
    }
    deliver(nx::com::runtime::Serialized_payload{nx::com::runtime::serialization_type_default, std::move(bytes)});
    return next_request();
}

Control Message_reader::read_datagram(const nx::com::runtime::Payload_view& bytes,
                                      oz::com::service::logging::Logger& logger)
{
    const std::uint8_t* next = bytes.begin;
    // For 36 bytes holding a message with 4 payload bytes and one with none, next goes from 0 to
    // 20 to 36 and the loop ends. Messages are delivered as they are found, so a bad one later in
    // the datagram does not take back earlier ones.
    while (next != bytes.end) {
        const auto left = static_cast<std::size_t>(bytes.end - next);
        // Fewer than 16 bytes cannot hold a header. Stopping here also keeps left - header_size
        // below from wrapping.
        if (left < header_size) {
            logger.log(incidents::no_header);
            break;
        }
        const std::uint8_t* const payload = next + header_size;
        m_pending = Header_rx(nx::com::runtime::Serialized_payload{
            nx::com::runtime::serialization_type_default, nx::com::runtime::Payload_view(bytes.buffer, next, payload)});
        std::uint32_t payload_size = 0;
        // With an unusable length there is no telling where the next message starts, so the rest
        // of the datagram goes too.
        if (!announced_payload(m_pending, payload_size, logger)) {
            m_pending = Header_rx();
            return drop_rest();
        }
        // The header and its payload come from the same datagram.
        if (payload_size > left - header_size) {
            logger.log(incidents::truncated_payload);
            m_pending = Header_rx();
            return drop_rest();
        }
        next = payload + payload_size;
        if (payload_size == 0) {
            deliver({});
        } else {
            // Header and payload are views into the delivery's own buffer; no bytes are copied.
            deliver(nx::com::runtime::Serialized_payload{nx::com::runtime::serialization_type_default,
                                                         nx::com::runtime::Payload_view(bytes.buffer, payload, next)});
        }
    }
    return next_request();
}

void Message_reader::deliver(nx::com::runtime::Serialized_payload payload)
{
    // Moves the header out and resets m_pending before the handler runs, so the reader holds no
    // part of the message by then. Without a handler the message is dropped.
    Message_rx message{std::move(m_pending), std::move(payload)};
    m_pending = Header_rx();
    if (m_handler) {
        m_handler(std::move(message));
    }
}

} // namespace oz::com::bridge::someip::protocol
