#include "oz/com/runtime/component_singleton.h"

#include <utility>

#include "daemon_endpoint.h"
#include "nx/com/optional.h"
#include "oz/com/exceptions.h"
#include "oz/com/log/context.h"
#include "oz/com/runtime/component.h"
#include "oz/com/runtime/create_component.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/net/endpoint.h"
#include "stop_and_wait.h"
#include "worker_thread.h"

namespace oz::com::runtime {

namespace {

// Both are made on first use and never destroyed: the application's threads
// still reach the root through them while exit() runs, and a root held by
// startup() is not torn down under them (the process's end stops it).

// Names the process's root without keeping it alive.
std::weak_ptr<Component>& process_instance()
{
    static auto* const instance = new std::weak_ptr<Component>;
    return *instance;
}

// The root that startup() made or shared, until shutdown().
std::shared_ptr<Component>& startup_holder()
{
    static auto* const holder = new std::shared_ptr<Component>;
    return *holder;
}

std::shared_ptr<Component> live_root()
{
    std::shared_ptr<Component> root = process_instance().lock();
    if (!root) {
        throw oz::com::Illegal_state_exception(
            "Component_singleton: no runtime is held; create a Component_singleton or call startup first");
    }
    return root;
}

} // namespace

Component_singleton::Component_singleton(bool stub_mode, const std::string& endpoint)
    : component(get_or_create_instance(stub_mode, endpoint))
{}

Component_singleton::Component_singleton(const std::string& daemon_path, bool abstract_socket)
    : component(get_or_create_instance(false, endpoint_text_for_socket_path(daemon_path, abstract_socket)))
{}

Component_singleton::Component_singleton(const std::shared_ptr<Component>& root) : component(root)
{
    process_instance() = component;
}

Component_singleton::~Component_singleton()
{
    if (!component) {
        return;
    }
    try {
        stop_and_wait(*component, stop_time_limit);
    } catch (...) {
        // Another holder stopped the root already, or this holder goes away on
        // the root's own worker thread; either way there is nothing to wait for.
    }
    component.reset();
}

void Component_singleton::startup(bool stub_mode, const std::string& endpoint)
{
    std::shared_ptr<Component> previous = std::exchange(startup_holder(), get_or_create_instance(stub_mode, endpoint));
}

void Component_singleton::shutdown()
{
    if (!startup_holder()) {
        return;
    }
    if (is_worker_thread_of(startup_holder().get())) {
        throw oz::com::Illegal_state_exception(
            "Component_singleton::shutdown: called on the runtime's own worker thread, the stop would never complete");
    }
    // Let go of the root even when its stop fails: it cannot be stopped twice.
    const std::shared_ptr<Component> root = std::exchange(startup_holder(), nullptr);
    stop_and_wait(*root, stop_time_limit);
}

Component* Component_singleton::get() { return live_root().get(); }

std::shared_ptr<oz::com::connector::Service_finder> Component_singleton::get_service_finder()
{
    return get()->get_service_finder();
}

std::shared_ptr<oz::com::connector::Client_dispatcher_factory> Component_singleton::get_client_dispatcher_factory()
{
    return get()->get_client_dispatcher_factory();
}

std::shared_ptr<oz::com::connector::Service_dispatcher_factory> Component_singleton::get_service_dispatcher_factory()
{
    return get()->get_service_dispatcher_factory();
}

std::shared_ptr<Thread_pool_factory> Component_singleton::get_thread_pool_factory()
{
    return get()->get_thread_pool_factory();
}

std::shared_ptr<oz::com::Payload_buffer_manager> Component_singleton::get_payload_buffer_manager()
{
    return get()->get_payload_buffer_manager();
}

std::shared_ptr<Component> Component_singleton::get_or_create_instance(bool stub_mode, const std::string& endpoint)
{
    if (std::shared_ptr<Component> existing = process_instance().lock()) {
        return existing;
    }
    // Worked out in stub mode too, where the root ignores it; a text that does
    // not parse shows only when the registry client connects.
    const auto daemon_endpoint = oz::com::service::net::Endpoint::from_string(singleton_endpoint_text(endpoint));
    auto logger = oz::com::service::logging::create_logger_adapter_dlt(oz::com::log::Context::runtime().c_str(),
                                                                       "NX Adaptive AUTOSAR com runtime");
    std::shared_ptr<Component> root = create_component(
        std::move(logger), stub_mode, nx::com::optional<oz::com::service::net::Endpoint>(daemon_endpoint));
    process_instance() = root;
    {
        // A start that is late or failed is reported by the root itself when
        // this future goes.
        nx::com::Future<void> started = root->start();
        started.wait_until(std::chrono::steady_clock::now() + start_time_limit);
    }
    return root;
}

} // namespace oz::com::runtime
