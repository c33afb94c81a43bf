#include "proxy_component_impl.h"

#include <utility>

#include "oz/com/bridge/ipc/component.h"
#include "oz/com/exceptions.h"
#include "oz/com/registry/proxy_component.h"
#include "remote_port_proxy.h"

namespace oz::com::registry {

Proxy_component_impl::Proxy_component_impl(
    oz::com::service::net::Endpoint daemon_endpoint,
    std::shared_ptr<oz::com::service::rpc::Connection_factory> connection_factory,
    std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_client(std::make_shared<Remote_port_proxy>(std::move(daemon_endpoint), std::move(connection_factory),
                                                   std::move(logger)))
{}

Proxy_component_impl::~Proxy_component_impl() = default;

nx::com::Future<void> Proxy_component_impl::start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc)
{
    return m_client->start(std::move(ipc));
}

nx::com::Future<void> Proxy_component_impl::stop() { return m_client->stop(); }

std::shared_ptr<Registry> Proxy_component_impl::get_registry() const { return m_client; }

std::unique_ptr<Component>
create_proxy_component(oz::com::service::net::Endpoint daemon_endpoint,
                       std::shared_ptr<oz::com::service::rpc::Connection_factory> connection_factory,
                       std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    // Both are needed at once by start and by the first incident; a missing
    // one is the caller's error, reported where it is made.
    if (!connection_factory) {
        throw oz::com::Invalid_argument_exception("create_proxy_component: no connection factory");
    }
    if (!logger) {
        throw oz::com::Invalid_argument_exception("create_proxy_component: no logger");
    }
    return std::make_unique<Proxy_component_impl>(std::move(daemon_endpoint), std::move(connection_factory),
                                                  std::move(logger));
}

} // namespace oz::com::registry
