#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "nx/com/future.h"
#include "oz/com/registry/registry.h"
#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/rpc/connection.h"
#include "service.h"

namespace oz::com::bridge::ipc {
class Component;
} // namespace oz::com::bridge::ipc

namespace oz::com::service::rpc {
class Connection_factory;
} // namespace oz::com::service::rpc

namespace oz::com::registry {

// The process's side of the registry protocol: holds the one connection to
// the daemon, learns the process's own inter-process endpoint from it and
// serves the service connector as its registry.
//
// Takes no lock: start, stop, the registry operations and every message and
// status handler must run on the thread that drives the connection. The
// handlers refer to the client weakly, so it must be owned by a shared
// pointer; there is no reconnection.
class Remote_port_proxy final : public Registry, public std::enable_shared_from_this<Remote_port_proxy> {
public:
    // A registration sent to the daemon and not answered yet.
    struct Service_registration_request {
        nx::com::runtime::Service_id service_id;
        nx::com::runtime::Instance_id instance_id;
        Registration_callback callback;

        // The callback takes no part.
        friend bool operator==(const Service_registration_request& a, const Service_registration_request& b)
        {
            return a.service_id == b.service_id && a.instance_id == b.instance_id;
        }
    };

    // From the connect until the daemon's answer (connect_result) is whole:
    // a daemon that takes longer is taken as lost, which ends the process as
    // any lost daemon does. It answers in milliseconds.
    static constexpr std::chrono::seconds answer_time_limit{10};

    // Stores the arguments only; start connects.
    Remote_port_proxy(oz::com::service::net::Endpoint daemon_endpoint,
                      std::shared_ptr<oz::com::service::rpc::Connection_factory> connection_factory,
                      std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Remote_port_proxy() override;

    Remote_port_proxy(const Remote_port_proxy&) = delete;
    Remote_port_proxy& operator=(const Remote_port_proxy&) = delete;

    // Connects to the daemon. The future completes once the daemon has told
    // the process its endpoint and `ipc` listens there; it fails when the
    // connection fails, the daemon's answer cannot be handled, the client is
    // stopped first or is destroyed first. Called once.
    nx::com::Future<void> start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc);
    // Closes the daemon connection, drops unanswered registrations and stops
    // the inter-process path; its stop's future is returned.
    nx::com::Future<void> stop();

    // Registry. Without a connection (before start, after stop) they do
    // nothing and a registration callback is never called.
    void register_service(const nx::com::runtime::Service_id& service_id,
                          const nx::com::runtime::Instance_id& instance_id, Registration_callback callback) override;
    // Once per pair while the daemon keeps the request and reports later
    // providers by itself; again after the daemon refused it.
    void request_service_proxy(const nx::com::runtime::Service_id& service_id,
                               const nx::com::runtime::Instance_id& instance_id) override;
    // The first callback stays; later ones are dropped.
    void subscribe_find_notification(Find_notification_callback callback) override;
    // The first callback stays; later ones are dropped.
    void subscribe_find_refusals(Find_refusal_callback callback) override;

    void unregister_service(const nx::com::runtime::Service_id& service_id,
                            const nx::com::runtime::Instance_id& instance_id, std::uint16_t registration_id);
    // True when the pair was new and has been recorded.
    bool add_service_proxy_request(const nx::com::runtime::Service_id& service_id,
                                   const nx::com::runtime::Instance_id& instance_id);

    void initiate_connection();
    void register_rpc_connect_result();
    void register_rpc_create_service_proxy();
    void register_rpc_register_service_result();
    void register_rpc_find_notification();
    void register_rpc_unregister_service();
    void register_rpc_service_proxy_refused();

    void rpc_in_connection_result(const oz::com::service::net::Endpoint& endpoint);
    void rpc_in_create_local_service_proxy(const oz::com::service::net::Endpoint& provider,
                                           const nx::com::runtime::Service_id& service_id,
                                           const nx::com::runtime::Instance_id& instance_id,
                                           std::uint16_t registration_id);
    void rpc_in_register_service_result(const nx::com::runtime::Service_id& service_id,
                                        const nx::com::runtime::Instance_id& instance_id, std::uint16_t registration_id,
                                        bool success);
    void rpc_in_find_notification(const nx::com::runtime::Service_id& service_id,
                                  const nx::com::runtime::Instance_id& instance_id) const;
    // The daemon keeps no request for the pair: the application's log says
    // so, the finds waiting for it hear of it (subscribe_find_refusals), and
    // a later find of the pair asks again.
    void rpc_in_service_proxy_refused(const nx::com::runtime::Service_id& service_id,
                                      const nx::com::runtime::Instance_id& instance_id);

private:
    using Status = oz::com::service::rpc::Connection::Status;

    void install_connecting_status_handler();
    void on_connecting_status(Status status);
    void on_connected_status(Status status);
    // Fails start's future if it is still open.
    void fail_start(const char* reason, const char* detail);
    void drop_connection();
    void drop_pending_registrations();

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    nx::com::Promise<void> m_connection_promise;
    // Set while start's future waits for the daemon's answer.
    bool m_start_pending{false};
    oz::com::service::net::Endpoint m_daemon_endpoint;
    std::shared_ptr<oz::com::service::rpc::Connection_factory> m_connection_factory;
    std::shared_ptr<oz::com::service::rpc::Connection> m_connection;
    std::unique_ptr<oz::com::bridge::ipc::Component> m_ipc;
    std::vector<Service_registration_request> m_pending_registrations;
    Find_notification_callback m_find_notification_callback;
    Find_refusal_callback m_find_refusal_callback;
    std::vector<Service> m_requested_services;
};

} // namespace oz::com::registry
