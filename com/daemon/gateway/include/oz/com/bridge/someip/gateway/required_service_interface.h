#pragma once

// The gateway of one required service interface: permitted remote SOME/IP
// instances of it become local service instances. Worker thread only.

#include <memory>

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "oz/com/bridge/someip/gateway/tables.h"
#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/bridge/someip/sd/component.h"

namespace oz::com::connector {
class Client_dispatcher_factory;
}
namespace oz::com::service::chrono {
class Timer_factory;
}
namespace oz::com::service::iam {
class Component;
}
namespace oz::com::service::logging {
class Logger;
}

namespace oz::com::bridge::someip::gateway::required_service_interface {

class Component : public nx::com::Interface {
public:
    // Sizes the table of remote instances.
    virtual void start() = 0;
    // Starts the SD find; only the first call acts.
    virtual void start_find() = 0;
    // Final. The component must live until the future is ready.
    virtual nx::com::Future<void> stop() = 0;
    virtual void handle_offer(const sd::Offer_entry& entry) = 0;
    virtual void handle_subscribe_ack(const sd::Subscribe_ack_entry& entry) = 0;
};

// `access_control` may be empty: then every remote provider is permitted.
std::unique_ptr<Component> create_component(Configuration configuration,
                                            std::shared_ptr<oz::com::connector::Client_dispatcher_factory> dispatchers,
                                            std::shared_ptr<protocol::Client_factory> clients,
                                            std::unique_ptr<sd::Required_service_interface> sd_interface,
                                            std::shared_ptr<sd::Required_service_factory> sd_services,
                                            std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                            std::shared_ptr<oz::com::service::iam::Component> access_control,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::bridge::someip::gateway::required_service_interface
