#include "component_impl.h"

#include <utility>

#include <asio/io_context.hpp>

#include "daemon_endpoint.h"
#include "oz/com/connector/component.h"
#include "oz/com/exceptions.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/registry/component.h"
#include "oz/com/runtime/create_component.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "runtime_incidents.h"
#include "oz/com/runtime/task_executor_asio.h"
#include "thread_pool_factory_impl.h"

namespace oz::com::runtime {

Component_impl::Component_impl(nx::com::Shared_owner<nx::com::log::Logger> logger_target, bool stub,
                               nx::com::optional<oz::com::service::net::Endpoint> endpoint)
    : logger(oz::com::service::logging::create_logger_adapter_nx_com(std::move(logger_target), log_contexts::runtime)),
      stub_mode(stub), stop_promise(std::make_shared<nx::com::Promise<void>>()),
      event_loop(std::make_shared<asio::io_context>()),
      payload_buffer_manager(std::make_shared<oz::com::Payload_buffer_manager>()),
      thread_pool_factory(
          std::make_shared<Thread_pool_factory_impl>(thread_pool_size(std::thread::hardware_concurrency()))),
      proxy_component_factory(default_proxy_component_factory())
{
    if (stub_mode) {
        return;
    }
    daemon_endpoint = endpoint.has_value()
        ? *endpoint
        : oz::com::service::net::Endpoint::from_string(daemon_endpoint_text_from_environment());
}

Component_impl::~Component_impl()
{
    if (!worker.joinable()) {
        return;
    }
    // Started and never stopped. Rather than let std::thread end the process,
    // end the loop here; tasks still queued are dropped with it, later ones
    // refused.
    if (loop_executor) {
        loop_executor->close();
    }
    event_loop->stop();
    if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();
    } else {
        // Ends once the handler the worker runs now returns: worker
        // handlers never wait.
        worker.join();
    }
}

oz::com::connector::Component& Component_impl::started_connector() const
{
    if (!connector) {
        throw oz::com::Illegal_state_exception("Component_impl: not started, there is no service connector yet");
    }
    return *connector;
}

std::shared_ptr<oz::com::connector::Service_finder> Component_impl::get_service_finder()
{
    return started_connector().get_service_finder();
}

std::shared_ptr<oz::com::connector::Client_dispatcher_factory> Component_impl::get_client_dispatcher_factory()
{
    return started_connector().get_client_dispatcher_factory();
}

std::shared_ptr<oz::com::connector::Service_dispatcher_factory> Component_impl::get_service_dispatcher_factory()
{
    return started_connector().get_service_dispatcher_factory();
}

std::shared_ptr<Thread_pool_factory> Component_impl::get_thread_pool_factory() { return thread_pool_factory; }

std::shared_ptr<oz::com::Payload_buffer_manager> Component_impl::get_payload_buffer_manager()
{
    return payload_buffer_manager;
}

void Component_impl::set_proxy_component_factory(Proxy_component_factory factory) noexcept
{
    proxy_component_factory = std::move(factory);
}

void Component_impl::post_task(std::move_only_function<void()> task)
{
    post_to_event_loop(*event_loop, std::move(task));
}

std::shared_ptr<Component> create_component(nx::com::Shared_owner<nx::com::log::Logger> logger, bool stub_mode,
                                            nx::com::optional<oz::com::service::net::Endpoint> daemon_endpoint)
{
    return std::make_shared<Component_impl>(std::move(logger), stub_mode, std::move(daemon_endpoint));
}

} // namespace oz::com::runtime
