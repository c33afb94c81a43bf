/*
 * Builds dispatchers in two steps: make_dispatcher creates the plain one from the shared logger,
 * registry and executor, then create_service_dispatcher_iam puts the access checks around it if
 * there are any and sets the identity. The consumer and gateway functions differ in the update
 * flag, the description and the identity they pass along. Construction is the one place where the
 * factory's members are set.
 */
#include "service_dispatcher_factory_impl.h"

#include <utility>

#include "access_controlled_service_dispatcher.h"
#include "oz/com/identity.h"
#include "oz/com/utils/identity.h"
#include "registry.h"
#include "service_dispatcher_impl.h"

namespace oz::com::connector {

Service_dispatcher_factory_impl::Service_dispatcher_factory_impl(
    std::shared_ptr<oz::com::service::logging::Logger> logger, std::shared_ptr<Registry> registry,
    std::shared_ptr<oz::com::service::iam::Component> iam, std::shared_ptr<oz::com::Task_executor> executor)
    : m_logger(std::move(logger)), m_registry(std::move(registry)), m_iam(std::move(iam)),
      m_executor(std::move(executor))
{}

Service_dispatcher_factory_impl::~Service_dispatcher_factory_impl() = default;

std::shared_ptr<Service_dispatcher_impl> Service_dispatcher_factory_impl::make_dispatcher(
    Client& client, nx::com::runtime::Service_handle handle, std::vector<std::uint32_t> serialization_types,
    bool request_update_on_subscription, nx::com::optional<Service_interface_description> description) const
{
    // Logger and registry go in by reference, without a share of their ownership, so they must
    // stay alive while the dispatcher uses them. The executor is shared.
    return std::make_shared<Service_dispatcher_impl>(
        *m_logger, static_cast<Client_registry&>(*m_registry), client, std::move(handle),
        std::move(serialization_types), request_update_on_subscription, m_executor, std::move(description));
}

std::shared_ptr<Service_dispatcher>
Service_dispatcher_factory_impl::create_service_dispatcher(Client& client, nx::com::runtime::Service_handle handle,
                                                           std::vector<std::uint32_t> serialization_types,
                                                           Service_interface_description description) const
{
    // With true, a subscription that asks for an update is followed by a separate
    // request_event_update.
    return create_service_dispatcher_iam(
        make_dispatcher(client, std::move(handle), std::move(serialization_types), true, description),
        oz::com::utils::current_identity());
}

std::shared_ptr<Gateway_service_dispatcher> Service_dispatcher_factory_impl::create_gateway_service_dispatcher(
    Client& client, nx::com::runtime::Service_handle handle, std::vector<std::uint32_t> serialization_types) const
{
    // The empty description leaves the dispatcher to take one from its first connection.
    return create_service_dispatcher_iam(
        make_dispatcher(client, std::move(handle), std::move(serialization_types), false, {}), oz::com::Identity{});
}

std::shared_ptr<Gateway_service_dispatcher> Service_dispatcher_factory_impl::create_gateway_service_dispatcher(
    Client& client, nx::com::runtime::Service_handle handle, std::vector<std::uint32_t> serialization_types,
    Service_interface_description description) const
{
    // A given description is kept when a provider connects: a value of 5 is stored as 0x100000005,
    // and the set bit 32 marks it as known, even for a value of 0.
    return create_service_dispatcher_iam(
        make_dispatcher(client, std::move(handle), std::move(serialization_types), false, description),
        oz::com::Identity{});
}

std::shared_ptr<Gateway_service_dispatcher>
Service_dispatcher_factory_impl::create_service_dispatcher_iam(std::shared_ptr<Service_dispatcher_impl> dispatcher,
                                                               const oz::com::Identity& identity) const
{
    std::shared_ptr<Gateway_service_dispatcher> result;
    if (m_iam) {
        result = std::make_shared<Service_dispatcher_iam_impl>(std::move(dispatcher), m_iam, m_executor, m_logger);
    } else {
        result = std::move(dispatcher);
    }
    // The dispatcher must already belong to a shared_ptr here, because its set_identity posts a
    // task through weak_from_this. That task is posted before the caller gets the result and can
    // post a start.
    result->set_identity(identity);
    return result;
}

} // namespace oz::com::connector
