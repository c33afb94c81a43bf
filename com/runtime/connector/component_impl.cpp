/*
 * Builds the connector from a logger, an outer registry, an access control component and an
 * executor, and hands out its parts as shared pointers. The constructor wraps the outer registry
 * in the connector's own one, gives that to both dispatcher factories and initialises it last. The
 * getters return what was made there, so repeated calls give the same objects.
 */
#include "component_impl.h"

#include <utility>

#include "client_dispatcher_factory_impl.h"
#include "oz/com/registry/registry.h"
#include "registry.h"
#include "service_dispatcher_factory_impl.h"

namespace oz::com::connector {

// Members are initialised in the order the header declares them. The registry therefore takes its
// copy of executor before m_executor moves it away, and the factories, declared last, read members
// that are already filled rather than the emptied parameters.
Component_impl::Component_impl(std::shared_ptr<oz::com::service::logging::Logger> logger,
                               std::shared_ptr<oz::com::registry::Registry> registry,
                               std::shared_ptr<oz::com::service::iam::Component> iam,
                               std::shared_ptr<oz::com::Task_executor> executor)
    : m_logger(std::move(logger)), m_registry(std::make_shared<Registry>(std::move(registry), executor)),
      m_iam(std::move(iam)), m_executor(std::move(executor)),
      m_client_dispatcher_factory(
          std::make_shared<Client_dispatcher_factory_impl>(m_logger, m_registry, m_iam, m_executor)),
      m_service_dispatcher_factory(
          std::make_shared<Service_dispatcher_factory_impl>(m_logger, m_registry, m_iam, m_executor))
{
    // Needs the registry owned by a shared pointer, hence not in its own
    // constructor.
    m_registry->init();
}

Component_impl::~Component_impl() = default;

// Shares ownership with m_registry, so a caller can keep the registry alive after this component
// is gone.
std::shared_ptr<Service_finder> Component_impl::get_service_finder()
{
    return std::static_pointer_cast<Service_finder>(m_registry);
}

std::shared_ptr<Service_find_notifier> Component_impl::get_service_find_notifier()
{
    return std::static_pointer_cast<Service_find_notifier>(m_registry);
}

std::shared_ptr<Client_dispatcher_factory> Component_impl::get_client_dispatcher_factory()
{
    return m_client_dispatcher_factory;
}

std::shared_ptr<Service_dispatcher_factory> Component_impl::get_service_dispatcher_factory()
{
    return m_service_dispatcher_factory;
}

std::shared_ptr<oz::com::service::iam::Component> Component_impl::get_service_iam() { return m_iam; }

std::shared_ptr<Component> create_component(std::shared_ptr<oz::com::service::logging::Logger> logger,
                                            std::shared_ptr<oz::com::registry::Registry> registry,
                                            std::shared_ptr<oz::com::service::iam::Component> iam,
                                            std::shared_ptr<oz::com::Task_executor> executor)
{
    return std::make_shared<Component_impl>(std::move(logger), std::move(registry), std::move(iam),
                                            std::move(executor));
}

} // namespace oz::com::connector
