#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "options.h"

namespace oz::com {
class Task_executor;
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
class Socket_factory;
}

namespace oz::com::svcbrokerd {

using Message_handler = std::function<void(const std::string&)>;

// What the daemon drives of its SOME/IP bridge: the manifest files, the
// command-line settings, and start and stop on the worker thread.
class Someip_bridge : public nx::com::Interface {
public:
    // Applies the settings to the merged manifest; errors go to the error
    // handler.
    virtual void update(const std::vector<Config_setting>& settings) = 0;
    // Reads one manifest file and merges it into the manifest held so far;
    // errors go to the error handler and leave the held manifest unchanged.
    virtual void add_manifest(std::istream& stream) = 0;
    // Fills the defaults and validates; throws nx::com::bad_optional_access
    // without any manifest.
    virtual void start() = 0;
    virtual nx::com::Future<void> stop() = 0;
};

// The bridge without a SOME/IP transport: it holds, checks and reports the
// manifest but serves nothing on the network. It keeps the components it is
// given alive as a serving bridge would (the connector keeps the registry
// connection of the SOME/IP role); any of them may be empty.
std::unique_ptr<Someip_bridge>
create_manifest_bridge(std::shared_ptr<oz::com::connector::Component> connector,
                       std::shared_ptr<oz::com::service::chrono::Timer_factory> timer_factory,
                       std::shared_ptr<oz::com::service::net::Socket_factory> socket_factory,
                       std::shared_ptr<oz::com::Task_executor> task_executor,
                       std::shared_ptr<oz::com::service::logging::Logger> logger,
                       std::shared_ptr<oz::com::service::iam::Component> iam, Message_handler error_handler,
                       Message_handler warning_handler);

} // namespace oz::com::svcbrokerd
