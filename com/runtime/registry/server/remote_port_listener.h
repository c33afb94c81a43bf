#pragma once

#include <memory>
#include <vector>

#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/net/endpoint.h"
#include "registry_shares.h"
#include "remote_port.h"

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::bridge::ipc {
class Endpoint_factory;
} // namespace oz::com::bridge::ipc

namespace oz::com::service::rpc {
class Acceptor;
class Acceptor_factory;
class Connection;
} // namespace oz::com::service::rpc

namespace oz::com::registry {

class Server;

// Accepts the registry connections of all other processes and keeps one
// port per connected process, each with an endpoint of its own.
class Remote_port_listener {
public:
    Remote_port_listener(Server& server, oz::com::service::net::Endpoint daemon_endpoint,
                         std::shared_ptr<oz::com::service::rpc::Acceptor_factory> acceptor_factory,
                         std::unique_ptr<oz::com::bridge::ipc::Endpoint_factory> endpoint_factory,
                         std::shared_ptr<oz::com::Task_executor> task_executor,
                         std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Remote_port_listener();

    Remote_port_listener(const Remote_port_listener&) = delete;
    Remote_port_listener& operator=(const Remote_port_listener&) = delete;

    // Ends the process through the logger when the daemon endpoint cannot
    // be listened on.
    void start();
    // Stops accepting and stops every port, in acceptance order; the ports
    // stay until the listener goes away.
    void stop();

private:
    void on_connection(std::shared_ptr<oz::com::service::rpc::Connection>&& connection);
    void on_port_status(Remote_port* port, Remote_port::Status status);

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::shared_ptr<oz::com::Task_executor> m_task_executor;
    Server& m_server;
    oz::com::service::net::Endpoint m_daemon_endpoint;
    std::shared_ptr<oz::com::service::rpc::Acceptor_factory> m_acceptor_factory;
    std::unique_ptr<oz::com::bridge::ipc::Endpoint_factory> m_endpoint_factory;
    std::shared_ptr<oz::com::service::rpc::Acceptor> m_acceptor;
    // Before the ports, whose accounts it keeps.
    std::shared_ptr<Registry_shares> m_shares;
    std::vector<std::unique_ptr<Remote_port>> m_ports;
    // Status tasks still queued when the listener goes away find this empty
    // and do nothing.
    std::shared_ptr<Remote_port_listener*> m_alive;
};

} // namespace oz::com::registry
