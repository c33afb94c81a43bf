#pragma once

#include <memory>
#include <vector>

#include "nx/com/future.h"
#include "oz/com/registry/registry.h"
#include "oz/com/service/net/endpoint.h"
#include "port.h"

namespace oz::com::bridge::ipc {
class Component;
class Endpoint_allocation;
} // namespace oz::com::bridge::ipc

namespace oz::com::registry {

class Server;

// The daemon's own process: its service connector reaches the registry
// server directly, without messages, under the same rules as every other
// process. After stop its registry operations do nothing.
class Local_port final : public Registry, public Port {
public:
    Local_port(Server& server, std::unique_ptr<oz::com::bridge::ipc::Endpoint_allocation> allocation);
    ~Local_port() override;

    Local_port(const Local_port&) = delete;
    Local_port& operator=(const Local_port&) = delete;

    // Takes over the inter-process path (replacing an earlier one) and lets
    // it listen on the port's endpoint.
    void start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc);
    nx::com::Future<void> stop();

    // Registry
    void register_service(const nx::com::runtime::Service_id& service_id,
                          const nx::com::runtime::Instance_id& instance_id, Registration_callback callback) override;
    void request_service_proxy(const nx::com::runtime::Service_id& service_id,
                               const nx::com::runtime::Instance_id& instance_id) override;
    void subscribe_find_notification(Find_notification_callback callback) override;

    // Port
    void create_service_proxy(const oz::com::service::net::Endpoint& provider, const Service& service) override;
    // The daemon's own process keeps no record of other registrations.
    void unregister_service(const Service& service) override;
    const oz::com::service::net::Endpoint& get_bridge_ipc_endpoint_address() const override;

private:
    Server& m_server;
    bool m_stopped{false};
    std::unique_ptr<oz::com::bridge::ipc::Endpoint_allocation> m_allocation;
    oz::com::service::net::Endpoint m_endpoint;
    std::unique_ptr<oz::com::bridge::ipc::Component> m_ipc;
    std::vector<Service> m_requested_services;
};

} // namespace oz::com::registry
