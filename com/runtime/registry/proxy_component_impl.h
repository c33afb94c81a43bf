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

class Remote_port_proxy;

// The registry component of a process that reaches the daemon over a
// connection; all work is done by its registry client.
class Proxy_component_impl final : public Component {
public:
    Proxy_component_impl(oz::com::service::net::Endpoint daemon_endpoint,
                         std::shared_ptr<oz::com::service::rpc::Connection_factory> connection_factory,
                         std::shared_ptr<oz::com::service::logging::Logger> logger);
    // Gives up only this share of the client: it neither stops it nor closes
    // its connection.
    ~Proxy_component_impl() override;

    nx::com::Future<void> start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc) override;
    nx::com::Future<void> stop() override;
    // The registry client itself.
    std::shared_ptr<Registry> get_registry() const override;

private:
    std::shared_ptr<Remote_port_proxy> m_client;
};

} // namespace oz::com::registry
