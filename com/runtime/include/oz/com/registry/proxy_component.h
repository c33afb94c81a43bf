#pragma once

#include <memory>

#include "oz/com/registry/component.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com::service::net {
class Endpoint;
} // namespace oz::com::service::net

namespace oz::com::service::rpc {
class Connection_factory;
} // namespace oz::com::service::rpc

namespace oz::com::registry {

// The registry client of a process that reaches the communication daemon at
// `daemon_endpoint`. Nothing is connected until the component's start, which
// must run on the thread that drives the connection factory's sockets, as
// must every later call into the component and its registry.
std::unique_ptr<Component>
create_proxy_component(oz::com::service::net::Endpoint daemon_endpoint,
                       std::shared_ptr<oz::com::service::rpc::Connection_factory> connection_factory,
                       std::shared_ptr<oz::com::service::logging::Logger> logger);

} // namespace oz::com::registry
