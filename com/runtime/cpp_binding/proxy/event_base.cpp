/*
 * Keeps the subscription state of one event for its subscribers and turns it into calls on the
 * shared Client_port. The first subscriber subscribes at the port and the last one to leave
 * unsubscribes; reports of service and event state come back from the port and are passed on as
 * subscription states. m_mutex guards the list and the states, and port calls are made without it,
 * in the order of their Port_turn. Subscribers are mostly called with m_mutex held, so they must
 * not call back into a method here that takes it.
 */
#include "oz/com/cpp_binding/proxy/event_base.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "oz/com/cpp_binding/logger.h"
#include "oz/com/cpp_binding/proxy/client_port.h"
#include "oz/com/cpp_binding/proxy/event_subscriber.h"
#include "oz/com/exceptions.h"
#include "oz/com/log/trace_records.h"

namespace oz::com::cpp_binding::proxy {

namespace {

using Service_state = nx::com::runtime::Client::Service_state;
using nx::com::runtime::Event_state;

constexpr std::uint8_t level_error = 2;
constexpr std::uint8_t level_debug = 5;

// Subscribers are application-facing objects, often called on the runtime's
// worker thread: one that throws must neither end that thread nor keep the
// other subscribers from hearing the news.
template <typename Call>
void call_subscriber(const char* operation, Call&& call) noexcept
{
    try {
        call();
    } catch (const std::exception& error) {
        oz::com::cpp_binding::logger().log(
            std::string("Event_base::") + operation + ": a subscriber threw: " + error.what(), level_error);
    } catch (...) {
        oz::com::cpp_binding::logger().log(
            std::string("Event_base::") + operation + ": a subscriber threw an unknown exception", level_error);
    }
}

void tell_state(const char* operation, Event_subscriber* subscriber, Subscription_state state) noexcept
{
    call_subscriber(operation, [subscriber, state] { subscriber->on_subscription_state_change(state); });
}

// Runs in the initializer list, so a null port is refused before the constructor or destructor
// body could dereference it.
std::shared_ptr<Client_port> checked(std::shared_ptr<Client_port> port)
{
    if (!port) {
        throw oz::com::Invalid_argument_exception("Event_base::Event_base: no client port");
    }
    return port;
}

} // namespace

// A numbered place in the queue of port calls. Numbers are drawn under m_mutex, so the port sees
// calls in the order of the state changes behind them. Say a subscribe draws 4 and an unsubscribe
// on another thread draws 5: if the second thread gets there first, it waits until the destructor
// of 4 has moved m_port_turn to 5.
class Event_base::Port_turn {
public:
    // Under m_mutex.
    explicit Port_turn(Event_base& event) noexcept : m_event(event), m_turn(event.m_next_port_turn++) {}
    ~Port_turn()
    {
        // A turn whose call was never made, say because logging threw, still waits for its number
        // and then passes it on; otherwise later turns would wait for ever.
        if (!m_reached) {
            reach();
        }
        {
            // Changed under the mutex, so a waiter cannot miss it between testing its number and
            // going to sleep.
            std::lock_guard<std::mutex> lock(m_event.m_mutex);
            ++m_event.m_port_turn;
        }
        // Waiters want different numbers; waking just one could pick a thread whose turn has not
        // come.
        m_event.m_port_turn_changed.notify_all();
    }

    Port_turn(const Port_turn&) = delete;
    Port_turn& operator=(const Port_turn&) = delete;

    // Without m_mutex.
    template <typename Call>
    void call(Call&& port_call)
    {
        reach();
        port_call();
    }

private:
    void reach()
    {
        std::unique_lock<std::mutex> lock(m_event.m_mutex);
        m_event.m_port_turn_changed.wait(lock, [this] { return m_event.m_port_turn == m_turn; });
        m_reached = true;
    }

    Event_base& m_event;
    const std::uint64_t m_turn;
    bool m_reached{false};
};

Event_base::Event_base(std::uint16_t event_id, Service_info info, std::shared_ptr<Client_port> port)
    : m_event_id(event_id), m_info(std::move(info)), m_service_state(Service_state::not_offered),
      m_client_port(checked(std::move(port)))
{
    // The port reports changes only, so an offer it has already seen has to be read here.
    if (m_client_port->get_service_state() == Service_state::offered) {
        m_service_state = Service_state::offered;
    }
}

// Can block until a service state walk of the port has ended, unless this is the walking thread.
Event_base::~Event_base() { m_client_port->unregister_event(m_event_id); }

void Event_base::internal_subscribe(Event_subscriber* subscriber, bool update_on_subscription)
{
    if (subscriber == nullptr) {
        throw oz::com::Invalid_argument_exception("Event_base::internal_subscribe: no subscriber");
    }
    // Declared outside the locked block, because its destructor takes m_mutex itself.
    std::optional<Port_turn> turn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool first = m_subscribers.empty();
        // Duplicates are kept: a subscriber added twice is called twice and has to unsubscribe
        // twice.
        m_subscribers.push_back(subscriber);
        // Later subscribers just learn the current state. The port is not called, so their
        // update_on_subscription has no effect.
        if (!first) {
            tell_state("internal_subscribe", subscriber, m_subscription_state);
            return;
        }
        m_subscription_state = Subscription_state::subscription_pending;
        turn.emplace(*this);
        // Told before the port is called, so the subscriber hears of pending ahead of any
        // confirmation.
        tell_state("internal_subscribe", subscriber, m_subscription_state);
    }
    oz::com::cpp_binding::logger().log_incident(
        level_debug, oz::com::log::record::Event_subscribe_tx{m_info.service_id, m_info.instance_id, m_event_id});
    turn->call([&] { m_client_port->subscribe_event(m_event_id, update_on_subscription); });
}

void Event_base::internal_unsubscribe(Event_subscriber* subscriber)
{
    bool last = false;
    std::optional<Port_turn> turn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = std::find(m_subscribers.begin(), m_subscribers.end(), subscriber);
        if (found == m_subscribers.end()) {
            return;
        }
        m_subscribers.erase(found);
        last = m_subscribers.empty();
        if (last) {
            m_subscription_state = Subscription_state::not_subscribed;
            // Without this reset, the confirmation of a later subscription would equal the
            // remembered state and be dropped.
            m_last_event_state = Event_state::not_subscribed;
            turn.emplace(*this);
        }
    }
    oz::com::cpp_binding::logger().log_incident(
        level_debug, oz::com::log::record::Event_unsubscribe_tx{m_info.service_id, m_info.instance_id, m_event_id});
    if (last) {
        try {
            turn->call([&] { m_client_port->unsubscribe_event(m_event_id); });
        } catch (...) {
            // It has left all the same and must hear so.
            tell_state("internal_unsubscribe", subscriber, Subscription_state::not_subscribed);
            throw;
        }
    }
    // By now the subscriber is off the list and m_mutex is free.
    tell_state("internal_unsubscribe", subscriber, Subscription_state::not_subscribed);
}

void Event_base::service_state_changed(Service_state state)
{
    std::optional<Port_turn> turn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (state == m_service_state) {
            return;
        }
        m_service_state = state;
        // Without subscribers the new service state is only remembered.
        if (m_subscription_state == Subscription_state::not_subscribed) {
            return;
        }
        // The subscription outlives the service: it falls back to pending, and the forgotten event
        // state lets the confirmation after the next offer count as a change.
        if (state != Service_state::offered) {
            m_last_event_state = Event_state::not_subscribed;
            check_and_notify_subscription_state(Subscription_state::subscription_pending);
            return;
        }
        turn.emplace(*this);
    }
    // Back again: ask once more, without the current value; the state
    // follows when the provider confirms.
    turn->call([&] { m_client_port->subscribe_event(m_event_id, false); });
}

void Event_base::event_state_changed(Event_state state)
{
    oz::com::cpp_binding::logger().log_incident(
        level_debug,
        oz::com::log::record::Event_subscription_state_rx{m_info.service_id, m_info.instance_id, m_event_id, state});
    // Anything but a confirmation counts as no subscription.
    const Event_state reported =
        state == Event_state::subscribed ? Event_state::subscribed : Event_state::not_subscribed;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Also drops a confirmation that arrives after the last subscriber has left.
    if (m_subscription_state == Subscription_state::not_subscribed || reported == m_last_event_state) {
        return;
    }
    m_last_event_state = reported;
    check_and_notify_subscription_state(reported == Event_state::subscribed ? Subscription_state::subscribed
                                                                            : Subscription_state::subscription_pending);
}

// Call with m_mutex held. An unchanged state, such as pending after pending, is not announced
// again.
void Event_base::check_and_notify_subscription_state(Subscription_state state)
{
    if (state == m_subscription_state) {
        return;
    }
    m_subscription_state = state;
    for (Event_subscriber* subscriber : m_subscribers) {
        tell_state("check_and_notify_subscription_state", subscriber, state);
    }
}

void Event_base::notify_all_subscribers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Event_subscriber* subscriber : m_subscribers) {
        // Carries no sample, just the news that there is one.
        call_subscriber("notify_all_subscribers", [subscriber] { subscriber->on_event_sample(); });
    }
}

} // namespace oz::com::cpp_binding::proxy
