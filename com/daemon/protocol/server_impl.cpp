/*
 * Ties one service to the listen agent of its local endpoint: starting puts the request handler
 * into the agent under the service key, stopping takes it out, and messages leave through the
 * agent's connections together with that key. The multicast variant adds a second handler at the
 * agent of the group and passes what arrives there on with a peer of the unicast agent, so that
 * answers leave through the unicast socket.
 */
#include "server_impl.h"

#include <typeinfo>

#include "component_impl.h"
#include "connection.h"
#include "listen_agent.h"

namespace oz::com::bridge::someip::protocol {

using oz::com::service::net::Endpoint;

Server_impl::Server_impl(Service_key key, const Endpoint& local, std::shared_ptr<Listen_agent> agent)
    : m_key(key), m_local(local), m_agent(std::move(agent))
{}

bool Server_impl::start_impl(Request_handler handler) { return m_agent->add_server(m_key, std::move(handler)); }

// A null client, or a Remote_client of another type, is passed over without sending or logging.
void Server_impl::send(const Message_tx& message, const std::shared_ptr<Remote_client>& client)
{
    // Connection is final, so comparing the type is the whole cast; the
    // caller's reference keeps it alive while it sends.
    if (client && typeid(*client) == typeid(Connection)) {
        static_cast<Connection&>(*client).send(message, m_key);
    }
}

// Only looks peers up and makes none: an endpoint the agent doesn't know is skipped.
void Server_impl::send_to_endpoints(const Message_tx& message, const std::vector<Endpoint>& endpoints)
{
    for (const auto& endpoint : endpoints) {
        if (const auto connection = m_agent->find_remote_client(endpoint)) {
            connection->send(message, m_key);
        }
    }
}

std::shared_ptr<Remote_client> Server_impl::get_remote_client(const Endpoint& endpoint)
{
    return m_agent->get_remote_client(endpoint);
}

// Removal goes by key, not by object: of two servers with one key on one agent, stopping either
// takes the service away.
void Server_impl::stop() { m_agent->remove_server(m_key); }

// Until the agent has an open socket this is the endpoint that was asked for, whose port may be 0;
// from then on it is the socket's own, with the port actually bound.
const Endpoint& Server_impl::local_endpoint() const
{
    const auto& socket = m_agent->socket();
    return socket && socket->socket ? socket->socket->local_endpoint() : m_local;
}

oz::com::Identity Server_impl::identity() const
{
    const auto& socket = m_agent->socket();
    return socket && socket->socket ? socket->socket->local_identity() : oz::com::Identity();
}

// The base class gets the unicast agent, so the inherited send and start functions work on the
// unicast socket.
Multicast_server_impl::Multicast_server_impl(Service_key key, const Endpoint& local,
                                             std::shared_ptr<Listen_agent> agent,
                                             std::shared_ptr<Listen_agent> multicast_agent)
    : Server_impl(key, local, std::move(agent)), m_multicast_agent(std::move(multicast_agent))
{}

bool Multicast_server_impl::start_receive_multicast_impl(Request_handler handler)
{
    // Answers leave through a peer of the unicast socket. The unicast agent
    // is reached weakly: the handler sits in the multicast agent's map.
    return m_multicast_agent->add_server(m_key,
                                         [unicast = std::weak_ptr<Listen_agent>(m_agent), handler = std::move(handler)](
                                             Message_rx&& message, std::shared_ptr<Remote_client> sender) {
                                             // The group's handler can outlive the unicast agent;
                                             // a message that arrives then has no socket to be
                                             // answered from and is dropped.
                                             const auto agent = unicast.lock();
                                             if (!agent || !sender) {
                                                 return;
                                             }
                                             handler(std::move(message), agent->get_remote_client(sender->endpoint()));
                                         });
}

// Ends only the group side; requests to the unicast endpoint are served until stop().
void Multicast_server_impl::stop_receive_multicast() { m_multicast_agent->remove_server(m_key); }

} // namespace oz::com::bridge::someip::protocol
