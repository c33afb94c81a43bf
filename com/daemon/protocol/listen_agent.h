#pragma once

// The server side of one local endpoint (or of one multicast group): listens
// on the endpoint's socket, keeps the connections of its peers, and routes
// each received request to the server registered for its service key.

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "connection.h"
#include "oz/com/bridge/someip/protocol/transport.h"

namespace oz::com::bridge::someip::protocol {

class Component_impl;
struct Socket;

// Every UDP sender is a peer of its own, so what one endpoint keeps per peer
// is capped. At the cap one peer that nobody else holds (no SD node,
// subscription, client or call) is dropped, its transport connection closed,
// for the new one: the oldest that never sent a message, else the one quiet
// longest. When every peer is held the new one is refused.
inline constexpr std::size_t max_peers_per_endpoint = 512;

class Listen_agent final : public std::enable_shared_from_this<Listen_agent> {
public:
    Listen_agent(Component_impl& component, const oz::com::service::net::Endpoint& local,
                 std::shared_ptr<oz::com::service::logging::Logger> logger);
    Listen_agent(Component_impl& component, const oz::com::service::net::Endpoint& interface,
                 const oz::com::service::net::Endpoint& group,
                 std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Listen_agent();
    Listen_agent(const Listen_agent&) = delete;
    Listen_agent& operator=(const Listen_agent&) = delete;

    // False when the socket does not listen; logged, and tried again by the
    // next add_server.
    bool start();
    // The started flag after the call. A key already present keeps its
    // handler.
    bool add_server(Service_key key, Request_handler handler);
    void remove_server(Service_key key);
    // False when the cap is reached and every peer is held: the connection
    // is then not kept, and its owner lets it go.
    bool add_connection(const std::shared_ptr<Connection>& connection);
    // An existing connection; for a new UDP unicast endpoint a new peer; for
    // a multicast endpoint a destination opened on demand.
    std::shared_ptr<Remote_client> get_remote_client(const oz::com::service::net::Endpoint& endpoint);
    // Never creates a unicast peer.
    std::shared_ptr<Connection> find_remote_client(const oz::com::service::net::Endpoint& endpoint);

    const std::shared_ptr<Socket>& socket() const { return m_socket; }
    bool started() const { return m_started; }
    std::size_t connection_count() const { return m_connections.size(); }

private:
    std::shared_ptr<Connection> connect_remote(const oz::com::service::net::Endpoint& endpoint);
    void remove_connection(const Connection& connection);
    void erase(std::vector<std::shared_ptr<Connection>>::iterator at);
    void dispatch(Message_rx&& message, std::shared_ptr<Remote_client> client);

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    bool m_started{false};
    Component_impl& m_component;
    std::shared_ptr<Socket> m_socket;
    std::map<oz::com::service::net::Endpoint, std::weak_ptr<Connection>> m_multicast_destinations;
    std::map<Service_key, std::shared_ptr<const Request_handler>> m_servers;
    // The first `m_silent` never sent a message, in arrival order; the rest
    // from the longest quiet to the latest active.
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::size_t m_silent{0};
};

bool is_multicast(const oz::com::service::net::Endpoint& endpoint) noexcept;

} // namespace oz::com::bridge::someip::protocol
