#pragma once

#include <memory>

#include "oz/com/registry/component.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::service::net {
class Endpoint;
} // namespace oz::com::service::net

namespace oz::com::service::rpc {
class Acceptor_factory;
} // namespace oz::com::service::rpc

namespace oz::com::bridge::ipc {
class Endpoint_factory;
} // namespace oz::com::bridge::ipc

namespace oz::com::registry {

// The registry as the communication daemon runs it: the server tables, the
// daemon's own port and the listener for every other process.
std::unique_ptr<Component> create_component(oz::com::service::net::Endpoint daemon_endpoint,
                                            std::shared_ptr<oz::com::service::rpc::Acceptor_factory> acceptor_factory,
                                            std::unique_ptr<oz::com::bridge::ipc::Endpoint_factory> endpoint_factory,
                                            std::shared_ptr<oz::com::Task_executor> task_executor,
                                            std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::registry
