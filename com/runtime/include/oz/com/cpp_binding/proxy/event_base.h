#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "nx/com/runtime/client.h"
#include "nx/com/runtime/event_state.h"
#include "oz/com/cpp_binding/proxy/required_event_base.h"
#include "oz/com/cpp_binding/proxy/subscription_state.h"
#include "oz/com/cpp_binding/service_info.h"

namespace oz::com::cpp_binding::proxy {

class Client_port;
class Event_subscriber;

// The runtime half of one event (or field notifier) of one service instance,
// shared by every proxy of that instance in the process. Keeps the
// subscribers, opens the subscription at the provider for the first one and
// closes it with the last one, subscribes again when the instance comes back,
// and tells the subscribers about state changes and new samples.
//
// The generated event derives from it, stores each sample it receives in
// event_updated and then calls notify_all_subscribers.
class Event_base : public Required_event_base {
public:
    Event_base(std::uint16_t event_id, Service_info info, std::shared_ptr<Client_port> port);
    // Clears the event's entry at the client port.
    ~Event_base() override;

    Event_base(const Event_base&) = delete;
    Event_base& operator=(const Event_base&) = delete;

    // The first subscriber opens the subscription at the provider;
    // `update_on_subscription` asks for the current value along with it.
    // The new subscriber is told the current state at once.
    void internal_subscribe(Event_subscriber* subscriber, bool update_on_subscription);
    // The last subscriber leaving closes the subscription. A subscriber that
    // is not registered is ignored.
    void internal_unsubscribe(Event_subscriber* subscriber);

    void service_state_changed(nx::com::runtime::Client::Service_state state) override;
    void event_state_changed(nx::com::runtime::Event_state state) override;

    // Tells every subscriber that a new sample has been stored.
    void notify_all_subscribers();

    std::uint16_t get_event_id() const noexcept { return m_event_id; }
    const Service_info& get_service_info() const noexcept { return m_info; }
    const std::shared_ptr<Client_port>& get_client_port() const noexcept { return m_client_port; }

private:
    // Stores the state and tells every subscriber when it changed. The caller
    // holds m_mutex.
    void check_and_notify_subscription_state(Subscription_state state);
    // The place of a call into the client port, taken under m_mutex when the
    // call is decided. The call is made without m_mutex once every earlier
    // one was, so the provider hears the changes in the order they were
    // decided, whichever threads decided them; the place is given up however
    // the caller leaves.
    class Port_turn;

    const std::uint16_t m_event_id;
    const Service_info m_info;
    std::mutex m_mutex;
    std::vector<Event_subscriber*> m_subscribers;
    Subscription_state m_subscription_state{Subscription_state::not_subscribed};
    nx::com::runtime::Event_state m_last_event_state{nx::com::runtime::Event_state::not_subscribed};
    nx::com::runtime::Client::Service_state m_service_state;
    // Guarded by m_mutex. The port calls only post, so a turn is never waited
    // for long.
    std::uint64_t m_next_port_turn{0};
    std::uint64_t m_port_turn{0};
    std::condition_variable m_port_turn_changed;
    const std::shared_ptr<Client_port> m_client_port;
};

} // namespace oz::com::cpp_binding::proxy
