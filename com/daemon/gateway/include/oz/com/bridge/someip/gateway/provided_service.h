#pragma once

// The gateway of one provided service instance: it finds the local instance
// through the connector and offers it on SOME/IP while the local instance is
// offered. Worker thread only.

#include <memory>

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "oz/com/bridge/someip/gateway/tables.h"
#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/bridge/someip/sd/provided_service.h"

namespace oz::com::connector {
class Service_dispatcher_factory;
class Service_finder;
} // namespace oz::com::connector
namespace oz::com::service::logging {
class Logger;
}
namespace oz::com::service::chrono {
class Timer_factory;
}

namespace oz::com::bridge::someip::gateway::provided_service {

class Component : public nx::com::Interface {
public:
    virtual void start() = 0;
    // Final: the component is not started again.
    virtual nx::com::Future<void> stop() = 0;
    virtual void find_indication(const sd::Find_entry& entry) = 0;
    virtual void subscribe_indication(const sd::Subscribe_entry& entry) = 0;
};

std::unique_ptr<Component> create_component(Configuration configuration,
                                            std::shared_ptr<oz::com::connector::Service_finder> finder,
                                            std::shared_ptr<oz::com::connector::Service_dispatcher_factory> factory,
                                            std::unique_ptr<protocol::Server> server,
                                            std::unique_ptr<sd::Provided_service> sd_service,
                                            std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::bridge::someip::gateway::provided_service
