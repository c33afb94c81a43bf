#pragma once

#include <memory>

#include "local_port.h"
#include "oz/com/registry/component.h"
#include "remote_port_listener.h"
#include "server.h"

namespace oz::com::registry {

// The registry as the communication daemon runs it. Must be stopped before
// it is destroyed: stop is what withdraws the connected processes' state
// while all their ports are still alive.
class Component_impl final : public Component {
public:
    Component_impl(oz::com::service::net::Endpoint daemon_endpoint,
                   std::shared_ptr<oz::com::service::rpc::Acceptor_factory> acceptor_factory,
                   std::unique_ptr<oz::com::bridge::ipc::Endpoint_factory> endpoint_factory,
                   std::shared_ptr<oz::com::Task_executor> task_executor,
                   std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Component_impl() override;

    nx::com::Future<void> start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc) override;
    nx::com::Future<void> stop() override;
    // The daemon's own port.
    std::shared_ptr<Registry> get_registry() const override;

private:
    Server m_server;
    std::shared_ptr<Local_port> m_local_port;
    Remote_port_listener m_listener;
};

} // namespace oz::com::registry
