#pragma once

// The SOME/IP bridge of svcbrokerd: it holds the merged SOME/IP manifest and,
// once started, the transport, service discovery and the gateway that make
// local services reachable from the vehicle network and remote ones from
// local processes. Created, fed and updated on the main thread; started and
// stopped on the worker thread, which runs all of its work.

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "options.h"

namespace oz::com {
class Task_executor;
}
namespace oz::com::bridge::someip::manifest {
struct Manifest;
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
namespace oz::com::service::net {
class Endpoint;
class Socket_factory;
} // namespace oz::com::service::net

namespace oz::com::bridge::someip {

using Message_handler = std::function<void(const std::string&)>;
// Picks an SD delay in milliseconds between a minimum and a maximum.
using Delay_chooser = std::function<std::uint32_t(std::uint32_t, std::uint32_t)>;

class Component : public nx::com::Interface {
public:
    // Applies the settings to the merged manifest; errors go to the error
    // reporter.
    virtual void update(const std::vector<oz::com::svcbrokerd::Config_setting>& settings) = 0;
    // Reads one manifest document and merges it into the manifest held so
    // far; errors go to the error reporter and leave the held one unchanged.
    virtual void add_manifest(std::istream& stream) = 0;
    // Completes and validates the manifest, then builds and starts the
    // transport, SD and the gateway; validation errors build nothing. Throws
    // nx::com::bad_optional_access without any manifest.
    virtual void start() = 0;
    // Completes when the gateway, SD and the transport have stopped.
    virtual nx::com::Future<void> stop() = 0;
};

// `access_control` may be empty: then no access-control table is set up and
// every remote provider is permitted.
std::unique_ptr<Component> create_component(std::shared_ptr<oz::com::connector::Component> connector,
                                            std::shared_ptr<oz::com::service::chrono::Timer_factory> timer_factory,
                                            std::shared_ptr<oz::com::service::net::Socket_factory> socket_factory,
                                            std::shared_ptr<oz::com::Task_executor> task_executor,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger,
                                            std::shared_ptr<oz::com::service::iam::Component> access_control,
                                            Delay_chooser choose_delay, Message_handler report_error,
                                            Message_handler report_warning);

// The SD endpoints of a completed manifest: the group first, then the local
// unicast endpoint with the manifest's hop limit and loopback choice.
std::pair<oz::com::service::net::Endpoint, oz::com::service::net::Endpoint>
sd_endpoints(const manifest::Manifest& manifest);

} // namespace oz::com::bridge::someip
