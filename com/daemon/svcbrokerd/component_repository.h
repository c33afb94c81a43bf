#pragma once

#include <memory>

#include "daemon_component.h"
#include "someip_bridge.h"

namespace asio {
class io_context;
}

namespace oz::com {
class Task_executor;
class Payload_buffer_manager;
} // namespace oz::com

namespace oz::com::service::chrono {
class Component;
}
namespace oz::com::service::logging {
class Logger;
}
namespace oz::com::service::net {
class Component;
}
namespace oz::com::service::rpc {
class Component;
}
namespace oz::com::service::iam {
class Component;
}
namespace oz::com::registry {
class Component;
}
namespace oz::com::connector {
class Component;
}
namespace oz::com::bridge::ipc {
class Component;
}

namespace oz::com::svcbrokerd {

// What the daemon builds while it starts, in creation order; members are
// destroyed in reverse. Running components keep each other alive, so the
// record is dropped once everything is started.
struct Component_repository {
    Component_repository();
    ~Component_repository();
    Component_repository(const Component_repository&) = delete;
    Component_repository& operator=(const Component_repository&) = delete;

    std::shared_ptr<asio::io_context> io_service;
    std::shared_ptr<oz::com::Task_executor> task_executor_direct;
    std::shared_ptr<oz::com::Task_executor> task_executor_asio;
    std::shared_ptr<oz::com::Payload_buffer_manager> payload_buffer_manager;
    std::unique_ptr<oz::com::service::chrono::Component> chrono;
    std::shared_ptr<oz::com::service::logging::Logger> logger;
    std::unique_ptr<oz::com::service::net::Component> net;
    std::unique_ptr<oz::com::service::net::Component> net_someip;
    std::unique_ptr<oz::com::service::rpc::Component> rpc;
    std::unique_ptr<oz::com::daemon::Component> registry_daemon;
    std::unique_ptr<oz::com::registry::Component> registry_proxy;
    std::shared_ptr<oz::com::service::iam::Component> iam;
    std::shared_ptr<oz::com::connector::Component> connector;
    std::unique_ptr<oz::com::bridge::ipc::Component> bridge_ipc;
    std::unique_ptr<oz::com::bridge::someip::Component> bridge_someip;
};

} // namespace oz::com::svcbrokerd
