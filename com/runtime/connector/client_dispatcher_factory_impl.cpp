/*
 * Builds provider-side dispatchers and decides whether an access check stands in front of them.
 * The creation calls that take a service get a bare dispatcher from make_dispatcher. Two of them
 * pass it on to create_client_dispatcher_iam, which picks the wrapper and sets the identity, while
 * the no-iam call hands it out as it is. The methods are const and read only the members set at
 * construction.
 */
#include "client_dispatcher_factory_impl.h"

#include <utility>

#include "access_controlled_client_dispatcher.h"
#include "client_dispatcher_impl.h"
#include "oz/com/identity.h"
#include "oz/com/utils/identity.h"
#include "registry.h"

namespace oz::com::connector {

Client_dispatcher_factory_impl::Client_dispatcher_factory_impl(
    std::shared_ptr<oz::com::service::logging::Logger> logger, std::shared_ptr<Registry> registry,
    std::shared_ptr<oz::com::service::iam::Component> iam, std::shared_ptr<oz::com::Task_executor> executor)
    : m_logger(std::move(logger)), m_registry(std::move(registry)), m_iam(std::move(iam)),
      m_executor(std::move(executor))
{}

Client_dispatcher_factory_impl::~Client_dispatcher_factory_impl() = default;

std::shared_ptr<Client_dispatcher_impl> Client_dispatcher_factory_impl::make_dispatcher(
    Service& service, nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
    std::vector<std::uint32_t> serialization_types, Service_interface_description description) const
{
    // The dispatcher stores the logger, the registry and the service as references, so all three
    // must outlive it; of the factory's members it shares ownership of the executor alone. The
    // logger and registry pointers are dereferenced here and must not be null.
    return std::make_shared<Client_dispatcher_impl>(*m_logger, static_cast<Service_registry&>(*m_registry), service,
                                                    std::move(service_id), std::move(instance_id),
                                                    std::move(serialization_types), description, m_executor);
}

std::shared_ptr<Client_dispatcher> Client_dispatcher_factory_impl::create_client_dispatcher(
    Service& service, nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
    std::vector<std::uint32_t> serialization_types, Service_interface_description description) const
{
    return create_client_dispatcher_iam(make_dispatcher(service, std::move(service_id), std::move(instance_id),
                                                        std::move(serialization_types), description),
                                        oz::com::utils::current_identity());
}

std::shared_ptr<Gateway_client_dispatcher> Client_dispatcher_factory_impl::create_gateway_client_dispatcher(
    Service& service, nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
    std::vector<std::uint32_t> serialization_types, Service_interface_description description) const
{
    // A default identity replaces the current one, and stays until the holder calls set_identity
    // on the result.
    return create_client_dispatcher_iam(make_dispatcher(service, std::move(service_id), std::move(instance_id),
                                                        std::move(serialization_types), description),
                                        oz::com::Identity{});
}

std::shared_ptr<Gateway_client_dispatcher> Client_dispatcher_factory_impl::create_gateway_client_dispatcher_no_iam(
    Service& service, nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
    std::vector<std::uint32_t> serialization_types, Service_interface_description description) const
{
    // Skips the wrapper even when m_iam is set, and makes no set_identity call.
    return make_dispatcher(service, std::move(service_id), std::move(instance_id), std::move(serialization_types),
                           description);
}

std::shared_ptr<Gateway_client_dispatcher>
Client_dispatcher_factory_impl::create_client_dispatcher_iam(std::shared_ptr<Client_dispatcher_impl> dispatcher,
                                                             const oz::com::Identity& identity) const
{
    std::shared_ptr<Gateway_client_dispatcher> result;
    // Without the component the bare dispatcher is returned, and its own set_identity does
    // nothing.
    if (m_iam) {
        result = std::make_shared<Client_dispatcher_iam_impl>(std::move(dispatcher), m_iam, m_executor, m_logger);
    } else {
        result = std::move(dispatcher);
    }
    // Runs on both branches, so a wrapper has its identity before the caller can use it. A null
    // dispatcher would fail here on the branch without a wrapper.
    result->set_identity(identity);
    return result;
}

} // namespace oz::com::connector
