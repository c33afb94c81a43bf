// Daemon mode: the root reaches the communication daemon's registry over the
// socket and RPC layers and opens the process's inter-process path once the
// daemon has answered.

#include <exception>
#include <functional>
#include <utility>

#include "component_impl.h"
#include "oz/com/bridge/ipc/component.h"
#include "oz/com/connector/component.h"
#include "oz/com/registry/component.h"
#include "oz/com/registry/proxy_component.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/rpc/component.h"
#include "oz/com/task_executor.h"
#include "runtime_incidents.h"

namespace oz::com::runtime {

Proxy_component_factory default_proxy_component_factory()
{
    return [](oz::com::service::net::Endpoint endpoint,
              std::shared_ptr<oz::com::service::rpc::Connection_factory> connection_factory,
              std::shared_ptr<oz::com::service::logging::Logger> logger) {
        return oz::com::registry::create_proxy_component(std::move(endpoint), std::move(connection_factory),
                                                         logger->clone(log_contexts::registry));
    };
}

std::unique_ptr<oz::com::registry::Component> Component_impl::create_daemon_registry_component()
{
    std::shared_ptr<oz::com::service::net::Component> net = oz::com::service::net::create_component(
        event_loop, nullptr, payload_buffer_manager, logger->clone(log_contexts::net));
    // Sends made on application threads are carried onto the worker thread by
    // the RPC layer, so one frame's header and payload never interleave with
    // another frame.
    std::shared_ptr<oz::com::service::rpc::Component> rpc = oz::com::service::rpc::create_component(
        net->get_socket_factory(), logger->clone(log_contexts::rpc), payload_buffer_manager, event_loop);
    if (!proxy_component_factory) {
        throw std::bad_function_call();
    }
    std::unique_ptr<oz::com::registry::Component> component =
        proxy_component_factory(daemon_endpoint, rpc->get_connection_factory(), logger->clone(log_contexts::registry));
    pending_rpc = std::move(rpc);
    return component;
}

void Component_impl::post_daemon_start(std::shared_ptr<nx::com::Promise<void>> start_promise,
                                       std::shared_ptr<oz::com::Task_executor> executor)
{
    auto rpc = std::move(pending_rpc);
    post_task([this, start_promise = std::move(start_promise), rpc = std::move(rpc),
               executor = std::move(executor)]() mutable {
        try {
            std::unique_ptr<oz::com::bridge::ipc::Component> ipc = oz::com::bridge::ipc::create_component(
                rpc->get_acceptor_factory(), rpc->get_connection_factory(), connector->get_service_finder(),
                connector->get_service_dispatcher_factory(), connector->get_client_dispatcher_factory(),
                logger->clone(log_contexts::ipc), executor);
            registry_component->start(std::move(ipc)).then([start_promise](nx::com::Future<void>&& result) {
                try {
                    result.get();
                    start_promise->set_value();
                } catch (...) {
                    start_promise->set_exception(std::current_exception());
                }
            });
        } catch (...) {
            // Nothing on the worker thread catches; a failed start belongs to
            // whoever waits for the start future.
            start_promise->set_exception(std::current_exception());
        }
    });
}

} // namespace oz::com::runtime
