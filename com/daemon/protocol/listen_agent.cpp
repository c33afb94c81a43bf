/*
 * Accepts peers on one endpoint's socket, opens connections towards remote endpoints through that
 * same socket, and passes received messages to the handler registered under the service id and
 * major version in their header. Accepted and requested unicast peers share m_connections, whose
 * order, together with m_silent, decides who gives way when the cap is reached. A connection's
 * handlers lead back here through weak references: a disconnect removes the peer, a message marks
 * it as latest active and is then routed. Listening starts with the first server added and ends
 * when the last one is removed.
 */
#include "listen_agent.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "component_impl.h"
#include "oz/com/bridge/someip/protocol/incidents.h"

namespace oz::com::bridge::someip::protocol {

namespace {

using oz::com::service::net::Endpoint;

// Builds the controller on the connection's own handler. Callers still have to give it the
// transport and then move it into the connection, in that order, since their pointer is empty
// after the move.
std::unique_ptr<Connection_controller> make_controller(const std::shared_ptr<Connection>& connection)
{
    return std::make_unique<Connection_controller>(connection->get_connection_handler());
}

// Service id 5 with version 1 gives "sid: 5 (0x05) version: 1". The longest possible text has 32
// characters, so the buffer does not truncate it.
std::string service_detail(const Header& header)
{
    char text[64];
    std::snprintf(text, sizeof(text), "sid: %u (0x%02x) version: %u", unsigned{header.service_id()},
                  unsigned{header.service_id()}, unsigned{header.interface_version()});
    return text;
}

} // namespace

// The IP check comes first, so address() is asked only of IP endpoints; any other endpoint counts
// as not multicast.
bool is_multicast(const Endpoint& endpoint) noexcept { return endpoint.is_ip() && endpoint.address().is_multicast(); }

// The socket may come back null. That is not reported here: start then logs and returns false, and
// connect_remote returns null.
Listen_agent::Listen_agent(Component_impl& component, const Endpoint& local,
                           std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_component(component), m_socket(component.get_socket(local))
{}

Listen_agent::Listen_agent(Component_impl& component, const Endpoint& interface, const Endpoint& group,
                           std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_component(component), m_socket(component.get_multicast_socket(interface, group))
{}

Listen_agent::~Listen_agent()
{
    // The socket may outlive this agent (connection agents share it): it
    // must never call the accept factory of an agent that is gone.
    if (m_started && m_socket && m_socket->socket) {
        // Reached only while listening; after remove_server took the last server the socket is
        // already closed and m_started is false.
        m_socket->socket->close();
    }
    // Connections held elsewhere can outlive the agent, so their handlers are taken away here.
    for (const auto& connection : m_connections) {
        connection->set_server_handlers(nullptr, nullptr);
    }
}

bool Listen_agent::start()
{
    if (!m_socket || !m_socket->socket) {
        m_logger->log(incidents::listen_failed);
        return false;
    }
    const auto code = m_socket->socket->accept([weak = weak_from_this()](oz::com::service::net::Raii_wrapper<
                                                                         oz::com::service::net::Connection>&& transport)
                                                   -> oz::com::service::net::Receive_handler {
        // The factory holds the agent weakly, as the socket can outlive it. If the agent is gone
        // or no transport came, the peer gets a handler that answers its first delivery with stop.
        const auto self = weak.lock();
        if (!self || !transport) {
            return [](oz::com::service::net::Result::Code, nx::com::runtime::Payload_view&&) {
                return oz::com::service::net::Connection::Control{0, oz::com::service::net::Connection::Control::stop};
            };
        }
        auto connection = std::make_shared<Connection>(self->m_component, transport->remote_endpoint(), self->m_logger);
        auto controller = make_controller(connection);
        controller->set_transport(transport.shared());
        // Fetched before the controller moves into the connection on the next line, because the
        // local pointer is empty from then on.
        auto handler = controller->get_connection_handler();
        connection->set_controller(std::move(controller));
        if (!self->add_connection(connection)) {
            // Every peer is held: this one is closed at once.
            return [](oz::com::service::net::Result::Code, nx::com::runtime::Payload_view&&) {
                return oz::com::service::net::Connection::Control{0, oz::com::service::net::Connection::Control::stop};
            };
        }
        return handler;
    });
    // Only the low four bits decide: 0x10 passes as listening, 0x11 counts as a failure.
    if ((code & 0x0FU) != 0) {
        // Fatal once; here the daemon goes on without this endpoint and the
        // next server on it tries again.
        m_logger->log(incidents::listen_failed, m_socket->socket->local_endpoint().to_string());
        return false;
    }
    return true;
}

bool Listen_agent::add_server(Service_key key, Request_handler handler)
{
    // Registered before the socket listens, so the first request already finds its handler. The
    // entry stays when start fails, and a later add_server that succeeds makes this service
    // reachable too.
    m_servers.emplace(key, std::make_shared<const Request_handler>(std::move(handler)));
    if (!m_started) {
        m_started = start();
    }
    return m_started;
}

void Listen_agent::remove_server(Service_key key)
{
    // Removing an unknown key changes nothing. When the last key goes the socket is closed, and
    // clearing m_started lets the next add_server call start again. A set m_started implies a
    // socket, since start returns true only with one.
    if (m_servers.erase(key) > 0 && m_servers.empty() && m_started) {
        m_socket->socket->close();
        m_started = false;
    }
}

bool Listen_agent::add_connection(const std::shared_ptr<Connection>& connection)
{
    // The agent owns the connection and the connection owns these handlers; a strong reference in
    // them would form a cycle that keeps both alive.
    const std::weak_ptr<Listen_agent> weak = weak_from_this();
    connection->set_server_handlers(
        [weak](Client::Connection_state state, const std::shared_ptr<Connection>& which) {
            if (state == Client::Connection_state::disconnected) {
                if (const auto self = weak.lock()) {
                    self->remove_connection(*which);
                }
            }
        },
        [weak](Message_rx&& message, std::shared_ptr<Remote_client> client) {
            if (const auto self = weak.lock()) {
                self->dispatch(std::move(message), std::move(client));
            }
        });
    // The search runs from the front, so it meets silent peers in arrival order before those that
    // have sent. A use count of 1 means the vector is the only holder.
    if (m_connections.size() >= max_peers_per_endpoint) {
        // A peer held outside this agent is never the one to go, or its
        // holder would send into a closed connection without knowing.
        const auto idle = std::find_if(m_connections.begin(), m_connections.end(),
                                       [](const auto& candidate) { return candidate.use_count() == 1; });
        if (idle == m_connections.end()) {
            // Whoever brought it still owns it and lets it go.
            connection->set_server_handlers(nullptr, nullptr);
            return false;
        }
        // This copy keeps the peer alive past the erase, which drops the vector's reference and
        // invalidates the iterator. The handlers go before the transport is released, so closing
        // it does not call back into remove_connection.
        const auto dropped = *idle;
        erase(idle);
        dropped->set_server_handlers(nullptr, nullptr);
        // A later datagram of that peer makes a fresh connection instead of
        // going to one that no longer has a server.
        dropped->release_transport();
    }
    // Inserts behind the older silent peers and ahead of those that have sent: with 5 connections
    // and m_silent 2, the new one lands at index 2 and m_silent becomes 3.
    m_connections.insert(m_connections.begin() + static_cast<std::ptrdiff_t>(m_silent), connection);
    ++m_silent;
    return true;
}

void Listen_agent::erase(std::vector<std::shared_ptr<Connection>>::iterator at)
{
    // Index below m_silent means a silent peer, so the count shrinks with it. Erasing from
    // m_connections directly would shift the border between the two groups.
    if (static_cast<std::size_t>(at - m_connections.begin()) < m_silent) {
        --m_silent;
    }
    m_connections.erase(at);
}

void Listen_agent::remove_connection(const Connection& connection)
{
    const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                    [&](const auto& candidate) { return candidate.get() == &connection; });
    // Not found is normal for a connection that was already dropped.
    if (found == m_connections.end()) {
        return;
    }
    // Erased only after the handlers are gone: the vector may hold the
    // last reference, and the caller is one of those handlers.
    const auto keep = *found;
    erase(found);
    keep->set_server_handlers(nullptr, nullptr);
}

void Listen_agent::dispatch(Message_rx&& message, std::shared_ptr<Remote_client> client)
{
    // The sender is now the latest active peer.
    const auto sender = std::find_if(m_connections.begin(), m_connections.end(),
                                     [&](const auto& candidate) { return candidate.get() == client.get(); });
    // Moves the sender to the back, even when no server matches its message. With A B silent and C
    // D E active, a message from B lowers m_silent to 1 and gives A, C D E B; one from C leaves it
    // at 2 and gives A B, D E C. A sender outside the vector changes nothing.
    if (sender != m_connections.end()) {
        if (static_cast<std::size_t>(sender - m_connections.begin()) < m_silent) {
            --m_silent;
        }
        std::rotate(sender, sender + 1, m_connections.end());
    }
    const auto server = m_servers.find(Service_key::of(message.header));
    if (server == m_servers.end()) {
        m_logger->log(incidents::service_unavailable, service_detail(message.header));
        return;
    }
    // Held, not copied: a copy of the handler would allocate on every
    // request, and the server may go while its handler runs.
    const auto handler = server->second;
    (*handler)(std::move(message), std::move(client));
}

std::shared_ptr<Remote_client> Listen_agent::get_remote_client(const Endpoint& endpoint)
{
    if (auto found = find_remote_client(endpoint)) {
        return found;
    }
    // Only UDP unicast peers are created here. A TCP peer must have connected by itself, and for a
    // multicast endpoint null means that opening it has just failed.
    if (endpoint.protocol() != Endpoint::protocol_udp || is_multicast(endpoint)) {
        return nullptr;
    }
    auto connection = connect_remote(endpoint);
    if (connection && !add_connection(connection)) {
        return nullptr;
    }
    return connection;
}

std::shared_ptr<Connection> Listen_agent::find_remote_client(const Endpoint& endpoint)
{
    if (is_multicast(endpoint)) {
        // Held weakly, so a group destination lives only as long as its users keep it and takes no
        // place under the peer cap. If connecting fails the entry stays empty and the next call
        // tries again.
        auto& entry = m_multicast_destinations[endpoint];
        if (auto live = entry.lock()) {
            return live;
        }
        auto connection = connect_remote(endpoint);
        entry = connection;
        return connection;
    }
    // An agent whose own socket is bound to a group finds no unicast peer here, whatever
    // m_connections holds.
    if (!m_socket || !m_socket->socket || is_multicast(m_socket->socket->local_endpoint())) {
        return nullptr;
    }
    for (const auto& connection : m_connections) {
        if (connection->endpoint() == endpoint) {
            return connection;
        }
    }
    return nullptr;
}

std::shared_ptr<Connection> Listen_agent::connect_remote(const Endpoint& endpoint)
{
    if (!m_socket || !m_socket->socket) {
        return nullptr;
    }
    auto connection = std::make_shared<Connection>(m_component, endpoint, m_logger);
    auto controller = make_controller(connection);
    // The controller's handler goes in with the connect call, before the controller knows its
    // transport. On failure the connection and controller are simply released on return.
    auto transport = m_socket->socket->connect(endpoint, controller->get_connection_handler());
    if (!transport) {
        return nullptr;
    }
    controller->set_transport(transport.shared());
    connection->set_controller(std::move(controller));
    return connection;
}

} // namespace oz::com::bridge::someip::protocol
