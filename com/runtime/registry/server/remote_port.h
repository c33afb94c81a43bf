#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/rpc/connection.h"
#include "port.h"
#include "port_registration.h"
#include "registry_shares.h"

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::bridge::ipc {
class Endpoint_allocation;
} // namespace oz::com::bridge::ipc

namespace oz::com::service::rpc {
class Deserializer;
} // namespace oz::com::service::rpc

namespace oz::com::registry {

class Server;

// One process connected over a registry connection: turns its messages into
// server calls and the server's calls into messages.
//
// The message handlers and the status callback refer to the port by plain
// pointer; the port stops its connection before it goes away, after which
// the connection delivers nothing.
class Remote_port final : public Port {
public:
    using Status = oz::com::service::rpc::Connection::Status;
    // Called at most once, from a task posted to the executor, never inside
    // the connection's own status report.
    using Status_handler = std::function<void(Remote_port*, Status)>;

    struct Service_registration {
        Service service;
        std::unique_ptr<Port_registration> registration;

        friend bool operator==(const Service_registration& a, const Service_registration& b)
        {
            return a.service == b.service;
        }
    };

    // What the process holds at the server is counted in `account`.
    Remote_port(Server& server, std::shared_ptr<oz::com::service::rpc::Connection> connection,
                std::unique_ptr<oz::com::bridge::ipc::Endpoint_allocation> allocation,
                std::shared_ptr<oz::com::Task_executor> task_executor, Status_handler status_handler,
                std::unique_ptr<Registry_shares::Account> account,
                std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Remote_port() override;

    Remote_port(const Remote_port&) = delete;
    Remote_port& operator=(const Remote_port&) = delete;

    void start();
    // Withdraws everything the process holds at the server and stops the
    // connection. May be called more than once.
    void stop();

    // Port
    void create_service_proxy(const oz::com::service::net::Endpoint& provider, const Service& service) override;
    void unregister_service(const Service& service) override;
    const oz::com::service::net::Endpoint& get_bridge_ipc_endpoint_address() const override;
    bool end_if_gone() override;

private:
    using Deserializer = oz::com::service::rpc::Deserializer;

    void on_status(Status status);
    // Closes the connection to make room for another user's process.
    void give_way();
    // Logs a refusal past a share, once per process.
    void tell_refusal(Registry_shares::Kind kind);
    void on_connect(Deserializer& in);
    void on_register_service(Deserializer& in);
    void on_unregister_service(Deserializer& in);
    void on_request_service_proxy(Deserializer& in);
    void on_subscribe_find_notification(Deserializer& in);

    std::shared_ptr<oz::com::Task_executor> m_task_executor;
    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    Server& m_server;
    std::shared_ptr<oz::com::service::rpc::Connection> m_connection;
    std::unique_ptr<oz::com::bridge::ipc::Endpoint_allocation> m_allocation;
    oz::com::service::net::Endpoint m_endpoint;
    Status_handler m_status_handler;
    std::vector<Service_registration> m_registrations;
    std::unique_ptr<Registry_shares::Account> m_account;
    // A duplicate registration was logged: the next ones are refused
    // quietly. Refusals past a share are told once per process (the
    // account's).
    bool m_told_duplicate{false};
    bool m_subscribed{false};
};

} // namespace oz::com::registry
