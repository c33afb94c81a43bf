#pragma once

// The SOME/IP gateway: one provided-service gateway per provided instance of
// the manifest, one required-service-interface gateway per required one. It
// is service discovery's registry (every received entry is routed to the
// gateway its ids select) and starts a required interface's SD find when a
// local process first looks for its service. Worker thread only.

#include <memory>

#include "nx/com/future.h"
#include "nx/com/interface.h"

namespace oz::com::bridge::someip::manifest {
struct Manifest;
}
namespace oz::com::bridge::someip::protocol {
class Component;
}
namespace oz::com::bridge::someip::sd {
class Component;
}
namespace oz::com::connector {
class Component;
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

namespace oz::com::bridge::someip::gateway {

class Component : public nx::com::Interface {
public:
    virtual void start() = 0;
    // Stops every gateway, then SD, then the transport; completes when the
    // transport has released its last connection.
    virtual nx::com::Future<void> stop() = 0;
};

// Builds every per-service gateway from a completed, validated manifest;
// starts nothing. `access_control` may be empty.
std::unique_ptr<Component> create_component(std::shared_ptr<oz::com::connector::Component> connector,
                                            std::shared_ptr<protocol::Component> transport,
                                            std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                            std::shared_ptr<sd::Component> sd,
                                            std::shared_ptr<oz::com::service::iam::Component> access_control,
                                            const manifest::Manifest& manifest,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::bridge::someip::gateway
