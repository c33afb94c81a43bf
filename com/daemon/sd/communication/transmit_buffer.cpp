/*
 * Sends each non-empty payload that the serializer hands back as one SD notification to the
 * buffer's destination.
 */
#include "transmit_buffer.h"

namespace oz::com::bridge::someip::sd::communication {

// The callback captures `this`, so the buffer must stay at its address while the serializer
// exists.
Transmit_buffer::Transmit_buffer(protocol::Server& server, std::shared_ptr<protocol::Remote_client> destination,
                                 serialization::Component& serialization,
                                 std::shared_ptr<oz::com::Payload_buffer_manager> buffers)
    : m_server(server), m_destination(std::move(destination)),
      m_serializer(serialization.create_serializer(
          std::move(buffers),
          [this](std::shared_ptr<std::vector<std::uint8_t>>&& payload) { transmit(std::move(payload)); }, 1024))
{}

void Transmit_buffer::transmit(std::shared_ptr<std::vector<std::uint8_t>>&& payload)
{
    if (!m_destination || !payload || payload->empty()) {
        return;
    }
    protocol::Message_tx message;
    message.header.set_method_id(protocol::sd_method_id);
    // Must come before `flags()`: after session 0xFFFF this call returns 1 and clears the reboot
    // flag, so that message already carries 0x40, not 0xC0.
    message.header.set_session_id(m_counter.next());
    message.header.set_message_type(protocol::message_type::notification);
    message.header.set_payload_size(payload->size());
    (*payload)[0] = m_counter.flags();
    message.payload.payload = nx::com::runtime::Payload_view(std::move(payload));
    m_server.send(message, m_destination);
}

} // namespace oz::com::bridge::someip::sd::communication
