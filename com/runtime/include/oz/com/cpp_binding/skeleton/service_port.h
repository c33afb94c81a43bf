#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/payload.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/connector/method_call_handler.h"
#include "oz/com/connector/service.h"
#include "oz/com/connector/service_interface_description.h"
#include "oz/com/cpp_binding/service_info.h"

namespace oz::com::connector {
class Client_dispatcher;
} // namespace oz::com::connector

namespace oz::com::cpp_binding::skeleton {

class Provided_event_base;

// The provider object behind a skeleton port, as the connector sees it. Owns
// the client dispatcher: its construction waits until the dispatcher has
// started, its destruction until it has stopped. Neither may happen on the
// runtime's worker thread, which has to do that work.
class Service_port : public oz::com::connector::Service {
public:
    struct Shared_context {
        std::mutex mutex;
        // Empty until a method dispatcher starts. Shared, so a call from
        // any thread takes it without copying the handler.
        std::shared_ptr<const oz::com::connector::Method_call_handler> method_call_handler;
        // Empty until a method dispatcher starts.
        std::shared_ptr<const std::function<void(const oz::com::connector::Caller&)>> consumer_end_notifier;
        // One entry per event id, null when no event is registered; not owned.
        std::vector<Provided_event_base*> events;
        // Threads inside an event's request_update, which runs without the
        // lock; an event is only taken out of the table once they are done.
        std::vector<std::thread::id> requesting;
        std::condition_variable requests_done;
    };

    // Throws oz::com::Illegal_state_exception on the runtime's worker thread,
    // and whatever the start of the dispatcher fails with.
    Service_port(Service_info info, oz::com::connector::Service_interface_description description);
    ~Service_port() override;

    Service_port(const Service_port&) = delete;
    Service_port& operator=(const Service_port&) = delete;

    oz::com::connector::Method_call_handler get_method_call_handler() override;
    // Looks up the current handler on every call, so a method dispatcher that
    // starts or stops later is seen.
    oz::com::connector::Method_call_handler get_any_thread_method_call_handler() override;
    nx::com::runtime::Event_state event_subscription_changed(std::uint16_t event_id,
                                                             nx::com::runtime::Event_state state) override;
    // Always empty: the event answers through Pport::update_requested_event.
    std::vector<nx::com::runtime::Serialized_payload> request_event_update(std::uint16_t event_id) override;
    void set_event_serialization_types(std::uint16_t event_id, const std::vector<std::uint32_t>& types) override;
    // Passed on to the method dispatcher, if one is started.
    void consumer_disconnected(const oz::com::connector::Caller& caller) override;

    void set_method_call_handler(oz::com::connector::Method_call_handler handler);
    void unset_method_call_handler();
    // Where consumer_disconnected goes; empty for nowhere.
    void set_consumer_end_notifier(std::function<void(const oz::com::connector::Caller&)> notifier);
    // Replacing or removing an entry waits while another thread is inside a
    // request for an event's update, as the event may be about to go.
    void register_event(std::uint16_t event_id, Provided_event_base* event);
    void unregister_event(std::uint16_t event_id);
    // Tells every registered event that no subscriber's type is known.
    void reset_serialization_types();

    oz::com::connector::Client_dispatcher& get_client_dispatcher() const noexcept { return *m_client_dispatcher; }

    // Releases `port` without blocking this thread: the last reference goes
    // once its dispatcher has stopped. For the runtime's worker thread, where
    // waiting for the stop would never end.
    static void release_when_stopped(std::shared_ptr<Service_port> port);

private:
    nx::com::runtime::Service_id m_service_id;
    nx::com::runtime::Instance_id m_instance_id;
    std::shared_ptr<Shared_context> m_shared_context;
    std::shared_ptr<oz::com::connector::Client_dispatcher> m_client_dispatcher;
    // Set once the dispatcher's stop was requested without waiting for it.
    bool m_stop_requested{false};
};

} // namespace oz::com::cpp_binding::skeleton
