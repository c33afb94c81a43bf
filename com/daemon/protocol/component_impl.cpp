#include "component_impl.h"

#include "client_impl.h"
#include "connection.h"
#include "connection_agent.h"
#include "listen_agent.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/task_executor.h"
#include "server_impl.h"

namespace oz::com::bridge::someip::protocol {

namespace {

using oz::com::service::net::Endpoint;
using Control = oz::com::service::net::Connection::Control;

// Finds the first live entry that matches, clearing dead ones on the way;
// otherwise makes one and stores it in the first free slot.
template <typename T, typename Matches, typename Make>
std::shared_ptr<T> find_or_make(std::vector<std::weak_ptr<T>>& registry, Matches matches, Make make)
{
    auto free_slot = registry.end();
    for (auto slot = registry.begin(); slot != registry.end(); ++slot) {
        auto live = slot->lock();
        if (!live) {
            slot->reset();
            if (free_slot == registry.end()) {
                free_slot = slot;
            }
            continue;
        }
        if (matches(*live)) {
            return live;
        }
    }
    auto made = make();
    if (!made) {
        return made;
    }
    if (free_slot != registry.end()) {
        *free_slot = made;
    } else {
        registry.push_back(made);
    }
    return made;
}

bool bound_to(const std::shared_ptr<Socket>& socket, const Endpoint& endpoint)
{
    return socket && socket->socket && socket->socket->local_endpoint() == endpoint;
}

} // namespace

Component_impl::Component_impl(std::shared_ptr<oz::com::service::net::Socket_factory> sockets,
                               std::shared_ptr<oz::com::Task_executor> executor,
                               std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_executor(std::move(executor)), m_sockets(std::move(sockets)),
      m_stop_promise(std::make_shared<nx::com::Promise<void>>()),
      m_send_buffers(std::make_shared<oz::com::Payload_buffer_manager>())
{
    m_stop_token = std::make_shared<oz::com::Final_action>([promise = m_stop_promise] { promise->set_value(); });
}

Component_impl::~Component_impl() = default;

std::shared_ptr<Client_factory> Component_impl::get_client_factory() { return shared_from_this(); }

std::unique_ptr<Server> Component_impl::create_server(std::uint16_t service_id, std::uint8_t major_version,
                                                      const Endpoint& local)
{
    return std::make_unique<Server_impl>(Service_key{service_id, major_version}, local, get_listen_agent(local));
}

std::unique_ptr<Multicast_server> Component_impl::create_multicast_server(std::uint16_t service_id,
                                                                          std::uint8_t major_version,
                                                                          const Endpoint& unicast,
                                                                          const Endpoint& group)
{
    return std::make_unique<Multicast_server_impl>(Service_key{service_id, major_version}, unicast,
                                                   get_listen_agent(unicast),
                                                   std::make_shared<Listen_agent>(*this, unicast, group, m_logger));
}

std::unique_ptr<Client> Component_impl::create_client(std::uint16_t service_id, std::uint8_t major_version,
                                                      const Endpoint& local)
{
    return std::make_unique<Client_impl>(Service_key{service_id, major_version}, local, *this);
}

nx::com::Future<void> Component_impl::stop()
{
    auto future = m_stop_promise->get_future();
    m_stop_token.reset();
    return future;
}

std::shared_ptr<Socket> Component_impl::get_socket(const Endpoint& local)
{
    const auto make = [&] { return std::make_shared<Socket>(Socket{m_sockets->create_socket_impl(local)}); };
    if (local.is_ip() && local.port() == Endpoint::ephemeral_port) {
        return make();
    }
    return find_or_make(
        m_unicast_sockets,
        [&](const Socket& socket) { return socket.socket && socket.socket->local_endpoint() == local; }, make);
}

std::shared_ptr<Socket> Component_impl::get_multicast_socket(const Endpoint& local, const Endpoint& group)
{
    return find_or_make(
        m_multicast_sockets,
        [&](const Socket& socket) { return socket.socket && socket.socket->local_endpoint() == group; },
        [&] {
            return std::make_shared<Socket>(Socket{m_sockets->create_multicast_receive_socket_impl(local, group)});
        });
}

std::shared_ptr<Listen_agent> Component_impl::get_listen_agent(const Endpoint& local)
{
    const auto make = [&] { return std::make_shared<Listen_agent>(*this, local, m_logger); };
    if (local.is_ip() && local.port() == Endpoint::ephemeral_port) {
        // An ephemeral endpoint is never shared, but the agent is still
        // registered so that requests over its connections find it.
        return find_or_make(
            m_listen_agents, [](const Listen_agent&) { return false; }, make);
    }
    return find_or_make(
        m_listen_agents, [&](const Listen_agent& agent) { return bound_to(agent.socket(), local); }, make);
}

std::shared_ptr<Listen_agent> Component_impl::find_listen_agent(const Endpoint& local)
{
    for (const auto& weak : m_listen_agents) {
        if (auto live = weak.lock(); live && bound_to(live->socket(), local)) {
            return live;
        }
    }
    return nullptr;
}

std::shared_ptr<Connection> Component_impl::get_remote_client_via_listener(const Endpoint& local,
                                                                           const Endpoint& remote)
{
    if (local.is_ip() && local.port() == Endpoint::ephemeral_port) {
        return nullptr;
    }
    for (std::size_t at = 0; at < m_listen_agents.size(); ++at) {
        const auto live = m_listen_agents[at].lock();
        if (!live || !bound_to(live->socket(), local)) {
            continue;
        }
        if (auto client = live->get_remote_client(remote)) {
            return std::static_pointer_cast<Connection>(client);
        }
    }
    return nullptr;
}

std::shared_ptr<Connection_agent> Component_impl::get_connection_agent(const Endpoint& local, const Endpoint& remote)
{
    const auto make = [&] { return std::make_shared<Connection_agent>(*this, Endpoint(), local, remote, m_logger); };
    if (local.is_ip() && local.port() == Endpoint::ephemeral_port) {
        return find_or_make(
            m_connection_agents, [](const Connection_agent&) { return false; }, make);
    }
    return find_or_make(
        m_connection_agents,
        [&](const Connection_agent& agent) {
            return bound_to(agent.socket(), local) && agent.remote_endpoint() == remote;
        },
        make);
}

std::shared_ptr<Connection_agent> Component_impl::get_connection_agent(const Endpoint& interface, const Endpoint& group,
                                                                       const Endpoint& remote)
{
    return find_or_make(
        m_connection_agents,
        [&](const Connection_agent& agent) {
            return bound_to(agent.socket(), group) && agent.remote_endpoint() == remote;
        },
        [&] { return std::make_shared<Connection_agent>(*this, interface, group, remote, m_logger); });
}

void Component_impl::stop_connection(std::unique_ptr<Connection_controller> owned)
{
    std::shared_ptr<Connection_controller> controller(std::move(owned));
    auto token = m_stop_token;
    // Runs later on the worker: by then the transport has reported the close
    // and nothing of this connection is on the stack any more.
    auto finish = [controller, token]() {
        if (!controller->transport()) {
            return;
        }
        if (!controller->closed()) {
            controller->transport()->close();
        } else {
            controller->transport()->stop();
            controller->take_handler();
        }
    };
    controller->set_handler([this, controller, token, finish](oz::com::service::net::Result::Code code,
                                                              nx::com::runtime::Payload_view&&) mutable {
        if ((code & 0x0FU) != 0 && controller) {
            m_executor->post(std::move(finish));
            // The task now holds what this handler held.
            controller.reset();
            token.reset();
        }
        return Control{header_size, Control::stop};
    });
    if (!controller->transport()) {
        controller->take_handler();
        return;
    }
    if (!controller->closed()) {
        controller->transport()->close();
    } else {
        controller->transport()->stop();
        controller->take_handler();
    }
}

} // namespace oz::com::bridge::someip::protocol

namespace oz::com::bridge::someip::protocol {

std::shared_ptr<Component> create_component(std::shared_ptr<oz::com::service::net::Socket_factory> sockets,
                                            std::shared_ptr<oz::com::Task_executor> executor,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    return std::make_shared<Component_impl>(std::move(sockets), std::move(executor), std::move(logger));
}

} // namespace oz::com::bridge::someip::protocol
