#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nx/com/runtime/client.h"
#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/payload.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/connector/client.h"
#include "oz/com/connector/service_interface_description.h"

namespace oz::com::connector {
class Service_dispatcher;
} // namespace oz::com::connector

namespace oz::com::cpp_binding::proxy {

class Event_ptr_base;

// The one consumer of a service instance that all required ports of that
// instance in the process share: owns the service dispatcher, keeps the
// instance's service state and routes the dispatcher's reports to the proxy
// events registered per event id.
//
// Made by the client port factory. Its construction waits for the dispatcher's
// start and its destruction for the stop, both of which run on the runtime's
// worker thread, so neither may happen there.
class Client_port : public oz::com::connector::Client {
public:
    using Service_state = nx::com::runtime::Client::Service_state;

    // Creates and starts the dispatcher; throws what the start fails with.
    // Throws oz::com::Illegal_state_exception on the runtime's worker thread.
    Client_port(const nx::com::runtime::Service_handle& handle,
                const oz::com::connector::Service_interface_description& description);
    // Stops the dispatcher and waits for the stop; a failed stop ends the
    // process.
    ~Client_port() override;

    Client_port(const Client_port&) = delete;
    Client_port& operator=(const Client_port&) = delete;

    // Reports of the dispatcher, on the runtime's worker thread.
    void service_state_changed(Service_state state, std::uint32_t serialization_type) override;
    void event_state_changed(std::uint16_t event_id, nx::com::runtime::Event_state state) override;
    void event_updated(std::uint16_t event_id, nx::com::runtime::Serialized_payload payload, bool requested) override;

    // Sets or clears the entry of an event id; waits while a service state
    // report is being handed to the events. Ids beyond the interface's events
    // change nothing. The port does not own the guard.
    virtual void register_event(std::uint16_t event_id, Event_ptr_base* event);
    virtual void unregister_event(std::uint16_t event_id);

    // Subscribe and unsubscribe at the provider; exceptions of the dispatcher
    // pass through.
    virtual void subscribe_event(std::uint16_t event_id, bool update_on_subscription);
    virtual void unsubscribe_event(std::uint16_t event_id);

    // 2 (offered) while the instance is offered with a usable serialization
    // type, else 3. Read without a lock.
    Service_state get_service_state() const noexcept
    {
        return static_cast<Service_state>(m_service_state.load(std::memory_order_acquire));
    }
    // The last one the dispatcher reported; 0xFFFFFFFF for none.
    std::uint32_t get_serialization_type() const noexcept
    {
        return m_serialization_type.load(std::memory_order_acquire);
    }
    const nx::com::runtime::Service_handle& get_service_handle() const noexcept { return m_service_handle; }
    oz::com::connector::Service_dispatcher& get_service_dispatcher() const noexcept { return *m_service_dispatcher; }

private:
    void set_event_entry(std::uint16_t event_id, Event_ptr_base* event);
    // Runs one report on the event of an entry, if it still lives.
    template <typename Report>
    void deliver(Event_ptr_base& entry, Report&& report) noexcept;

    std::mutex m_mutex;
    std::condition_variable m_idle_cv;
    bool m_idle{true};
    // The thread walking the table while m_idle is false. An event that goes
    // away during the walk unregisters on that thread and must not wait for it.
    std::thread::id m_notifying_thread;
    std::atomic<std::uint8_t> m_service_state;
    std::atomic<std::uint32_t> m_serialization_type;
    std::vector<Event_ptr_base*> m_events;
    nx::com::runtime::Service_handle m_service_handle;
    std::shared_ptr<oz::com::connector::Service_dispatcher> m_service_dispatcher;
};

} // namespace oz::com::cpp_binding::proxy
