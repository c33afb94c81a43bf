/*
 * Listens on the daemon's endpoint and turns each accepted connection into a port with a bridge
 * endpoint and a share account of its own. A port lives in m_ports until its connection's end
 * comes back as a posted status report, which stops and erases it. Both callbacks reach the
 * listener through a weak reference to m_alive, so one that comes after its destruction finds
 * nothing to call.
 */
#include "remote_port_listener.h"

#include <algorithm>
#include <utility>

#include "daemon_incidents.h"
#include "oz/com/bridge/ipc/endpoint_factory.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/rpc/acceptor.h"
#include "../protocol.h"

namespace oz::com::registry {

// m_alive owns only a pointer to this object: it shows that the listener exists but does not
// prolong its life. All ports draw on the one m_shares, so its limits count across connections.
Remote_port_listener::Remote_port_listener(Server& server, oz::com::service::net::Endpoint daemon_endpoint,
                                           std::shared_ptr<oz::com::service::rpc::Acceptor_factory> acceptor_factory,
                                           std::unique_ptr<oz::com::bridge::ipc::Endpoint_factory> endpoint_factory,
                                           std::shared_ptr<oz::com::Task_executor> task_executor,
                                           std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_logger(std::move(logger)), m_task_executor(std::move(task_executor)), m_server(server),
      m_daemon_endpoint(std::move(daemon_endpoint)), m_acceptor_factory(std::move(acceptor_factory)),
      m_endpoint_factory(std::move(endpoint_factory)),
      m_shares(std::make_shared<Registry_shares>(
          Registry_shares::Limits{limits::per_process, limits::per_user, limits::in_all})),
      m_alive(std::make_shared<Remote_port_listener*>(this))
{}

// The token goes first: a connection delivered while the acceptor stops is then refused instead of
// reaching a half-destroyed listener.
Remote_port_listener::~Remote_port_listener()
{
    m_alive.reset();
    if (m_acceptor) {
        m_acceptor->stop();
    }
}

void Remote_port_listener::start()
{
    m_acceptor = m_acceptor_factory->create_acceptor();
    oz::com::service::rpc::Accept_limits accept_limits;
    accept_limits.connections = limits::connections;
    accept_limits.connections_per_peer = limits::connections_per_process;
    accept_limits.connections_per_user = limits::connections_per_user;
    accept_limits.opening_time = limits::opening_time;
    accept_limits.max_payload_length = limits::max_message_bytes;
    accept_limits.send_limits = limits::sending;
    // Set before accepting begins, so that the very first connection is already bound by them.
    m_acceptor->set_limits(accept_limits);
    const bool listening =
        m_acceptor->accept_async(m_daemon_endpoint, protocol::interface_id,
                                 [alive = std::weak_ptr<Remote_port_listener*>(m_alive)](
                                     std::shared_ptr<oz::com::service::rpc::Connection>&& connection) {
                                     if (const auto self = alive.lock()) {
                                         (*self)->on_connection(std::move(connection));
                                     } else {
                                         connection->stop();
                                     }
                                 });
    if (!listening) {
        m_logger->log(daemon_incidents::listening_failed);
        m_logger->terminate();
        // Reached only if the logger's terminate() returns; success must not be logged then.
        return;
    }
    m_logger->log(daemon_incidents::listening_succeeded);
}

// The acceptor stops first, so no new port joins behind the loop. Ports report their end by posted
// tasks, so m_ports does not change while it is walked; they stay in it, stopped.
void Remote_port_listener::stop()
{
    if (m_acceptor) {
        m_acceptor->stop();
    }
    for (const auto& port : m_ports) {
        port->stop();
    }
}

void Remote_port_listener::on_connection(std::shared_ptr<oz::com::service::rpc::Connection>&& connection)
{
    auto allocation = m_endpoint_factory->create_endpoint();
    // Must come before the connection is moved into the port below.
    auto account = m_shares->open(connection->remote_identity());
    auto port = std::make_unique<Remote_port>(
        m_server, std::move(connection), std::move(allocation), m_task_executor,
        [alive = std::weak_ptr<Remote_port_listener*>(m_alive)](Remote_port* reporting, Remote_port::Status status) {
            if (const auto self = alive.lock()) {
                (*self)->on_port_status(reporting, status);
            }
        },
        std::move(account), m_logger);
    m_ports.push_back(std::move(port));
    // The callbacks installed here keep the port's plain address. It stays valid when m_ports
    // grows, since only the unique_ptr moves.
    m_ports.back()->start();
}

// The pointer is only compared until it is found, so a report for a port already erased is dropped
// without touching it.
void Remote_port_listener::on_port_status(Remote_port* port, Remote_port::Status status)
{
    const auto found = std::find_if(m_ports.begin(), m_ports.end(),
                                    [port](const std::unique_ptr<Remote_port>& entry) { return entry.get() == port; });
    if (found == m_ports.end()) {
        return;
    }
    (*found)->stop();
    // Drops the connection and gives the endpoint back.
    m_ports.erase(found);
    // A port that gave way to make room reports connection_declined and so is logged as failed,
    // not as disconnected.
    if (status == Remote_port::Status::connection_closed) {
        m_logger->log(daemon_incidents::client_disconnected);
    } else {
        m_logger->log(daemon_incidents::client_connection_failed, oz::com::service::rpc::to_string(status));
    }
}

} // namespace oz::com::registry
