/*
 * Keeps the subscriptions to one remote service in step with its offers. An offer marks the
 * service up, arms its TTL timer and settles when requested eventgroups are subscribed: directly
 * for a unicast offer that finds some already requested, otherwise by a second timer.
 * Subscriptions write their own entries and hand them to the component, which queues them for the
 * offering node while the service is up. Acknowledgements are looked up by eventgroup id and
 * passed on to the subscription, which reports changes to its user. The component's table holds
 * plain pointers; the requesters own the subscriptions.
 */
#include "required_service_impl.h"

#include <string>
#include <utility>

#include "incidents.h"

namespace oz::com::bridge::someip::sd::required_service {

namespace {

// An offer or acknowledgement with this TTL stops the expiry timer, so it never runs out by
// itself.
constexpr std::uint32_t ttl_forever = 0xFFFFFF;
// In milliseconds. Used when the configured maximum delay is 0, where a horizon of 0 would leave
// no room for a second chance.
constexpr std::uint32_t default_second_chance_horizon = 400;

} // namespace

Requested_eventgroup_impl::Requested_eventgroup_impl(Component_impl& owner, std::weak_ptr<bool> owner_alive,
                                                     std::unique_ptr<oz::com::service::chrono::Timer> timer,
                                                     std::uint32_t ttl, Required_service::State_callback callback,
                                                     serialization::Subscribe_entry entry)
    : m_owner(owner), m_owner_alive(std::move(owner_alive)), m_ttl(ttl), m_callback(std::move(callback)),
      m_entry(std::move(entry)), m_timer(std::move(timer))
{}

Requested_eventgroup_impl::~Requested_eventgroup_impl()
{
    // The owner reference dangles once the component is destroyed, so the weak pointer, which
    // expires with the component's m_alive, has to be asked first.
    if (!m_owner_alive.expired()) {
        m_owner.release(m_entry.eventgroup_id, m_sent, m_entry);
    }
}

void Requested_eventgroup_impl::send_subscribe(bool offer_triggered)
{
    if (offer_triggered) {
        // The first round sends the subscribe alone. If another round comes with no
        // acknowledgement in between, the same entry goes out with TTL 0 and then again with the
        // requested TTL.
        if (m_outstanding) {
            m_entry.ttl = 0;
            m_owner.queue_subscribe(m_entry);
        }
        m_outstanding = true;
    }
    // Undoes the 0 of a withdrawal and also sets the TTL the first time, since request_eventgroup
    // leaves it unset.
    m_entry.ttl = m_ttl;
    m_owner.queue_subscribe(m_entry);
    // Read when the subscription is destroyed: only one that was sent needs a stop subscribe.
    m_sent = true;
}

void Requested_eventgroup_impl::subscribe_ack_indication(const Subscribe_ack_entry& entry)
{
    // TTL 0 ends the subscription. The timer is stopped first because the callback inside
    // unsubscribed may destroy this object.
    if (entry.ttl() == 0) {
        m_timer->stop();
        unsubscribed();
        return;
    }
    m_outstanding = false;
    // The timer first: the state callback may release this subscription.
    if (entry.ttl() == ttl_forever) {
        m_timer->stop();
    } else {
        m_timer->start(std::chrono::seconds(entry.ttl()), [this] { unsubscribed(); });
    }
    // Further acknowledgements just re-arm the timer; the user hears only of the change from off
    // to on. The local copy keeps the function alive if the user destroys this object from within
    // it.
    if (!m_acknowledged) {
        m_acknowledged = true;
        const auto callback = m_callback;
        callback(true, entry.multicast_endpoint());
    }
}

void Requested_eventgroup_impl::unsubscribed()
{
    // Reached by expiry and by a TTL 0 acknowledgement. The user gets false only after an earlier
    // true.
    if (m_acknowledged) {
        m_acknowledged = false;
        const auto callback = m_callback;
        callback(false, {});
    }
}

// Takes only the identity from the offer; the service is not up until offer_indication is called.
// Initialisers run in the declaration order of the header, and the reboot registration and the
// timers go through the members because the parameters are already moved from.
Component_impl::Component_impl(std::shared_ptr<communication::Communication> communication,
                               std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                               Required_service_config config, const Offer_entry& offer,
                               std::function<void()> service_down,
                               std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_config(config), m_node(offer.remote()), m_service_id(offer.service_id()),
      m_major_version(offer.major_version()), m_instance_id(offer.instance_id()),
      m_second_chance_horizon(config.request_response_delay_max != 0 ? config.request_response_delay_max
                                                                     : default_second_chance_horizon),
      m_communication(std::move(communication)), m_timers(std::move(timers)), m_service_down(std::move(service_down)),
      m_reboot(m_communication->register_reboot_handler(m_node, [this] { this->service_down(); })),
      m_offer_timer(m_timers->create_timer()), m_subscribe_timer(m_timers->create_timer()), m_logger(std::move(logger))
{}

void Component_impl::offer_indication(const Offer_entry& entry)
{
    if (entry.ttl() == 0) {
        m_logger->log(incidents::stop_offer_received, std::to_string(entry.service_id()));
        service_down();
        return;
    }
    service_up(entry);
}

void Component_impl::service_up(const Offer_entry& entry)
{
    // Set before any subscribe is queued, because queue_subscribe drops entries while this is
    // false.
    m_up = true;
    if (entry.ttl() == ttl_forever) {
        m_offer_timer->stop();
    } else {
        // Each finite offer starts the countdown afresh: with TTL 3, offers at 0 s and 2 s put the
        // expiry at 5 s. Logging precedes service_down, after which the component may no longer
        // exist.
        m_offer_timer->start(std::chrono::seconds(entry.ttl()), [this] {
            m_logger->log(incidents::offer_ttl_expired, std::to_string(m_service_id));
            service_down();
        });
    }
    if (entry.is_multicast()) {
        send_subscribes_with_response_delay_and_second_chance();
    } else if (!m_eventgroups.empty()) {
        // They leave with the answer to the message that carried the offer.
        m_subscribe_timer->stop();
        send_all_subscribes(false);
    } else {
        send_subscribes_delayed(m_second_chance_horizon);
    }
}

void Component_impl::service_down()
{
    m_up = false;
    // Nothing is due for a service that is gone; a later offer starts both
    // again. Without this an offer TTL running after a stop offer would
    // report the same service down twice.
    m_offer_timer->stop();
    m_subscribe_timer->stop();
    // Last: the owner may release this object from inside the callback.
    const auto down = m_service_down;
    // Calling an empty std::function would throw.
    if (down) {
        down();
    }
}

void Component_impl::send_all_subscribes(bool offer_triggered)
{
    for (auto& [id, requested] : m_eventgroups) {
        requested->send_subscribe(offer_triggered);
    }
}

void Component_impl::send_subscribes_with_response_delay_and_second_chance()
{
    const std::uint32_t delay =
        m_communication->random_delay(m_config.request_response_delay_min, m_config.request_response_delay_max);
    // The second chance is measured from the offer. With a maximum of 50 and a drawn delay of 10,
    // an empty table at 10 ms leads to another round 40 ms later, at 50 ms. A draw of 50 leaves no
    // second round.
    m_subscribe_timer->start(std::chrono::milliseconds(delay), [this, delay] {
        if (!m_eventgroups.empty()) {
            send_all_subscribes(true);
            m_communication->send_unicast(m_node);
        } else if (delay < m_second_chance_horizon) {
            send_subscribes_delayed(m_second_chance_horizon - delay);
        }
    });
}

// This round has no retry: an eventgroup requested after it waits for the next offer.
void Component_impl::send_subscribes_delayed(std::uint32_t milliseconds)
{
    m_subscribe_timer->start(std::chrono::milliseconds(milliseconds), [this] {
        send_all_subscribes(true);
        m_communication->send_unicast(m_node);
    });
}

void Component_impl::queue_subscribe(const serialization::Subscribe_entry& entry)
{
    if (m_up) {
        m_communication->unicast_subscribe(m_node, entry);
    }
}

void Component_impl::subscribe_ack_indication(const Subscribe_ack_entry& entry)
{
    const auto found = m_eventgroups.find(entry.eventgroup_id());
    if (found == m_eventgroups.end()) {
        m_logger->log(incidents::unrequested_ack);
        return;
    }
    // The state callback may release the subscription and so erase this table entry; the iterator
    // must not be used after the call.
    found->second->subscribe_ack_indication(entry);
}

// Only registers the eventgroup and sends nothing. The subscribe leaves with a round that is still
// pending or with one started by a later offer.
std::unique_ptr<Required_service::Eventgroup_subscription>
Component_impl::request_eventgroup(Eventgroup_request request, State_callback callback,
                                   nx::com::optional<oz::com::service::net::Endpoint> udp_endpoint,
                                   nx::com::optional<oz::com::service::net::Endpoint> tcp_endpoint)
{
    serialization::Subscribe_entry entry;
    entry.service_id = m_service_id;
    entry.instance_id = m_instance_id;
    entry.major_version = m_major_version;
    entry.eventgroup_id = request.eventgroup_id;
    if (udp_endpoint.has_value()) {
        entry.udp_endpoint = serialization::Endpoint_option{udp_endpoint.value()};
    }
    if (tcp_endpoint.has_value()) {
        entry.tcp_endpoint = serialization::Endpoint_option{tcp_endpoint.value()};
    }
    auto requested = std::make_unique<Requested_eventgroup_impl>(*this, m_alive, m_timers->create_timer(), request.ttl,
                                                                 std::move(callback), std::move(entry));
    // A second request for the same eventgroup keeps the first in the table.
    m_eventgroups.emplace(request.eventgroup_id, requested.get());
    return requested;
}

void Component_impl::release(std::uint16_t eventgroup_id, bool sent, const serialization::Subscribe_entry& entry)
{
    m_eventgroups.erase(eventgroup_id);
    if (sent) {
        // The copy is needed because the caller's entry is const. The stop is only queued here,
        // and queue_subscribe drops it if the service is down.
        serialization::Subscribe_entry stop = entry;
        stop.ttl = 0;
        queue_subscribe(stop);
    }
}

std::unique_ptr<Component_impl> create_component(std::shared_ptr<communication::Communication> communication,
                                                 std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                                 Required_service_config config, const Offer_entry& offer,
                                                 std::function<void()> service_down,
                                                 std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    return std::make_unique<Component_impl>(std::move(communication), std::move(timers), config, offer,
                                            std::move(service_down), std::move(logger));
}

} // namespace oz::com::bridge::someip::sd::required_service
