/*
 * Declares a factory that keeps the services its dispatchers share and hands the dispatchers out
 * through interface pointers, so callers do not see whether access checks sit in front.
 * make_dispatcher is private because its result has not yet passed through that step or been given
 * the caller's identity. Concrete classes are declared forward, which spares users of this header
 * their definitions.
 */
#pragma once

#include <memory>

#include "nx/com/optional.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com {
class Task_executor;
struct Identity;
} // namespace oz::com

namespace oz::com::service::iam {
class Component;
} // namespace oz::com::service::iam

namespace oz::com::connector {

class Registry;
class Service_dispatcher_impl;

class Service_dispatcher_factory_impl final : public Service_dispatcher_factory {
public:
    // `iam` is empty when the process runs without access control.
    Service_dispatcher_factory_impl(std::shared_ptr<oz::com::service::logging::Logger> logger,
                                    std::shared_ptr<Registry> registry,
                                    std::shared_ptr<oz::com::service::iam::Component> iam,
                                    std::shared_ptr<oz::com::Task_executor> executor);
    ~Service_dispatcher_factory_impl() override;

    // Gives the consumer the plain Service_dispatcher interface, though a
    // Gateway_service_dispatcher is built underneath.
    std::shared_ptr<Service_dispatcher>
    create_service_dispatcher(Client& client, nx::com::runtime::Service_handle handle,
                              std::vector<std::uint32_t> serialization_types,
                              Service_interface_description description) const override;
    // For a gateway that does not know the interface description beforehand; both gateway
    // overloads start with a default-constructed identity.
    std::shared_ptr<Gateway_service_dispatcher>
    create_gateway_service_dispatcher(Client& client, nx::com::runtime::Service_handle handle,
                                      std::vector<std::uint32_t> serialization_types) const override;
    std::shared_ptr<Gateway_service_dispatcher>
    create_gateway_service_dispatcher(Client& client, nx::com::runtime::Service_handle handle,
                                      std::vector<std::uint32_t> serialization_types,
                                      Service_interface_description description) const override;

    // Puts the access checks in front of the dispatcher when access control
    // is configured, and sets the identity.
    std::shared_ptr<Gateway_service_dispatcher>
    create_service_dispatcher_iam(std::shared_ptr<Service_dispatcher_impl> dispatcher,
                                  const oz::com::Identity& identity) const;

private:
    // An empty description means that it is learned on connecting.
    std::shared_ptr<Service_dispatcher_impl>
    make_dispatcher(Client& client, nx::com::runtime::Service_handle handle,
                    std::vector<std::uint32_t> serialization_types, bool request_update_on_subscription,
                    nx::com::optional<Service_interface_description> description) const;

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    // Dispatchers get a mere reference to the registry, so this share keeps it alive only as long
    // as the factory.
    std::shared_ptr<Registry> m_registry;
    // Tested on each creation: null gives the bare dispatcher, otherwise the wrapper shares it.
    std::shared_ptr<oz::com::service::iam::Component> m_iam;
    // Shared with the dispatchers, which post their start, stop and event operations to it.
    std::shared_ptr<oz::com::Task_executor> m_executor;
};

} // namespace oz::com::connector
