#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "nx/com/future.h"
#include "nx/com/log/logger.h"
#include "nx/com/optional.h"
#include "nx/com/shared_owner.h"
#include "oz/com/runtime/component.h"
#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/net/endpoint.h"

namespace asio {
class io_context;
} // namespace asio

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::connector {
class Component;
} // namespace oz::com::connector

namespace oz::com::registry {
class Component;
} // namespace oz::com::registry

namespace oz::com::service::rpc {
class Component;
class Connection_factory;
} // namespace oz::com::service::rpc

namespace oz::com::runtime {

class Task_executor_asio;
class Thread_pool_factory_impl;

// Makes the registry client for the daemon at the endpoint.
using Proxy_component_factory = std::function<std::unique_ptr<oz::com::registry::Component>(
    oz::com::service::net::Endpoint, std::shared_ptr<oz::com::service::rpc::Connection_factory>,
    std::shared_ptr<oz::com::service::logging::Logger>)>;

// The registry client factory a root starts with.
Proxy_component_factory default_proxy_component_factory();

// The process runtime root. Its event loop runs on one worker thread; the
// connector and everything below it reach that thread only through the task
// executor the root hands them.
class Component_impl final : public Component, public std::enable_shared_from_this<Component_impl> {
public:
    // Builds the loop, the payload buffer manager and both thread pools; the
    // pool threads run from here on. In daemon mode without an endpoint the
    // daemon is looked up in the environment.
    Component_impl(nx::com::Shared_owner<nx::com::log::Logger> logger, bool stub_mode,
                   nx::com::optional<oz::com::service::net::Endpoint> endpoint);
    // A root released while still started ends its loop itself.
    ~Component_impl() override;

    Component_impl(const Component_impl&) = delete;
    Component_impl& operator=(const Component_impl&) = delete;

    // Throws oz::com::Illegal_state_exception when called a second time.
    nx::com::Future<void> start() override;
    // Throws std::system_error when the worker is not running (never started,
    // or stopped before); the root is then unchanged.
    nx::com::Future<void> stop() override;

    // Throw oz::com::Illegal_state_exception before start: there is no
    // connector yet.
    std::shared_ptr<oz::com::connector::Service_finder> get_service_finder() override;
    std::shared_ptr<oz::com::connector::Client_dispatcher_factory> get_client_dispatcher_factory() override;
    std::shared_ptr<oz::com::connector::Service_dispatcher_factory> get_service_dispatcher_factory() override;

    std::shared_ptr<Thread_pool_factory> get_thread_pool_factory() override;
    std::shared_ptr<oz::com::Payload_buffer_manager> get_payload_buffer_manager() override;

    // Takes effect at the next start in daemon mode.
    void set_proxy_component_factory(Proxy_component_factory factory) noexcept;
    // Queued on the event loop like a task of the task executor.
    void post_task(std::move_only_function<void()> task);

    // Unset in stub mode.
    const oz::com::service::net::Endpoint& get_daemon_endpoint() const noexcept { return daemon_endpoint; }

private:
    oz::com::connector::Component& started_connector() const;
    std::unique_ptr<oz::com::registry::Component> create_registry_component();
    // Daemon mode: the socket layer, the RPC layer and the registry client.
    std::unique_ptr<oz::com::registry::Component> create_daemon_registry_component();
    // Daemon mode: the inter-process path and the registry client's start,
    // on the worker thread.
    void post_daemon_start(std::shared_ptr<nx::com::Promise<void>> start_promise,
                           std::shared_ptr<oz::com::Task_executor> executor);
    void post_async_stop();

    std::shared_ptr<oz::com::service::logging::Logger> logger;
    bool stub_mode;
    oz::com::service::net::Endpoint daemon_endpoint;
    std::shared_ptr<nx::com::Promise<void>> stop_promise;
    std::shared_ptr<asio::io_context> event_loop;
    // What the connector and everything below post through; closed when
    // the loop ends.
    std::shared_ptr<Task_executor_asio> loop_executor;
    std::unique_ptr<oz::com::registry::Component> registry_component;
    // Daemon mode: the RPC layer between building the registry client and
    // the asynchronous start, which takes it over.
    std::shared_ptr<oz::com::service::rpc::Component> pending_rpc;
    std::shared_ptr<oz::com::connector::Component> connector;
    std::shared_ptr<oz::com::Payload_buffer_manager> payload_buffer_manager;
    std::shared_ptr<Thread_pool_factory_impl> thread_pool_factory;
    Proxy_component_factory proxy_component_factory;
    std::thread worker;
    // Set once the worker has been launched; a root starts only once.
    bool start_called{false};
};

} // namespace oz::com::runtime
