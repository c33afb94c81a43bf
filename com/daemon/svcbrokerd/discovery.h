#pragma once

// Service discovery of the manifest's instances while the SOME/IP gateway is
// not part of the daemon: every provided instance is offered on its
// configured endpoint (remote subscriptions are refused, there being no
// events to forward), every required instance is looked for, and a remote
// instance found is subscribed to the manifest's eventgroups. Everything
// runs on the worker thread.

#include <functional>
#include <memory>

#include "nx/com/future.h"
#include "oz/com/bridge/someip/manifest/manifest.h"

namespace oz::com {
class Payload_buffer_manager;
class Task_executor;
} // namespace oz::com
namespace oz::com::service::chrono {
class Timer_factory;
}
namespace oz::com::service::logging {
class Logger;
}
namespace oz::com::service::net {
class Endpoint;
class Socket_factory;
} // namespace oz::com::service::net

namespace oz::com::svcbrokerd {

class Discovery {
public:
    virtual ~Discovery() = default;
    // Stops offers (with stop offers) and finds, then SD and the transport.
    virtual nx::com::Future<void> stop() = 0;
};

// The SD endpoints of a completed manifest: the group first, then the local
// unicast endpoint with the manifest's hop limit and loopback choice.
std::pair<oz::com::service::net::Endpoint, oz::com::service::net::Endpoint>
sd_endpoints(const oz::com::bridge::someip::manifest::Manifest& manifest);

// Starts discovery of a completed, valid manifest; `logger` numbers from the
// bridge's base.
std::unique_ptr<Discovery> start_discovery(const oz::com::bridge::someip::manifest::Manifest& manifest,
                                           std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                           std::shared_ptr<oz::com::service::net::Socket_factory> sockets,
                                           std::shared_ptr<oz::com::Task_executor> executor,
                                           std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::svcbrokerd
