/*
 * Builds the daemon's side of the registry around a single Server. The daemon's own process
 * reaches it through a Local_port and connected processes through the listener, so both work on
 * the same tables. start brings up the local port before it begins to listen, and stop ends
 * listening before it stops the local port.
 */
#include "component_impl.h"

#include <utility>

#include "oz/com/bridge/ipc/component.h"
#include "oz/com/bridge/ipc/endpoint_factory.h"
#include "oz/com/registry/daemon_component.h"
#include "oz/com/completed_future.h"

namespace oz::com::registry {

namespace {

std::shared_ptr<Local_port> make_local_port(Server& server, oz::com::bridge::ipc::Endpoint_factory& endpoints)
{
    // The daemon's own process takes the first endpoint, before any
    // connected process.
    return std::make_shared<Local_port>(server, endpoints.create_endpoint());
}

} // namespace

// The members are initialized in the order the class declares them, not the order written here.
// m_local_port has to come before m_listener: it borrows the endpoint factory, which the listener
// then takes over by move, and it needs m_server to exist.
Component_impl::Component_impl(oz::com::service::net::Endpoint daemon_endpoint,
                               std::shared_ptr<oz::com::service::rpc::Acceptor_factory> acceptor_factory,
                               std::unique_ptr<oz::com::bridge::ipc::Endpoint_factory> endpoint_factory,
                               std::shared_ptr<oz::com::Task_executor> task_executor,
                               std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_server(logger), m_local_port(make_local_port(m_server, *endpoint_factory)),
      m_listener(m_server, std::move(daemon_endpoint), std::move(acceptor_factory), std::move(endpoint_factory),
                 std::move(task_executor), std::move(logger))
{}

Component_impl::~Component_impl() = default;

// Both steps run before the completed future is returned, so there is nothing to wait for. A null
// ipc leaves the local port unstarted while the daemon still listens.
nx::com::Future<void> Component_impl::start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc)
{
    if (ipc) {
        m_local_port->start(std::move(ipc));
    }
    m_listener.start();
    return oz::com::completed_future();
}

nx::com::Future<void> Component_impl::stop()
{
    // The local port is still up while the listener stops, and the future returned is the local
    // port's.
    m_listener.stop();
    return m_local_port->stop();
}

std::shared_ptr<Registry> Component_impl::get_registry() const { return m_local_port; }

std::unique_ptr<Component> create_component(oz::com::service::net::Endpoint daemon_endpoint,
                                            std::shared_ptr<oz::com::service::rpc::Acceptor_factory> acceptor_factory,
                                            std::unique_ptr<oz::com::bridge::ipc::Endpoint_factory> endpoint_factory,
                                            std::shared_ptr<oz::com::Task_executor> task_executor,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    return std::make_unique<Component_impl>(std::move(daemon_endpoint), std::move(acceptor_factory),
                                            std::move(endpoint_factory), std::move(task_executor), std::move(logger));
}

} // namespace oz::com::registry
