#pragma once

// The service discovery layer of the SOME/IP bridge: it owns the SD endpoint
// and makes the state machines, all of which share that endpoint. The caller
// owns each machine it gets; the component keeps no list of them. Worker
// thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "nx/com/interface.h"
#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/bridge/someip/sd/communication/communication.h"
#include "oz/com/bridge/someip/sd/provided_service.h"
#include "oz/com/bridge/someip/sd/registry.h"
#include "oz/com/bridge/someip/sd/required_service.h"
#include "oz/com/bridge/someip/sd/required_service_interface.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com {
class Payload_buffer_manager;
}
namespace oz::com::service::chrono {
class Timer_factory;
}
namespace oz::com::service::logging {
class Logger;
}

namespace oz::com::bridge::someip::sd {

class Required_service_factory : public nx::com::Interface {
public:
    // `service_down` runs on a stop offer, TTL expiry or reboot of the
    // offering node; the owner may release the machine from inside it.
    virtual std::unique_ptr<Required_service> create_required_service(Required_service_config config,
                                                                      std::function<void()> service_down,
                                                                      const Offer_entry& offer) = 0;
};

class Required_service_interface_factory : public nx::com::Interface {
public:
    virtual std::unique_ptr<Required_service_interface>
    create_required_service_interface(const Required_service_interface_config& config) = 0;
};

class Provided_service_factory : public nx::com::Interface {
public:
    virtual std::unique_ptr<Provided_service> create_provided_service(const Provided_service_config& config) = 0;
};

class Component : public nx::com::Interface {
public:
    // Each handle keeps the component alive.
    virtual std::shared_ptr<Required_service_interface_factory> get_required_service_interface_factory() = 0;
    virtual std::shared_ptr<Required_service_factory> get_required_service_factory() = 0;
    virtual std::shared_ptr<Provided_service_factory> get_provided_service_factory() = 0;
    // Received entries go to the registry until stop.
    virtual void start(Registry& registry) = 0;
    virtual void stop() = 0;
};

// Picks a delay in milliseconds between a minimum and a maximum.
using Delay_chooser = communication::Delay_chooser;

// `multicast` is the SD group endpoint, `unicast` the local SD endpoint.
std::shared_ptr<Component> create_component(std::shared_ptr<protocol::Component> transport,
                                            std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                            std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                                            Delay_chooser choose_delay,
                                            const oz::com::service::net::Endpoint& multicast,
                                            const oz::com::service::net::Endpoint& unicast,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::bridge::someip::sd
