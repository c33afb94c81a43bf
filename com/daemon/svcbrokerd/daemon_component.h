/*
 * Declares the interface through which the daemon starts, stops and reaches its registry, and the
 * function that creates it. Forward declarations stand in for the component headers, so including
 * this header pulls in only the nx base types.
 */
#pragma once

#include <memory>

#include "nx/com/future.h"
#include "nx/com/interface.h"

namespace oz::com {
class Task_executor;
}

namespace oz::com::service::net {
class Endpoint;
}

namespace oz::com::service::logging {
class Logger;
}

namespace oz::com::service::rpc {
class Acceptor_factory;
}

namespace oz::com::registry {
class Registry;
}

namespace oz::com::bridge::ipc {
class Component;
}

namespace oz::com::daemon {

// The registry as the daemon runs it: serves the registry socket and hands
// every connecting process its own inter-process endpoint.
class Component : public nx::com::Interface {
public:
    // Takes over the bridge, so the caller must have created it by then and gives it up with this
    // call.
    virtual nx::com::Future<void> start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc) = 0;
    virtual nx::com::Future<void> stop() = 0;
    virtual std::shared_ptr<oz::com::registry::Registry> get_registry() const = 0;
};

// The gateway endpoint is a prefix for the endpoints of connecting processes, not an address to
// listen on.
std::unique_ptr<Component> create_component(oz::com::service::net::Endpoint registry_endpoint,
                                            oz::com::service::net::Endpoint gateway_endpoint,
                                            std::shared_ptr<oz::com::service::rpc::Acceptor_factory> acceptor_factory,
                                            std::shared_ptr<oz::com::Task_executor> task_executor,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::daemon
