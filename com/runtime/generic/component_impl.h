#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "nx/com/log/logger.h"
#include "nx/com/optional.h"
#include "nx/com/runtime/client_connector_factory.h"
#include "nx/com/runtime/component.h"
#include "nx/com/runtime/control.h"
#include "nx/com/runtime/server_connector_factory.h"
#include "nx/com/runtime/service_finder.h"
#include "nx/com/shared_owner.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::runtime {
class Component;
} // namespace oz::com::runtime

namespace nx::com::runtime {

// The generic runtime component: one object behind all five interfaces,
// handed out as ports that share its ownership. It keeps no lock: configure
// must be finished before any other operation runs on another thread.
class Component_impl :
    public Component,
    public Control,
    public Service_finder,
    public Server_connector_factory,
    public Client_connector_factory,
    public std::enable_shared_from_this<Component_impl> {
public:
    explicit Component_impl(nx::com::Shared_owner<nx::com::log::Logger> logger);
    ~Component_impl() override;

    Component_impl(const Component_impl&) = delete;
    Component_impl& operator=(const Component_impl&) = delete;

    // Throw std::bad_weak_ptr unless a std::shared_ptr owns the component.
    std::shared_ptr<Control> get_control_port() override;
    std::shared_ptr<Service_finder> get_service_finder_port() override;
    std::shared_ptr<Server_connector_factory> get_server_port() override;
    std::shared_ptr<Client_connector_factory> get_client_port() override;

    Return_code configure(const Configuration& configuration) override;
    nx::com::Future<Return_code> start() override;
    nx::com::Future<Return_code> stop() override;

    // An empty handle, without any call of the handler, while the process
    // runtime is not there or not started, and for an empty handler.
    std::shared_ptr<Subscription_handle>
    start_find_service(const Service_id& service, const Instance_id& instance,
                       std::function<void(const std::vector<Service_handle>&)> handler) override;

    std::shared_ptr<Server_connector> create_server_connector() override;
    std::shared_ptr<Client_connector> create_client_connector() override;

    // Null until a configure has succeeded.
    oz::com::runtime::Component* oz_com_runtime() const noexcept { return runtime.get(); }

private:
    nx::com::Shared_owner<nx::com::log::Logger> logger;
    std::shared_ptr<oz::com::runtime::Component> runtime;
    nx::com::optional<oz::com::service::net::Endpoint> endpoint;
};

} // namespace nx::com::runtime
