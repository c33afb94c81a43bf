#pragma once

#include <cstdint>
#include <memory>

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "oz/com/service/logging/fwd.h"

namespace nx::com::runtime {
class Service_id;
class Instance_id;
} // namespace nx::com::runtime

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::service::net {
class Endpoint;
} // namespace oz::com::service::net

namespace oz::com::service::rpc {
class Acceptor_factory;
class Connection_factory;
} // namespace oz::com::service::rpc

namespace oz::com::connector {
class Service_finder;
class Service_dispatcher_factory;
class Client_dispatcher_factory;
} // namespace oz::com::connector

namespace oz::com::bridge::ipc {

// The process's direct data path to other processes: it listens on the
// process's own endpoint for consumers of local services and keeps one
// connection per provider endpoint for the remote services it uses.
class Component : public nx::com::Interface {
public:
    // Starts listening on the process's own endpoint.
    virtual void start(const oz::com::service::net::Endpoint& endpoint) = 0;
    // Completes once every connection has stopped.
    virtual nx::com::Future<void> stop() = 0;
    // Sets up the local side of a remote service instance offered at
    // `provider`; `registration_id` is the daemon's number of the provider's
    // registration, passed on unchanged.
    virtual void create_service_proxy(const oz::com::service::net::Endpoint& provider,
                                      const nx::com::runtime::Service_id& service_id,
                                      const nx::com::runtime::Instance_id& instance_id,
                                      std::uint16_t registration_id) = 0;
};

// One per process; the owner of the process's registry component makes it and
// hands it to that component's start.
std::unique_ptr<Component>
create_component(std::shared_ptr<oz::com::service::rpc::Acceptor_factory> acceptor_factory,
                 std::shared_ptr<oz::com::service::rpc::Connection_factory> connection_factory,
                 std::weak_ptr<oz::com::connector::Service_finder> service_finder,
                 std::weak_ptr<oz::com::connector::Service_dispatcher_factory> service_dispatcher_factory,
                 std::weak_ptr<oz::com::connector::Client_dispatcher_factory> client_dispatcher_factory,
                 std::shared_ptr<oz::com::service::logging::Logger> logger,
                 std::shared_ptr<oz::com::Task_executor> task_executor);

} // namespace oz::com::bridge::ipc
