#pragma once

// The client side of one pair of local and remote endpoints: opens (or
// borrows from a server on the same local endpoint) the one connection to
// the remote endpoint and routes each response and notification to the
// client registered for its service key. Clients hold their place through a
// `Client_to_connection_impl`; the agent lives as long as one of those does.

#include <map>
#include <memory>

#include "connection.h"
#include "oz/com/bridge/someip/protocol/transport.h"

namespace oz::com::bridge::someip::protocol {

class Component_impl;
class Connection_agent;
struct Socket;

class Client_to_connection_impl final : public Server_connection {
public:
    Client_to_connection_impl(std::shared_ptr<Connection_agent> agent, Client::State_handler state,
                              Client::Message_handler message)
        : m_agent(std::move(agent)), m_state_handler(std::move(state)), m_message_handler(std::move(message))
    {}

    oz::com::Identity remote_identity() const override;
    const std::shared_ptr<Connection_agent>& agent() const { return m_agent; }
    void notify(Client::Connection_state state) const
    {
        if (m_state_handler) {
            m_state_handler(state);
        }
    }
    void deliver(Message_rx&& message) const
    {
        if (m_message_handler) {
            m_message_handler(std::move(message));
        }
    }

private:
    std::shared_ptr<Connection_agent> m_agent;
    Client::State_handler m_state_handler;
    Client::Message_handler m_message_handler;
};

class Connection_agent final : public std::enable_shared_from_this<Connection_agent> {
public:
    // `interface` is set only for an agent that receives a multicast group;
    // `socket_endpoint` is then the group, otherwise the local endpoint.
    Connection_agent(Component_impl& component, const oz::com::service::net::Endpoint& interface,
                     const oz::com::service::net::Endpoint& socket_endpoint,
                     const oz::com::service::net::Endpoint& remote,
                     std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Connection_agent();
    Connection_agent(const Connection_agent&) = delete;
    Connection_agent& operator=(const Connection_agent&) = delete;

    bool connect();
    // Empty when no connection can be opened. A second client of one key
    // takes the key's messages over.
    std::shared_ptr<Client_to_connection_impl> add_client(Service_key key, Client::State_handler state,
                                                          Client::Message_handler message);
    std::shared_ptr<Client_to_connection_impl> find_client(Service_key key) const;
    // Sends with the client's service id and major version stamped.
    void send(const Message_tx& message, Service_key stamp);

    const std::shared_ptr<Socket>& socket() const { return m_socket; }
    const oz::com::service::net::Endpoint& remote_endpoint() const { return m_remote; }
    const std::shared_ptr<Connection>& connection() const { return m_connection; }

private:
    void install_handlers();
    void dispatch(Message_rx&& message);
    void notify_state(Client::Connection_state state);

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    Component_impl& m_component;
    oz::com::service::net::Endpoint m_interface;
    oz::com::service::net::Endpoint m_socket_endpoint;
    oz::com::service::net::Endpoint m_remote;
    std::shared_ptr<Socket> m_socket;
    std::shared_ptr<Connection> m_connection;
    std::map<Service_key, std::weak_ptr<Client_to_connection_impl>> m_clients;
};

} // namespace oz::com::bridge::someip::protocol
