#pragma once

// The transport component: makes servers and clients and is the one place
// where what several of them share (sockets, listen agents, connection
// agents) is found or made. It owns none of these; its registries hold weak
// references and the users own the objects. It also closes connections in
// order and completes its stop future once the last one is released.

#include <memory>
#include <vector>

#include "nx/com/future.h"
#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/final_action.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/net/socket.h"

namespace oz::com::bridge::someip::protocol {

class Connection_agent;
class Connection;
class Connection_controller;
class Listen_agent;

// One transport socket shared by the agents that use it.
struct Socket {
    std::shared_ptr<oz::com::service::net::Socket> socket;
};

class Component_impl final :
    public Component,
    public Client_factory,
    public std::enable_shared_from_this<Component_impl> {
public:
    Component_impl(std::shared_ptr<oz::com::service::net::Socket_factory> sockets,
                   std::shared_ptr<oz::com::Task_executor> executor,
                   std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Component_impl() override;

    std::shared_ptr<Client_factory> get_client_factory() override;
    std::unique_ptr<Server> create_server(std::uint16_t service_id, std::uint8_t major_version,
                                          const oz::com::service::net::Endpoint& local) override;
    std::unique_ptr<Multicast_server> create_multicast_server(std::uint16_t service_id, std::uint8_t major_version,
                                                              const oz::com::service::net::Endpoint& unicast,
                                                              const oz::com::service::net::Endpoint& group) override;
    nx::com::Future<void> stop() override;
    std::unique_ptr<Client> create_client(std::uint16_t service_id, std::uint8_t major_version,
                                          const oz::com::service::net::Endpoint& local) override;

    std::shared_ptr<Socket> get_socket(const oz::com::service::net::Endpoint& local);
    std::shared_ptr<Socket> get_multicast_socket(const oz::com::service::net::Endpoint& local,
                                                 const oz::com::service::net::Endpoint& group);
    std::shared_ptr<Listen_agent> get_listen_agent(const oz::com::service::net::Endpoint& local);
    std::shared_ptr<Listen_agent> find_listen_agent(const oz::com::service::net::Endpoint& local);
    std::shared_ptr<Connection> get_remote_client_via_listener(const oz::com::service::net::Endpoint& local,
                                                               const oz::com::service::net::Endpoint& remote);
    std::shared_ptr<Connection_agent> get_connection_agent(const oz::com::service::net::Endpoint& local,
                                                           const oz::com::service::net::Endpoint& remote);
    std::shared_ptr<Connection_agent> get_connection_agent(const oz::com::service::net::Endpoint& interface,
                                                           const oz::com::service::net::Endpoint& group,
                                                           const oz::com::service::net::Endpoint& remote);
    // Closes the transport connection of a connection that goes; keeps the
    // controller until the transport has reported the close.
    void stop_connection(std::unique_ptr<Connection_controller> controller);

    const std::shared_ptr<oz::com::service::logging::Logger>& logger() const { return m_logger; }
    // Where every connection frames the messages it sends.
    oz::com::Payload_buffer_manager& send_buffers() { return *m_send_buffers; }

private:
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::shared_ptr<oz::com::Task_executor> m_executor;
    std::shared_ptr<oz::com::service::net::Socket_factory> m_sockets;
    std::vector<std::weak_ptr<Socket>> m_unicast_sockets;
    std::vector<std::weak_ptr<Socket>> m_multicast_sockets;
    std::vector<std::weak_ptr<Connection_agent>> m_connection_agents;
    std::vector<std::weak_ptr<Listen_agent>> m_listen_agents;
    std::shared_ptr<nx::com::Promise<void>> m_stop_promise;
    std::shared_ptr<oz::com::Final_action> m_stop_token;
    // A buffer handed to the transport keeps the manager alive until it is
    // sent, also past this component.
    std::shared_ptr<oz::com::Payload_buffer_manager> m_send_buffers;
};

} // namespace oz::com::bridge::someip::protocol
