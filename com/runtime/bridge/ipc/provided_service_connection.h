#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../core/slot_table.h"
#include "nx/com/future.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_finder.h"
#include "nx/com/runtime/service_handle.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/final_action.h"
#include "oz/com/identity.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com::connector {
class Service_finder;
class Service_dispatcher_factory;
} // namespace oz::com::connector

namespace oz::com::service::rpc {
class Connection;
} // namespace oz::com::service::rpc

namespace oz::com::bridge::ipc {

class Pending_call_budget;
class Provided_service;

// Method calls that one consumer connection may have waiting for replies at
// once, over all its services. Far above what a well-behaved consumer keeps
// in flight; beyond it new calls are refused at once instead of growing the
// pending tables without end.
inline constexpr std::size_t pending_call_limit = 4096;

// The provider's end of one accepted inter-process connection: finds the
// instances the consumer asks for and keeps one Provided_service per found
// instance, indexed by the provided handle.
class Provided_service_connection {
public:
    Provided_service_connection(std::weak_ptr<oz::com::connector::Service_dispatcher_factory> dispatcher_factory,
                                std::weak_ptr<oz::com::connector::Service_finder> service_finder,
                                std::shared_ptr<oz::com::service::rpc::Connection> connection,
                                std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Provided_service_connection();
    Provided_service_connection(const Provided_service_connection&) = delete;
    Provided_service_connection& operator=(const Provided_service_connection&) = delete;

    void set_disconnect_handler(std::function<void()> handler);
    void start();
    // Called once; completes when every service's dispatcher has stopped.
    nx::com::Future<void> stop();

    oz::com::Identity remote_identity() const;
    oz::com::service::rpc::Connection& rpc() { return *m_connection; }
    // For senders on other threads, which may outlive this object.
    const std::shared_ptr<oz::com::service::rpc::Connection>& rpc_connection() const { return m_connection; }
    const std::shared_ptr<Pending_call_budget>& call_budget() const { return m_call_budget; }

    void create_service(std::uint16_t required_handle, const nx::com::runtime::Service_id& service_id,
                        const nx::com::runtime::Instance_id& instance_id, std::uint16_t registration_id,
                        std::vector<std::uint32_t> event_serialization_types);
    Provided_service* get_service(std::uint16_t provided_handle);
    void stop_service(std::uint16_t provided_handle);
    void stop_all_services();

    // Services held and finds still waiting (bounded by
    // limits::services_per_connection).
    std::size_t held() const { return m_service_count + m_finds_waiting; }

private:
    struct Request {
        std::uint16_t required_handle;
        std::string service_id;
        std::string instance_id;
        std::vector<std::uint32_t> event_serialization_types;
    };

    bool found(const Request& request, const std::vector<nx::com::runtime::Service_handle>& handles);
    // Refuses a connect past the bound: the consumer hears disconnect for
    // its handle, as if the instance had gone, and the first refusal of the
    // connection is logged.
    void refuse(std::uint16_t required_handle);
    void set_waiting(std::uint16_t required_handle, bool waiting);
    void register_handlers();
    // The peer sent a handle it was never given: it is faulty or hostile, so
    // the connection is ended the way a failed status ends it.
    void drop_connection();

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::weak_ptr<oz::com::connector::Service_finder> m_service_finder;
    std::weak_ptr<oz::com::connector::Service_dispatcher_factory> m_dispatcher_factory;
    oz::com::Slot_table<Provided_service> m_services;
    std::shared_ptr<oz::com::service::rpc::Connection> m_connection;
    std::shared_ptr<Pending_call_budget> m_call_budget;
    std::vector<std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>> m_find_subscriptions;
    // Per required handle: its find has found nothing yet.
    std::vector<bool> m_waiting;
    std::size_t m_finds_waiting{0};
    std::size_t m_service_count{0};
    bool m_told_limit{false};
    std::function<void()> m_disconnect_handler;
    std::shared_ptr<nx::com::Promise<void>> m_stop_promise;
    std::shared_ptr<oz::com::Final_action> m_final_action;
    bool m_dropped{false};
    bool m_stopped{false};
    // Find callbacks check it: the finder may still call after this is gone.
    std::shared_ptr<Provided_service_connection*> m_anchor;
};

} // namespace oz::com::bridge::ipc
