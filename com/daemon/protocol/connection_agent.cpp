#include "connection_agent.h"

#include <string>

#include "component_impl.h"
#include "listen_agent.h"
#include "oz/com/bridge/someip/protocol/incidents.h"

namespace oz::com::bridge::someip::protocol {

using oz::com::service::net::Endpoint;

oz::com::Identity Client_to_connection_impl::remote_identity() const
{
    const auto& connection = m_agent->connection();
    return connection ? connection->remote_identity() : oz::com::Identity();
}

Connection_agent::Connection_agent(Component_impl& component, const Endpoint& interface,
                                   const Endpoint& socket_endpoint, const Endpoint& remote,
                                   std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_component(component), m_interface(interface), m_socket_endpoint(socket_endpoint),
      m_remote(remote)
{}

Connection_agent::~Connection_agent()
{
    // The connection may be shared with a listen agent, which keeps it.
    if (m_connection) {
        m_connection->set_client_handlers(nullptr, nullptr);
    }
}

void Connection_agent::install_handlers()
{
    // The agent reaches itself weakly: its connection may outlive it inside
    // a listen agent.
    const std::weak_ptr<Connection_agent> weak = weak_from_this();
    m_connection->set_client_handlers(
        [weak](Client::Connection_state state) {
            if (const auto self = weak.lock()) {
                self->notify_state(state);
            }
        },
        [weak](Message_rx&& message) {
            if (const auto self = weak.lock()) {
                self->dispatch(std::move(message));
            }
        });
}

bool Connection_agent::connect()
{
    if (!m_socket_endpoint.is_local() && is_multicast(m_socket_endpoint)) {
        m_socket = m_component.get_multicast_socket(m_interface, m_socket_endpoint);
    } else {
        m_socket = m_component.get_socket(m_socket_endpoint);
        if (auto shared = m_component.get_remote_client_via_listener(m_socket_endpoint, m_remote)) {
            m_connection = std::move(shared);
            install_handlers();
            return true;
        }
    }
    if (!m_socket || !m_socket->socket) {
        return false;
    }
    m_connection = std::make_shared<Connection>(m_component, m_remote, m_logger);
    install_handlers();
    auto controller = std::make_unique<Connection_controller>(m_connection->get_connection_handler());
    auto transport = m_socket->socket->connect(m_remote, controller->get_connection_handler());
    if (!transport) {
        m_connection.reset();
        return false;
    }
    controller->set_transport(transport.shared());
    m_connection->set_controller(std::move(controller));
    return true;
}

std::shared_ptr<Client_to_connection_impl> Connection_agent::add_client(Service_key key, Client::State_handler state,
                                                                        Client::Message_handler message)
{
    if (!m_connection && !connect()) {
        return nullptr;
    }
    auto client = std::make_shared<Client_to_connection_impl>(shared_from_this(), std::move(state), std::move(message));
    const auto [entry, inserted] = m_clients.insert_or_assign(key, client);
    if (inserted) {
        m_logger->log(incidents::client_connection_added,
                      "Service id: " + std::to_string(key.service_id) + " Remote: " + m_remote.to_string() +
                          " Clients num: " + std::to_string(m_clients.size()));
    }
    if (m_connection->connected()) {
        client->notify(Client::Connection_state::connected);
    }
    return client;
}

std::shared_ptr<Client_to_connection_impl> Connection_agent::find_client(Service_key key) const
{
    if (!m_connection) {
        return nullptr;
    }
    const auto entry = m_clients.find(key);
    return entry == m_clients.end() ? nullptr : entry->second.lock();
}

void Connection_agent::send(const Message_tx& message, Service_key stamp)
{
    if (m_connection) {
        m_connection->send(message, stamp);
    }
}

void Connection_agent::notify_state(Client::Connection_state state)
{
    // Collected first: a state handler may release a handle, and with the
    // last one this agent.
    std::vector<std::shared_ptr<Client_to_connection_impl>> live;
    for (const auto& [key, weak] : m_clients) {
        if (auto client = weak.lock()) {
            live.push_back(std::move(client));
        }
    }
    for (const auto& client : live) {
        client->notify(state);
    }
}

void Connection_agent::dispatch(Message_rx&& message)
{
    const auto entry = m_clients.find(Service_key::of(message.header));
    if (entry == m_clients.end()) {
        m_logger->log(incidents::no_connection);
        return;
    }
    const auto client = entry->second.lock();
    if (!client) {
        m_logger->log(incidents::client_connection_unavailable);
        return;
    }
    client->deliver(std::move(message));
}

} // namespace oz::com::bridge::someip::protocol
