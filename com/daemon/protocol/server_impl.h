/*
 * Declares the servers as thin handles: they keep a service key and shared agents, while sockets
 * and connections sit behind the agents. The multicast class takes its unicast behaviour from the
 * plain one and adds an agent for the group.
 */
#pragma once

// Servers: one service (id, major version) on the listen agent of one local
// endpoint, optionally also receiving what is sent to a multicast group.

#include <memory>

#include "oz/com/bridge/someip/protocol/transport.h"

namespace oz::com::bridge::someip::protocol {

class Listen_agent;

// Server is a virtual base, so the functions implemented here also serve Multicast_server_impl,
// which derives from Multicast_server as well.
class Server_impl : public virtual Server {
public:
    Server_impl(Service_key key, const oz::com::service::net::Endpoint& local, std::shared_ptr<Listen_agent> agent);

    bool start_impl(Request_handler handler) override;
    void send(const Message_tx& message, const std::shared_ptr<Remote_client>& client) override;
    void send_to_endpoints(const Message_tx& message,
                           const std::vector<oz::com::service::net::Endpoint>& endpoints) override;
    std::shared_ptr<Remote_client> get_remote_client(const oz::com::service::net::Endpoint& endpoint) override;
    void stop() override;
    const oz::com::service::net::Endpoint& local_endpoint() const override;
    oz::com::Identity identity() const override;

protected:
    Service_key m_key;
    // The endpoint asked for, reported while the agent has no socket.
    oz::com::service::net::Endpoint m_local;
    // Shared, so the agent lives at least as long as a server that uses it.
    std::shared_ptr<Listen_agent> m_agent;
};

class Multicast_server_impl final : public Multicast_server, public Server_impl {
public:
    Multicast_server_impl(Service_key key, const oz::com::service::net::Endpoint& local,
                          std::shared_ptr<Listen_agent> agent, std::shared_ptr<Listen_agent> multicast_agent);

    bool start_receive_multicast_impl(Request_handler handler) override;
    void stop_receive_multicast() override;

private:
    // Used for receiving only; answers go out through m_agent.
    std::shared_ptr<Listen_agent> m_multicast_agent;
};

} // namespace oz::com::bridge::someip::protocol
