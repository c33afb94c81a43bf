#pragma once

#include <memory>

#include "nx/com/interface.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::registry {
class Registry;
} // namespace oz::com::registry

namespace oz::com::service::iam {
class Component;
} // namespace oz::com::service::iam

namespace oz::com::connector {

class Client_dispatcher_factory;
class Service_dispatcher_factory;
class Service_find_notifier;
class Service_finder;

// Entry object of the service connector; ready once constructed.
class Component : public nx::com::Interface {
public:
    virtual std::shared_ptr<Service_finder> get_service_finder() = 0;
    virtual std::shared_ptr<Service_find_notifier> get_service_find_notifier() = 0;
    virtual std::shared_ptr<Client_dispatcher_factory> get_client_dispatcher_factory() = 0;
    virtual std::shared_ptr<Service_dispatcher_factory> get_service_dispatcher_factory() = 0;
    // Empty when the connector runs without access control.
    virtual std::shared_ptr<oz::com::service::iam::Component> get_service_iam() = 0;
};

// `iam` may be empty.
std::shared_ptr<Component> create_component(std::shared_ptr<oz::com::service::logging::Logger> logger,
                                            std::shared_ptr<oz::com::registry::Registry> registry,
                                            std::shared_ptr<oz::com::service::iam::Component> iam,
                                            std::shared_ptr<oz::com::Task_executor> executor);

} // namespace oz::com::connector
