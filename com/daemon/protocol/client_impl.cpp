#include "client_impl.h"

#include "component_impl.h"
#include "connection_agent.h"

namespace oz::com::bridge::someip::protocol {

using oz::com::service::net::Endpoint;

Client_impl::Client_impl(Service_key key, const Endpoint& local, Component_impl& component)
    : m_key(key), m_local(local), m_component(component)
{}

std::shared_ptr<Server_connection> Client_impl::connect(State_handler handler)
{
    const auto agent = m_component.get_connection_agent(m_local, m_remote);
    auto connection = agent->add_client(m_key, std::move(handler), m_message_handler);
    m_connection = connection;
    return connection;
}

std::shared_ptr<Server_connection> Client_impl::connect_multicast_impl(const Endpoint& group)
{
    if (m_remote.protocol() == Endpoint::protocol_tcp) {
        return nullptr;
    }
    const auto agent = m_component.get_connection_agent(m_local, group, m_remote);
    if (auto existing = agent->find_client(m_key)) {
        return existing;
    }
    return agent->add_client(
        m_key, [](Connection_state) {}, m_message_handler);
}

void Client_impl::send(const Message_tx& message)
{
    const auto connection = m_connection.lock();
    if (!connection) {
        return;
    }
    connection->agent()->send(message, m_key);
}

const Endpoint& Client_impl::local_endpoint() const
{
    const auto connection = m_connection.lock();
    if (!connection || !connection->agent()->socket() || !connection->agent()->socket()->socket) {
        return m_local;
    }
    return connection->agent()->socket()->socket->local_endpoint();
}

} // namespace oz::com::bridge::someip::protocol
