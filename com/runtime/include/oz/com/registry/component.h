#pragma once

#include <memory>

#include "nx/com/future.h"
#include "nx/com/interface.h"

namespace oz::com::bridge::ipc {
class Component;
} // namespace oz::com::bridge::ipc

namespace oz::com::registry {

class Registry;

// The process's registry component: the client of the daemon's registry, or
// the in-process stub when the runtime runs without a daemon.
class Component : public nx::com::Interface {
public:
    // Takes over the inter-process path and starts it once the process's own
    // endpoint is known.
    virtual nx::com::Future<void> start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc) = 0;
    virtual nx::com::Future<void> stop() = 0;
    // What the service connector uses to reach the daemon.
    virtual std::shared_ptr<Registry> get_registry() const = 0;
};

} // namespace oz::com::registry
