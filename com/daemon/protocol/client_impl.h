#pragma once

// A client: one service (id, major version) used from a local endpoint
// towards one remote server endpoint, through a connection agent.

#include <memory>

#include "oz/com/bridge/someip/protocol/transport.h"

namespace oz::com::bridge::someip::protocol {

class Component_impl;
class Client_to_connection_impl;

class Client_impl final : public Client {
public:
    Client_impl(Service_key key, const oz::com::service::net::Endpoint& local, Component_impl& component);

    void set_message_handler(Message_handler handler) override { m_message_handler = std::move(handler); }
    void set_remote_endpoint(const oz::com::service::net::Endpoint& endpoint) override { m_remote = endpoint; }
    std::shared_ptr<Server_connection> connect(State_handler handler) override;
    std::shared_ptr<Server_connection> connect_multicast_impl(const oz::com::service::net::Endpoint& group) override;
    // Without a live handle nothing is sent.
    void send(const Message_tx& message) override;
    // Without a live handle: the endpoint given at creation.
    const oz::com::service::net::Endpoint& local_endpoint() const override;

private:
    Service_key m_key;
    oz::com::service::net::Endpoint m_local;
    oz::com::service::net::Endpoint m_remote;
    Message_handler m_message_handler;
    Component_impl& m_component;
    std::weak_ptr<Client_to_connection_impl> m_connection;
};

} // namespace oz::com::bridge::someip::protocol
