#include "oz/com/cpp_binding/proxy/client_port.h"

#include <exception>
#include <future>
#include <string>
#include <utility>

#include "nx/com/future.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/cpp_binding/logger.h"
#include "oz/com/cpp_binding/proxy/event_ptr_base.h"
#include "oz/com/exceptions.h"
#include "oz/com/log/trace_records.h"
#include "oz/com/runtime/component_singleton.h"
#include "worker_thread_check.h"

namespace oz::com::cpp_binding::proxy {

namespace {

constexpr std::uint8_t level_fatal = 1;
constexpr std::uint8_t level_error = 2;
constexpr std::uint8_t level_debug = 5;

std::uint8_t to_byte(Client_port::Service_state state) { return static_cast<std::uint8_t>(state); }

std::string describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

[[noreturn]] void fail_destruction(const std::string& reason) noexcept
{
    oz::com::cpp_binding::logger().log("Client_port::~Client_port: " + reason, level_fatal);
    std::terminate();
}

} // namespace

Client_port::Client_port(const nx::com::runtime::Service_handle& handle,
                         const oz::com::connector::Service_interface_description& description)
    : m_service_state(to_byte(Service_state::not_offered)),
      m_serialization_type(nx::com::runtime::serialization_type_invalid), m_events(description.event_id_bound, nullptr),
      m_service_handle(handle)
{
    if (on_runtime_worker_thread()) {
        throw oz::com::Illegal_state_exception(
            "Client_port::Client_port: called on the runtime's worker thread, where the start of its dispatcher "
            "could never complete");
    }
    m_service_dispatcher =
        oz::com::runtime::Component_singleton::get_service_dispatcher_factory()->create_service_dispatcher(
            *this, m_service_handle, {nx::com::runtime::serialization_type_default}, description);
    try {
        m_service_dispatcher->start().get();
    } catch (...) {
        // The dispatcher knows this object; make sure it is quiet before the
        // failure leaves and the object is gone.
        try {
            m_service_dispatcher->stop().get();
        } catch (...) {
            // The start's failure is the one to report.
        }
        throw;
    }
}

Client_port::~Client_port()
{
    if (!m_service_dispatcher) {
        return;
    }
    if (on_runtime_worker_thread()) {
        fail_destruction("released on the runtime's worker thread, where the stop of its dispatcher could never "
                         "complete");
    }
    try {
        // Ends once the worker has run the stop, or refused it: a runtime
        // that has ended runs nothing more.
        m_service_dispatcher->stop().get();
    } catch (const std::future_error& error) {
        if (error.code() != std::future_errc::broken_promise) {
            fail_destruction("stopping the dispatcher failed: " + std::string(error.what()));
        }
        // The stop was dropped unrun: the runtime's loop has ended, and no
        // task of the dispatcher runs any more to report to this port.
        oz::com::cpp_binding::logger().log(
            "Client_port::~Client_port: the runtime had ended; the dispatcher was not stopped", level_error);
    } catch (...) {
        fail_destruction("stopping the dispatcher failed: " + describe(std::current_exception()));
    }
    m_service_dispatcher.reset();
}

template <typename Report>
void Client_port::deliver(Event_ptr_base& entry, Report&& report) noexcept
{
    // A proxy event that throws must neither end the worker thread nor keep
    // its guard waiting for the done call.
    std::function<void()> done;
    try {
        auto locked = entry.lock();
        done = std::move(locked.second);
        if (locked.first) {
            report(*locked.first);
        }
    } catch (...) {
        oz::com::cpp_binding::logger().log("Client_port::deliver: a proxy event failed on a report: " +
                                               describe(std::current_exception()),
                                           level_error);
    }
    if (done) {
        try {
            done();
        } catch (...) {
            oz::com::cpp_binding::logger().log("Client_port::deliver: releasing a proxy event failed: " +
                                                   describe(std::current_exception()),
                                               level_error);
        }
    }
}

void Client_port::service_state_changed(Service_state state, std::uint32_t serialization_type)
{
    // Connected and disconnected say nothing about whether calls may be made.
    if (state != Service_state::offered && state != Service_state::not_offered) {
        return;
    }
    oz::com::cpp_binding::logger().log_incident(
        level_debug,
        oz::com::log::record::Service_state_changed{m_service_handle->get_service_id(),
                                                    m_service_handle->get_instance_id(), serialization_type});
    Service_state new_state = Service_state::not_offered;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (serialization_type == m_serialization_type.load(std::memory_order_relaxed)) {
            return;
        }
        m_serialization_type.store(serialization_type, std::memory_order_release);
        // A usable serialization type is what makes calls possible, whatever
        // the reported state.
        new_state = serialization_type == nx::com::runtime::serialization_type_invalid ? Service_state::not_offered
                                                                                       : Service_state::offered;
        m_service_state.store(to_byte(new_state), std::memory_order_release);
        m_idle = false;
        m_notifying_thread = std::this_thread::get_id();
    }
    // Registrations wait for the walk to end, so the table holds still
    // without the lock.
    for (Event_ptr_base* entry : m_events) {
        if (entry != nullptr) {
            deliver(*entry, [new_state](Required_event_base& event) { event.service_state_changed(new_state); });
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_idle = true;
        m_notifying_thread = std::thread::id{};
    }
    m_idle_cv.notify_all();
}

void Client_port::event_state_changed(std::uint16_t event_id, nx::com::runtime::Event_state state)
{
    Event_ptr_base* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (event_id < m_events.size()) {
            entry = m_events[event_id];
        }
    }
    if (entry != nullptr) {
        deliver(*entry, [state](Required_event_base& event) { event.event_state_changed(state); });
    }
}

void Client_port::event_updated(std::uint16_t event_id, nx::com::runtime::Serialized_payload payload,
                                bool /*requested*/)
{
    // The dispatcher does not check the ids of samples; this table does.
    Event_ptr_base* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (event_id < m_events.size()) {
            entry = m_events[event_id];
        }
    }
    if (entry != nullptr) {
        deliver(*entry, [&payload](Required_event_base& event) { event.event_updated(std::move(payload)); });
    }
}

void Client_port::set_event_entry(std::uint16_t event_id, Event_ptr_base* event)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (event_id >= m_events.size()) {
        return;
    }
    // An event that changes its entry from inside a service state walk runs
    // on the walking thread; waiting there would wait for itself.
    if (m_notifying_thread != std::this_thread::get_id()) {
        m_idle_cv.wait(lock, [this] { return m_idle; });
    }
    m_events[event_id] = event;
}

void Client_port::register_event(std::uint16_t event_id, Event_ptr_base* event) { set_event_entry(event_id, event); }

void Client_port::unregister_event(std::uint16_t event_id) { set_event_entry(event_id, nullptr); }

void Client_port::subscribe_event(std::uint16_t event_id, bool update_on_subscription)
{
    m_service_dispatcher->subscribe_event(event_id, update_on_subscription);
}

void Client_port::unsubscribe_event(std::uint16_t event_id) { m_service_dispatcher->unsubscribe_event(event_id); }

} // namespace oz::com::cpp_binding::proxy
