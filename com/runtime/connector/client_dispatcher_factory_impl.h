/*
 * Declares the factory that the connector uses to create dispatchers for service instances, with
 * or without an access check. Callers see the results through abstract interfaces, and the
 * concrete dispatcher type appears only in the two helpers that build and wrap it.
 */
#pragma once

#include <memory>

#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com {
// Forward declarations are enough here, since this header uses these types only through shared
// pointers and references.
class Task_executor;
struct Identity;
} // namespace oz::com

namespace oz::com::service::iam {
class Component;
} // namespace oz::com::service::iam

namespace oz::com::connector {

class Client_dispatcher_impl;
class Registry;

class Client_dispatcher_factory_impl final : public Client_dispatcher_factory {
public:
    // `iam` is empty when the process runs without access control.
    Client_dispatcher_factory_impl(std::shared_ptr<oz::com::service::logging::Logger> logger,
                                   std::shared_ptr<Registry> registry,
                                   std::shared_ptr<oz::com::service::iam::Component> iam,
                                   std::shared_ptr<oz::com::Task_executor> executor);
    ~Client_dispatcher_factory_impl() override;

    std::shared_ptr<Client_dispatcher>
    create_client_dispatcher(Service& service, nx::com::runtime::Service_id service_id,
                             nx::com::runtime::Instance_id instance_id, std::vector<std::uint32_t> serialization_types,
                             Service_interface_description description) const override;
    // Same arguments as create_client_dispatcher, but the result does not carry the current
    // identity.
    std::shared_ptr<Gateway_client_dispatcher> create_gateway_client_dispatcher(
        Service& service, nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
        std::vector<std::uint32_t> serialization_types, Service_interface_description description) const override;
    std::shared_ptr<Gateway_client_dispatcher> create_gateway_client_dispatcher_no_iam(
        Service& service, nx::com::runtime::Service_id service_id, nx::com::runtime::Instance_id instance_id,
        std::vector<std::uint32_t> serialization_types, Service_interface_description description) const override;

    // Puts the access check in front of the dispatcher when access control is
    // configured, and sets the identity.
    std::shared_ptr<Gateway_client_dispatcher>
    create_client_dispatcher_iam(std::shared_ptr<Client_dispatcher_impl> dispatcher,
                                 const oz::com::Identity& identity) const;

private:
    // Creates the bare dispatcher, not yet registered: that happens only when start or start_local
    // is called on it. The service is kept by reference and must outlive the result.
    std::shared_ptr<Client_dispatcher_impl> make_dispatcher(Service& service, nx::com::runtime::Service_id service_id,
                                                            nx::com::runtime::Instance_id instance_id,
                                                            std::vector<std::uint32_t> serialization_types,
                                                            Service_interface_description description) const;

    // Dispatchers get a plain reference to it, while the access wrapper receives a share of the
    // ownership.
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    // Dispatchers refer to it without owning it, so keeping a dispatcher does not keep the
    // registry.
    std::shared_ptr<Registry> m_registry;
    // May be null; create_client_dispatcher_iam tests it on each call to choose between wrapper
    // and bare dispatcher.
    std::shared_ptr<oz::com::service::iam::Component> m_iam;
    std::shared_ptr<oz::com::Task_executor> m_executor;
};

} // namespace oz::com::connector
