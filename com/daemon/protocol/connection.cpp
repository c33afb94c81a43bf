#include "connection.h"

#include <array>
#include <string>

#include "component_impl.h"
#include "listen_agent.h"
#include "oz/com/bridge/someip/protocol/incidents.h"

namespace oz::com::bridge::someip::protocol {

namespace {

using oz::com::service::net::Result;
using Control = oz::com::service::net::Connection::Control;

bool is_failure(Result::Code code) noexcept { return (code & 0x0FU) != 0; }

} // namespace

Connection_controller::Handler Connection_controller::get_connection_handler()
{
    return [this](Result::Code code, nx::com::runtime::Payload_view&& bytes) {
        m_closed = is_failure(code);
        if (!m_handler) {
            return Control{header_size, Control::stop};
        }
        // The handler may replace itself while it runs (a connection closed
        // from inside its own callback): keep it alive until it returns.
        const Handler handler = m_handler;
        return handler(code, std::move(bytes));
    };
}

Connection::Connection(Component_impl& component, const oz::com::service::net::Endpoint& remote,
                       std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_component(component), m_remote(remote),
      m_reader(remote.protocol() == oz::com::service::net::Endpoint::protocol_udp ? Message_reader::Framing::datagram
                                                                                  : Message_reader::Framing::stream,
               [this](Message_rx&& message) {
                   // The messages of one datagram come from one delivery: once
                   // a handler has ended the connection, the rest is not wanted.
                   if (!m_not_connected) {
                       dispatch(std::move(message));
                   }
               })
{}

Connection::~Connection()
{
    m_client_state_handler = nullptr;
    m_client_message_handler = nullptr;
    m_server_status_handler = nullptr;
    m_server_request_handler = nullptr;
    if (m_controller) {
        m_component.stop_connection(std::move(m_controller));
    }
}

void Connection::release_transport()
{
    m_not_connected = true;
    if (m_controller) {
        m_component.stop_connection(std::move(m_controller));
    }
}

oz::com::service::net::Receive_handler Connection::get_connection_handler()
{
    return [this](Result::Code code, nx::com::runtime::Payload_view&& bytes) {
        return on_transport(code, std::move(bytes));
    };
}

Control Connection::on_transport(Result::Code code, nx::com::runtime::Payload_view&& bytes)
{
    // A handler may release the last other owner of this connection; it then
    // goes when this call returns, not while the reader is still on the stack.
    const auto keep = weak_from_this().lock();
    if (is_failure(code)) {
        m_not_connected = true;
        notify(Client::Connection_state::disconnected);
        return Control{header_size, Control::finish};
    }
    if ((code & 0xF0U) == 0x20U) {
        m_not_connected = false;
        notify(Client::Connection_state::connected);
        return m_reader.next_request();
    }
    return m_reader.read(std::move(bytes), *m_logger);
}

void Connection::notify(Client::Connection_state state)
{
    const auto keep = weak_from_this().lock();
    if (m_client_state_handler) {
        const auto handler = m_client_state_handler;
        handler(state);
    }
    if (m_server_status_handler && keep) {
        const auto handler = m_server_status_handler;
        handler(state, keep);
    }
}

oz::com::Identity Connection::remote_identity() const
{
    if (!m_controller || !m_controller->transport()) {
        return {};
    }
    return m_controller->transport()->remote_identity();
}

void Connection::hand_to_server(Message_rx&& message)
{
    const auto handler = m_server_request_handler;
    (*handler)(std::move(message), shared_from_this());
}

void Connection::dispatch(Message_rx&& message)
{
    const Header& header = message.header;
    if (header.protocol_version() != protocol_version) {
        const auto local = m_controller && m_controller->transport() ? m_controller->transport()->local_endpoint()
                                                                     : oz::com::service::net::Endpoint();
        m_logger->log(incidents::protocol_version_mismatch,
                      local.to_string() + " / " + m_remote.to_string() + " | " +
                          std::to_string(header.protocol_version()) + " (" + std::to_string(protocol_version) + ")");
        return;
    }
    switch (header.message_type()) {
    case message_type::request:
    case message_type::request_no_return:
        if (!m_server_request_handler && m_controller && m_controller->transport()) {
            // A request over an outgoing connection whose local endpoint a
            // server listens on: that server's agent adopts the connection.
            if (const auto agent = m_component.find_listen_agent(m_controller->transport()->local_endpoint())) {
                agent->add_connection(shared_from_this());
            }
        }
        if (!m_server_request_handler) {
            m_logger->log(incidents::unknown_service,
                          std::to_string(header.service_id()) + " / " + std::to_string(header.interface_version()));
            return;
        }
        hand_to_server(std::move(message));
        return;
    case message_type::notification:
        if (header.is_sd()) {
            if (m_server_request_handler) {
                hand_to_server(std::move(message));
            }
            return;
        }
        if (const auto handler = m_client_message_handler) {
            (*handler)(std::move(message));
        }
        return;
    case message_type::response:
    case message_type::error:
        if (const auto handler = m_client_message_handler) {
            (*handler)(std::move(message));
        }
        return;
    default:
        m_logger->log(incidents::invalid_message_type);
        return;
    }
}

void Connection::send(const Message_tx& message, Service_key stamp)
{
    if (m_not_connected || !m_controller || !m_controller->transport()) {
        return;
    }
    Header_tx header = message.header;
    header.set_service_id(stamp.service_id);
    header.set_interface_version(stamp.major_version);
    // The header and the payload where it lies leave as one datagram (or
    // back to back on a stream): the payload is not copied behind the header.
    // The header goes out of this connection's own buffer once the transport
    // has let go of it again (a datagram has left when transmit returns, a
    // stream may keep it queued): no buffer is taken and given back per
    // message. Sends and the transport's releases all run on the I/O thread.
    if (!m_head || m_head.use_count() != 1) {
        m_head = m_component.send_buffers().get_payload_buffer(header_size);
    }
    m_head->assign(header.bytes.begin(), header.bytes.end());
    const std::array<nx::com::runtime::Payload_view, 2> pieces{nx::com::runtime::Payload_view(m_head),
                                                               message.payload.payload};
    m_controller->transport()->transmit_pieces(pieces);
}

} // namespace oz::com::bridge::someip::protocol
