#include "oz/com/cpp_binding/skeleton/service_port.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "nx/com/future.h"
#include "oz/com/connector/client_dispatcher.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/cpp_binding/logger.h"
#include "oz/com/cpp_binding/skeleton/provided_event_base.h"
#include "oz/com/exceptions.h"
#include "oz/com/final_action.h"
#include "oz/com/runtime/component_singleton.h"
#include "runtime_thread.h"

namespace oz::com::cpp_binding::skeleton {

namespace {

constexpr std::uint8_t level_error = 2;

Provided_event_base* event_at(const Service_port::Shared_context& context, std::uint16_t event_id)
{
    return event_id < context.events.size() ? context.events[event_id] : nullptr;
}

} // namespace

// Defined here so that its virtual table and type information exist once.
Provided_event_base::~Provided_event_base() = default;

Service_port::Service_port(Service_info info, oz::com::connector::Service_interface_description description)
    : m_service_id(std::move(info.service_id)), m_instance_id(std::move(info.instance_id)),
      m_shared_context(std::make_shared<Shared_context>())
{
    if (on_runtime_worker_thread()) {
        throw oz::com::Illegal_state_exception(
            "skeleton port of " + m_service_id.to_string() + " (" + m_instance_id.to_string() +
            ") created on the communication runtime's worker thread: its registration could never complete");
    }
    const auto factory = oz::com::runtime::Component_singleton::get_client_dispatcher_factory();
    m_client_dispatcher = factory->create_client_dispatcher(*this, m_service_id, m_instance_id,
                                                            std::vector<std::uint32_t>{0}, description);
    m_shared_context->events.resize(description.event_id_bound, nullptr);
    // A future without state throws std::future_error, a failed start its own
    // exception: either way no port exists. Ends once the worker has run the
    // start (this is not the worker, above), or refused it: a runtime that
    // has ended runs nothing more.
    m_client_dispatcher->start().get();
}

Service_port::~Service_port()
{
    if (!m_client_dispatcher || m_stop_requested) {
        return;
    }
    try {
        // Ends once the worker has run the stop, or refused it (the
        // runtime has ended). On the worker the port is handed over instead
        // (Pport).
        m_client_dispatcher->stop().get();
    } catch (const std::exception& e) {
        oz::com::cpp_binding::logger().log("Skeleton port of " + m_service_id.to_string() + " (" +
                                               m_instance_id.to_string() + ") failed to stop: " + e.what(),
                                           level_error);
    } catch (...) {
        oz::com::cpp_binding::logger().log("Skeleton port of " + m_service_id.to_string() + " (" +
                                               m_instance_id.to_string() + ") failed to stop",
                                           level_error);
    }
}

void Service_port::release_when_stopped(std::shared_ptr<Service_port> port)
{
    if (!port || !port->m_client_dispatcher || port->m_stop_requested) {
        return;
    }
    auto stopped = port->m_client_dispatcher->stop();
    port->m_stop_requested = true;
    // The continuation owns the port until the stop completed (or the event
    // loop was torn down with the stop unrun); dropping its future keeps it.
    stopped.then([port = std::move(port)](nx::com::Future<void>&&) mutable { port.reset(); });
}

oz::com::connector::Method_call_handler Service_port::get_method_call_handler()
{
    std::lock_guard<std::mutex> lock(m_shared_context->mutex);
    if (!m_shared_context->method_call_handler) {
        return {};
    }
    return *m_shared_context->method_call_handler;
}

oz::com::connector::Method_call_handler Service_port::get_any_thread_method_call_handler()
{
    return [context = std::weak_ptr<Shared_context>(m_shared_context)](
               std::uint16_t method_id, nx::com::runtime::Serialized_payload payload,
               oz::com::connector::Reply_handler&& reply) -> std::shared_ptr<nx::com::runtime::Method_call> {
        std::shared_ptr<const oz::com::connector::Method_call_handler> handler;
        if (const auto shared = context.lock()) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            handler = shared->method_call_handler;
        }
        if (!handler || !*handler) {
            // Like a stopped method dispatcher: the reply goes uncalled.
            oz::com::connector::Reply_handler dropped = std::move(reply);
            return {};
        }
        return (*handler)(method_id, std::move(payload), std::move(reply));
    };
}

nx::com::runtime::Event_state Service_port::event_subscription_changed(std::uint16_t,
                                                                       nx::com::runtime::Event_state state)
{
    return state;
}

std::vector<nx::com::runtime::Serialized_payload> Service_port::request_event_update(std::uint16_t event_id)
{
    auto& context = *m_shared_context;
    Provided_event_base* event = nullptr;
    {
        std::lock_guard<std::mutex> lock(context.mutex);
        event = event_at(context, event_id);
        if (event == nullptr) {
            return {};
        }
        context.requesting.push_back(std::this_thread::get_id());
    }
    const oz::com::Final_action done([&context] {
        std::lock_guard<std::mutex> lock(context.mutex);
        context.requesting.erase(
            std::find(context.requesting.begin(), context.requesting.end(), std::this_thread::get_id()));
        context.requests_done.notify_all();
    });
    // Without the lock: the event answers through the port.
    event->request_update();
    return {};
}

void Service_port::set_event_serialization_types(std::uint16_t event_id, const std::vector<std::uint32_t>& types)
{
    std::lock_guard<std::mutex> lock(m_shared_context->mutex);
    if (auto* event = event_at(*m_shared_context, event_id)) {
        event->set_serialization_types(types);
    }
}

void Service_port::set_method_call_handler(oz::com::connector::Method_call_handler handler)
{
    std::shared_ptr<const oz::com::connector::Method_call_handler> shared;
    if (handler) {
        shared = std::make_shared<const oz::com::connector::Method_call_handler>(std::move(handler));
    }
    std::lock_guard<std::mutex> lock(m_shared_context->mutex);
    // The replaced handler goes after the lock is released.
    std::swap(m_shared_context->method_call_handler, shared);
}

void Service_port::unset_method_call_handler() { set_method_call_handler(nullptr); }

void Service_port::set_consumer_end_notifier(std::function<void(const oz::com::connector::Caller&)> notifier)
{
    std::shared_ptr<const std::function<void(const oz::com::connector::Caller&)>> shared;
    if (notifier) {
        shared = std::make_shared<const std::function<void(const oz::com::connector::Caller&)>>(std::move(notifier));
    }
    std::lock_guard<std::mutex> lock(m_shared_context->mutex);
    std::swap(m_shared_context->consumer_end_notifier, shared);
}

void Service_port::consumer_disconnected(const oz::com::connector::Caller& caller)
{
    std::shared_ptr<const std::function<void(const oz::com::connector::Caller&)>> notifier;
    {
        std::lock_guard<std::mutex> lock(m_shared_context->mutex);
        notifier = m_shared_context->consumer_end_notifier;
    }
    if (notifier) {
        (*notifier)(caller);
    }
}

void Service_port::register_event(std::uint16_t event_id, Provided_event_base* event)
{
    auto& context = *m_shared_context;
    std::unique_lock<std::mutex> lock(context.mutex);
    // Ids come from generated code and the connector, both bounded by the
    // same description; one beyond it must not write past the table.
    if (event_id >= context.events.size()) {
        return;
    }
    if (context.events[event_id] != nullptr) {
        // An event that leaves from inside its own request must not wait for
        // itself.
        const auto self = std::this_thread::get_id();
        context.requests_done.wait(lock, [&] {
            return std::all_of(context.requesting.begin(), context.requesting.end(),
                               [&](const std::thread::id& id) { return id == self; });
        });
    }
    context.events[event_id] = event;
}

void Service_port::unregister_event(std::uint16_t event_id) { register_event(event_id, nullptr); }

void Service_port::reset_serialization_types()
{
    // Never destroyed: a port reset on another thread while exit() runs
    // still reads it.
    static const auto* const none_known = new std::vector<std::uint32_t>{0xFFFFFFFFu};
    std::lock_guard<std::mutex> lock(m_shared_context->mutex);
    for (auto* event : m_shared_context->events) {
        if (event != nullptr) {
            event->set_serialization_types(*none_known);
        }
    }
}

} // namespace oz::com::cpp_binding::skeleton
