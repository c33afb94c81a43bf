#include "component_impl.h"

#include <utility>

#include "ipc_incidents.h"
#include "ipc_limits.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/rpc/acceptor.h"
#include "oz/com/service/rpc/connection_factory.h"
#include "oz/com/task_executor.h"
#include "protocol.h"
#include "provided_service_connection.h"
#include "required_service_connection.h"
#include "oz/com/completed_future.h"

namespace oz::com::bridge::ipc {

namespace {

// The connection stays alive, and the component's stop pending, until its
// own stop completes.
template <typename Connection>
void stop_and_hold(std::shared_ptr<Connection> connection, std::shared_ptr<oz::com::Final_action> action)
{
    auto stopped = connection->stop();
    (void)stopped.then([connection, action = std::move(action)](nx::com::Future<void>&&) {});
}

} // namespace

Component_impl::Component_impl(std::shared_ptr<oz::com::service::rpc::Acceptor_factory> acceptor_factory,
                               std::shared_ptr<oz::com::service::rpc::Connection_factory> connection_factory,
                               std::weak_ptr<oz::com::connector::Service_finder> service_finder,
                               std::weak_ptr<oz::com::connector::Service_dispatcher_factory> service_dispatcher_factory,
                               std::weak_ptr<oz::com::connector::Client_dispatcher_factory> client_dispatcher_factory,
                               std::shared_ptr<oz::com::service::logging::Logger> logger,
                               std::shared_ptr<oz::com::Task_executor> task_executor)
    : m_logger(std::move(logger)), m_acceptor_factory(std::move(acceptor_factory)),
      m_connection_factory(std::move(connection_factory)), m_service_finder(std::move(service_finder)),
      m_service_dispatcher_factory(std::move(service_dispatcher_factory)),
      m_client_dispatcher_factory(std::move(client_dispatcher_factory)), m_task_executor(std::move(task_executor)),
      m_stop_promise(std::make_shared<nx::com::Promise<void>>()), m_anchor(std::make_shared<Component_impl*>(this))
{
    m_final_action = std::make_shared<oz::com::Final_action>([promise = m_stop_promise] { promise->set_value(); });
}

Component_impl::~Component_impl()
{
    m_anchor.reset();
    if (m_acceptor) {
        m_acceptor->stop();
    }
}

void Component_impl::start(const oz::com::service::net::Endpoint& endpoint)
{
    m_thread_check.assert_on_owner_thread();
    m_acceptor = m_acceptor_factory->create_acceptor();
    oz::com::service::rpc::Accept_limits accept_limits;
    accept_limits.connections = limits::connections;
    accept_limits.connections_per_peer = limits::connections_per_process;
    accept_limits.opening_time = limits::opening_time;
    accept_limits.send_limits = limits::sending;
    m_acceptor->set_limits(accept_limits);
    const bool listening =
        m_acceptor->accept_async(endpoint, protocol::interface_id,
                                 [anchor = std::weak_ptr<Component_impl*>(m_anchor)](
                                     std::shared_ptr<oz::com::service::rpc::Connection>&& connection) {
                                     if (const auto self = anchor.lock()) {
                                         (*self)->accept(std::move(connection));
                                     }
                                 });
    if (listening) {
        m_logger->log(incidents::listening_success, endpoint.to_string());
    } else {
        m_logger->log(incidents::listening_failed, endpoint.to_string());
        m_logger->terminate();
    }
}

void Component_impl::accept(std::shared_ptr<oz::com::service::rpc::Connection>&& connection)
{
    m_thread_check.assert_on_owner_thread();
    const std::size_t slot = m_provided_connections.insert(std::make_unique<Provided_service_connection>(
        m_service_dispatcher_factory, m_service_finder, std::move(connection), m_logger));
    auto& provided = *m_provided_connections.find(slot);
    provided.set_disconnect_handler([anchor = std::weak_ptr<Component_impl*>(m_anchor), slot] {
        const auto self = anchor.lock();
        if (!self) {
            return;
        }
        // Never inside the connection's own callback: the stop destroys it.
        (*self)->m_task_executor->post([anchor, slot, action = (*self)->m_final_action] {
            if (const auto component = anchor.lock()) {
                (*component)->stop_provided_service_connection(slot, action);
            }
        });
    });
    provided.start();
}

void Component_impl::create_service_proxy(const oz::com::service::net::Endpoint& provider,
                                          const nx::com::runtime::Service_id& service_id,
                                          const nx::com::runtime::Instance_id& instance_id,
                                          std::uint16_t registration_id)
{
    m_thread_check.assert_on_owner_thread();
    Required_service_connection* connection = nullptr;
    if (const auto* existing =
            m_required_connections.find_if([&](const Required_link& link) { return link.provider == provider; })) {
        connection = existing->connection.get();
    }
    if (connection == nullptr) {
        auto created = std::make_unique<Required_service_connection>(
            m_client_dispatcher_factory, m_connection_factory->create_connection(protocol::interface_id), m_logger);
        connection = created.get();
        // A new provider takes the highest free entry (accepted
        // connections take the lowest).
        const std::size_t free_slot = m_required_connections.insert_last_free(
            std::make_unique<Required_link>(Required_link{provider, std::move(created)}));
        connection->set_disconnect_handler([anchor = std::weak_ptr<Component_impl*>(m_anchor), free_slot] {
            const auto self = anchor.lock();
            if (!self) {
                return;
            }
            (*self)->m_task_executor->post([anchor, free_slot, action = (*self)->m_final_action] {
                if (const auto component = anchor.lock()) {
                    (*component)->stop_required_service_connection(free_slot, action);
                }
            });
        });
        connection->start(provider);
    }
    connection->create_service(service_id, instance_id, registration_id, {0u});
}

void Component_impl::stop_provided_service_connection(std::size_t index, std::shared_ptr<oz::com::Final_action> action)
{
    m_thread_check.assert_on_owner_thread();
    if (auto connection = m_provided_connections.take(index)) {
        stop_and_hold(std::shared_ptr<Provided_service_connection>(std::move(connection)), std::move(action));
    }
}

void Component_impl::stop_required_service_connection(std::size_t index, std::shared_ptr<oz::com::Final_action> action)
{
    m_thread_check.assert_on_owner_thread();
    if (auto link = m_required_connections.take(index)) {
        stop_and_hold(std::shared_ptr<Required_service_connection>(std::move(link->connection)), std::move(action));
    }
}

nx::com::Future<void> Component_impl::stop()
{
    if (!m_stop_promise) {
        return oz::com::completed_future();
    }
    auto future = m_stop_promise->get_future();
    if (m_acceptor) {
        m_acceptor->stop();
    }
    auto action = std::move(m_final_action);
    auto promise = std::move(m_stop_promise);
    m_required_connections.stop_all([&action](std::unique_ptr<Required_link> link) {
        stop_and_hold(std::shared_ptr<Required_service_connection>(std::move(link->connection)), action);
    });
    m_provided_connections.stop_all([&action](std::unique_ptr<Provided_service_connection> connection) {
        stop_and_hold(std::shared_ptr<Provided_service_connection>(std::move(connection)), action);
    });
    action.reset();
    promise.reset();
    return future;
}

std::unique_ptr<Component>
create_component(std::shared_ptr<oz::com::service::rpc::Acceptor_factory> acceptor_factory,
                 std::shared_ptr<oz::com::service::rpc::Connection_factory> connection_factory,
                 std::weak_ptr<oz::com::connector::Service_finder> service_finder,
                 std::weak_ptr<oz::com::connector::Service_dispatcher_factory> service_dispatcher_factory,
                 std::weak_ptr<oz::com::connector::Client_dispatcher_factory> client_dispatcher_factory,
                 std::shared_ptr<oz::com::service::logging::Logger> logger,
                 std::shared_ptr<oz::com::Task_executor> task_executor)
{
    return std::make_unique<Component_impl>(std::move(acceptor_factory), std::move(connection_factory),
                                            std::move(service_finder), std::move(service_dispatcher_factory),
                                            std::move(client_dispatcher_factory), std::move(logger),
                                            std::move(task_executor));
}

} // namespace oz::com::bridge::ipc
