/*
 * Declares the connector's component, which ties one registry, one access control component and
 * one executor to the two factories that make dispatchers. Everything is held by shared pointer,
 * so parts handed out can live on after the component.
 */
#pragma once

#include <memory>

#include "oz/com/connector/component.h"

namespace oz::com::connector {

class Client_dispatcher_factory_impl;
class Registry;
class Service_dispatcher_factory_impl;

// Creates and owns the connector registry and the two dispatcher factories.
class Component_impl final : public Component {
public:
    Component_impl(std::shared_ptr<oz::com::service::logging::Logger> logger,
                   std::shared_ptr<oz::com::registry::Registry> registry,
                   std::shared_ptr<oz::com::service::iam::Component> iam,
                   std::shared_ptr<oz::com::Task_executor> executor);
    ~Component_impl() override;

    Component_impl(const Component_impl&) = delete;
    Component_impl& operator=(const Component_impl&) = delete;

    std::shared_ptr<Service_finder> get_service_finder() override;
    std::shared_ptr<Service_find_notifier> get_service_find_notifier() override;
    std::shared_ptr<Client_dispatcher_factory> get_client_dispatcher_factory() override;
    std::shared_ptr<Service_dispatcher_factory> get_service_dispatcher_factory() override;
    std::shared_ptr<oz::com::service::iam::Component> get_service_iam() override;

private:
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::shared_ptr<Registry> m_registry;
    // Null when the connector runs without access control; get_service_iam() then returns null
    // too.
    std::shared_ptr<oz::com::service::iam::Component> m_iam;
    std::shared_ptr<oz::com::Task_executor> m_executor;
    // Declaration order is construction order: both factories are built from the four members
    // above, so they have to stay below them.
    std::shared_ptr<Client_dispatcher_factory_impl> m_client_dispatcher_factory;
    std::shared_ptr<Service_dispatcher_factory_impl> m_service_dispatcher_factory;
};

} // namespace oz::com::connector
