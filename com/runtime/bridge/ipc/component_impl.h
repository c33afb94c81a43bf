#pragma once

#include <cstddef>
#include <memory>

#include "../../core/slot_table.h"
#include "../../core/thread_affinity_check.h"
#include "oz/com/bridge/ipc/component.h"
#include "oz/com/final_action.h"
#include "oz/com/service/net/endpoint.h"

namespace oz::com::service::rpc {
class Acceptor;
class Connection;
} // namespace oz::com::service::rpc

namespace oz::com::bridge::ipc {

class Provided_service_connection;
class Required_service_connection;

// Not thread-safe: start, create_service_proxy, the accept handler and the
// posted connection stops all run on the runtime's worker thread.
class Component_impl final : public Component {
public:
    Component_impl(std::shared_ptr<oz::com::service::rpc::Acceptor_factory> acceptor_factory,
                   std::shared_ptr<oz::com::service::rpc::Connection_factory> connection_factory,
                   std::weak_ptr<oz::com::connector::Service_finder> service_finder,
                   std::weak_ptr<oz::com::connector::Service_dispatcher_factory> service_dispatcher_factory,
                   std::weak_ptr<oz::com::connector::Client_dispatcher_factory> client_dispatcher_factory,
                   std::shared_ptr<oz::com::service::logging::Logger> logger,
                   std::shared_ptr<oz::com::Task_executor> task_executor);
    ~Component_impl() override;

    void start(const oz::com::service::net::Endpoint& endpoint) override;
    nx::com::Future<void> stop() override;
    void create_service_proxy(const oz::com::service::net::Endpoint& provider,
                              const nx::com::runtime::Service_id& service_id,
                              const nx::com::runtime::Instance_id& instance_id, std::uint16_t registration_id) override;

    void stop_provided_service_connection(std::size_t index, std::shared_ptr<oz::com::Final_action> action);
    void stop_required_service_connection(std::size_t index, std::shared_ptr<oz::com::Final_action> action);

private:
    void accept(std::shared_ptr<oz::com::service::rpc::Connection>&& connection);

    // One connection per provider endpoint, shared by all services found there.
    struct Required_link {
        oz::com::service::net::Endpoint provider;
        std::unique_ptr<Required_service_connection> connection;
    };

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::shared_ptr<oz::com::service::rpc::Acceptor_factory> m_acceptor_factory;
    std::shared_ptr<oz::com::service::rpc::Connection_factory> m_connection_factory;
    std::weak_ptr<oz::com::connector::Service_finder> m_service_finder;
    std::weak_ptr<oz::com::connector::Service_dispatcher_factory> m_service_dispatcher_factory;
    std::weak_ptr<oz::com::connector::Client_dispatcher_factory> m_client_dispatcher_factory;
    std::shared_ptr<oz::com::service::rpc::Acceptor> m_acceptor;
    std::shared_ptr<oz::com::Task_executor> m_task_executor;
    oz::com::Slot_table<Provided_service_connection> m_provided_connections;
    oz::com::Slot_table<Required_link> m_required_connections;
    std::shared_ptr<nx::com::Promise<void>> m_stop_promise;
    std::shared_ptr<oz::com::Final_action> m_final_action;
    // Posted stops check it: the component may be gone before they run.
    std::shared_ptr<Component_impl*> m_anchor;
    // Debug builds stop a call that comes from any thread but the worker thread.
    [[no_unique_address]] oz::com::Thread_affinity_check m_thread_check;
};

} // namespace oz::com::bridge::ipc
