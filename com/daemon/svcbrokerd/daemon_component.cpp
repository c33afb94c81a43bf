/*
 * Puts the daemon's own interface in front of the registry component. The factory turns the
 * gateway endpoint into an endpoint factory, builds the registry with it, and wraps the result in
 * an object that owns the registry and forwards each call to it. The inter-process bridge is not
 * needed for creation: it arrives with the start call, so it can be created after the registry.
 */
#include "daemon_component.h"

#include <utility>

#include "oz/com/bridge/ipc/component.h"
#include "oz/com/bridge/ipc/endpoint_factory.h"
#include "oz/com/registry/daemon_component.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::daemon {

namespace {

// The same context value as the inter-process bridge uses in its creation step, so both log under
// one context.
constexpr oz::com::service::logging::Context endpoint_factory_context{0x31000000};

class Component_impl final : public Component {
public:
    explicit Component_impl(std::unique_ptr<oz::com::registry::Component> registry) : m_registry(std::move(registry)) {}

    // Ownership of the bridge passes on to the registry; nothing of it is kept here.
    nx::com::Future<void> start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc) override
    {
        return m_registry->start(std::move(ipc));
    }
    nx::com::Future<void> stop() override { return m_registry->stop(); }
    std::shared_ptr<oz::com::registry::Registry> get_registry() const override { return m_registry->get_registry(); }

private:
    std::unique_ptr<oz::com::registry::Component> m_registry;
};

} // namespace

std::unique_ptr<Component> create_component(oz::com::service::net::Endpoint registry_endpoint,
                                            oz::com::service::net::Endpoint gateway_endpoint,
                                            std::shared_ptr<oz::com::service::rpc::Acceptor_factory> acceptor_factory,
                                            std::shared_ptr<oz::com::Task_executor> task_executor,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    // Built in a statement of its own, before the registry, because the logger is cloned here and
    // moved away in the call below.
    auto endpoint_factory = oz::com::bridge::ipc::create_endpoint_factory(std::move(gateway_endpoint),
                                                                          logger->clone(endpoint_factory_context));
    return std::make_unique<Component_impl>(
        oz::com::registry::create_component(std::move(registry_endpoint), std::move(acceptor_factory),
                                            std::move(endpoint_factory), std::move(task_executor), std::move(logger)));
}

} // namespace oz::com::daemon
