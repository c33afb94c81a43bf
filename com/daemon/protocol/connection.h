#pragma once

// One SOME/IP peer on the transport (an accepted or opened TCP connection, a
// UDP peer, or a multicast destination) and the controller that owns its
// transport connection. The controller stays behind when the connection goes,
// until the transport has reported the close (see Component_impl).

#include <cstdint>
#include <functional>
#include <memory>

#include "oz/com/bridge/someip/protocol/message_reader.h"
#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/service/net/connection.h"

namespace oz::com::bridge::someip::protocol {

class Component_impl;

class Connection_controller {
public:
    using Handler = oz::com::service::net::Receive_handler;

    explicit Connection_controller(Handler handler) : m_handler(std::move(handler)) {}

    // What the transport calls: records whether the connection has ended,
    // then forwards to the current handler.
    Handler get_connection_handler();

    void set_handler(Handler handler) { m_handler = std::move(handler); }
    Handler take_handler() { return std::exchange(m_handler, Handler()); }
    void set_transport(std::shared_ptr<oz::com::service::net::Connection> transport)
    {
        m_transport = std::move(transport);
    }
    const std::shared_ptr<oz::com::service::net::Connection>& transport() const { return m_transport; }
    bool closed() const { return m_closed; }

private:
    Handler m_handler;
    std::shared_ptr<oz::com::service::net::Connection> m_transport;
    bool m_closed{true};
};

class Connection final : public Remote_client, public std::enable_shared_from_this<Connection> {
public:
    using Client_state_handler = std::function<void(Client::Connection_state)>;
    using Client_message_handler = std::function<void(Message_rx&&)>;
    using Server_status_handler = std::function<void(Client::Connection_state, const std::shared_ptr<Connection>&)>;

    Connection(Component_impl& component, const oz::com::service::net::Endpoint& remote,
               std::shared_ptr<oz::com::service::logging::Logger> logger);
    // Hands the controller to the component, which closes the transport
    // connection in order.
    ~Connection() override;

    oz::com::service::net::Receive_handler get_connection_handler();
    void dispatch(Message_rx&& message);
    // Sends `message` with the sender's service id and major version written
    // over its own: only the header is copied, the payload is framed from
    // where it is. Dropped without a trace while not connected.
    void send(const Message_tx& message, Service_key stamp);
    void set_controller(std::unique_ptr<Connection_controller> controller) { m_controller = std::move(controller); }
    // Closes the transport connection now, while others may still hold this
    // object: from then on it sends nothing, and the transport treats the
    // peer as new when it sends again.
    void release_transport();

    const oz::com::service::net::Endpoint& endpoint() const override { return m_remote; }
    oz::com::Identity remote_identity() const override;
    bool connected() const { return !m_not_connected; }

    void set_client_handlers(Client_state_handler state, Client_message_handler message)
    {
        m_client_state_handler = std::move(state);
        m_client_message_handler = shared(std::move(message));
    }
    void set_server_handlers(Server_status_handler status, Request_handler request)
    {
        m_server_status_handler = std::move(status);
        m_server_request_handler = shared(std::move(request));
    }

private:
    oz::com::service::net::Connection::Control on_transport(oz::com::service::net::Result::Code code,
                                                            nx::com::runtime::Payload_view&& bytes);
    void notify(Client::Connection_state state);
    void hand_to_server(Message_rx&& message);

    // A handler may replace itself while it runs, so each message holds the
    // one it runs; holding a shared one costs no allocation per message, as
    // a copy of the function would.
    template <typename Handler>
    static std::shared_ptr<const Handler> shared(Handler handler)
    {
        return handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    }

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    bool m_not_connected{true};
    Component_impl& m_component;
    oz::com::service::net::Endpoint m_remote;
    Message_reader m_reader;
    Client_state_handler m_client_state_handler;
    std::shared_ptr<const Client_message_handler> m_client_message_handler;
    Server_status_handler m_server_status_handler;
    std::shared_ptr<const Request_handler> m_server_request_handler;
    std::unique_ptr<Connection_controller> m_controller;
    // The last header sent, for as long as the transport may still hold it.
    std::shared_ptr<nx::com::runtime::Payload_buffer> m_head;
};

} // namespace oz::com::bridge::someip::protocol
