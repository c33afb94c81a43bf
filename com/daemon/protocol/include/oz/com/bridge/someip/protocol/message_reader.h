#pragma once

// Cuts the bytes a transport connection delivers into SOME/IP messages.
//
// The reader drives the transport through the answer of each delivery. On a
// stream it asks for a 16-byte header, then for exactly the payload that
// header announces, then for the next header: a stream connection delivers
// exactly what was asked. A datagram connection delivers pieces of the
// current datagram of at most the size asked for; there the reader asks for
// more than any datagram holds and takes the messages of a datagram from one
// delivery, one after the other (a passage through the transport's and the
// connection's handlers per message instead of two). Answering "finish" ends
// a stream connection and drops only the rest of the current datagram.
//
// Two guards hold against what a peer sends:
// - an announced payload above `max_payload_size` is refused before the
//   transport allocates for it;
// - on a datagram connection a header and its payload come from the same
//   datagram: a header that ends its datagram while announcing a payload is
//   dropped as truncated, so it never takes its payload from the next one.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "nx/com/runtime/payload.h"
#include "oz/com/bridge/someip/protocol/message.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/connection.h"

namespace oz::com::bridge::someip::protocol {

// The largest payload a received header may announce. A datagram cannot come
// near it; on a stream it caps what one peer can make us allocate.
inline constexpr std::uint32_t max_payload_size = 1U << 20U;

class Message_reader {
public:
    using Control = oz::com::service::net::Connection::Control;
    using Message_handler = std::function<void(Message_rx&&)>;
    enum class Framing : std::uint8_t { stream, datagram };

    explicit Message_reader(Framing framing, Message_handler handler = {});

    void set_message_handler(Message_handler handler) { m_handler = std::move(handler); }
    bool header_pending() const noexcept { return m_header_pending; }

    // Consumes one delivery and returns what to deliver next.
    Control read(nx::com::runtime::Payload_view&& bytes, oz::com::service::logging::Logger& logger);

    // One header: what a stream connection asks for first. A datagram reader
    // takes deliveries of that size too (its first datagram then comes in
    // pieces).
    static constexpr Control first_request() noexcept { return Control{header_size, Control::proceed}; }
    // What this reader asks for between messages, and so first: on a stream
    // one header; on a datagram connection the whole (rest of the) datagram,
    // the largest message this reader takes fitting in it.
    Control next_request() const noexcept
    {
        return m_framing == Framing::datagram ? Control{header_size + max_payload_size, Control::proceed}
                                              : first_request();
    }

private:
    Control drop_rest() const noexcept;
    Control read_header(nx::com::runtime::Payload_view&& bytes, oz::com::service::logging::Logger& logger);
    Control read_payload(nx::com::runtime::Payload_view&& bytes, oz::com::service::logging::Logger& logger);
    // Datagram framing: a delivery longer than a header is the rest of its
    // datagram (the reader asked for more than it holds).
    Control read_datagram(const nx::com::runtime::Payload_view& bytes, oz::com::service::logging::Logger& logger);
    // The payload size `header` announces; false (logged) when it is out of
    // bounds.
    static bool announced_payload(const Header& header, std::uint32_t& payload_size,
                                  oz::com::service::logging::Logger& logger);
    void deliver(nx::com::runtime::Serialized_payload payload);

    Framing m_framing;
    Message_handler m_handler;
    bool m_header_pending{false};
    Header_rx m_pending;
};

} // namespace oz::com::bridge::someip::protocol
