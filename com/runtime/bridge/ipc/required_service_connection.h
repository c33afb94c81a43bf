#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "../../core/slot_table.h"
#include "nx/com/future.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/final_action.h"
#include "oz/com/identity.h"
#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::connector {
class Client_dispatcher_factory;
} // namespace oz::com::connector

namespace oz::com::service::rpc {
class Connection;
} // namespace oz::com::service::rpc

namespace oz::com::bridge::ipc {

class Required_service;

// The consumer's end of the connection to one provider endpoint: holds the
// Required_services in use there, indexed by the local (required) handle,
// and routes the provider's messages to them.
class Required_service_connection {
public:
    Required_service_connection(std::weak_ptr<oz::com::connector::Client_dispatcher_factory> factory,
                                std::shared_ptr<oz::com::service::rpc::Connection> connection,
                                std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Required_service_connection();
    Required_service_connection(const Required_service_connection&) = delete;
    Required_service_connection& operator=(const Required_service_connection&) = delete;

    void set_disconnect_handler(std::function<void()> handler);
    void start(const oz::com::service::net::Endpoint& endpoint);
    void create_service(const nx::com::runtime::Service_id& service_id,
                        const nx::com::runtime::Instance_id& instance_id, std::uint16_t registration_id,
                        std::vector<std::uint32_t> event_serialization_types);
    void stop_service(std::uint16_t handle);
    void stop_all_services();
    // Called once; completes when every service's dispatcher has stopped.
    nx::com::Future<void> stop();

    oz::com::Identity remote_identity() const;
    std::shared_ptr<oz::com::connector::Client_dispatcher_factory> get_client_dispatcher_factory() const;
    Required_service* get_service(std::uint16_t handle);
    oz::com::service::rpc::Connection& rpc() { return *m_connection; }

private:
    void register_handlers();
    // The provider went away or misbehaved: the owner stops this connection
    // once, from a task of its own.
    void drop_connection();

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::weak_ptr<oz::com::connector::Client_dispatcher_factory> m_factory;
    oz::com::Slot_table<Required_service> m_services;
    std::shared_ptr<oz::com::service::rpc::Connection> m_connection;
    std::function<void()> m_disconnect_handler;
    std::shared_ptr<nx::com::Promise<void>> m_stop_promise;
    std::shared_ptr<oz::com::Final_action> m_final_action;
    oz::com::service::net::Endpoint m_endpoint;
    bool m_dropped{false};
    bool m_stopped{false};
};

} // namespace oz::com::bridge::ipc
