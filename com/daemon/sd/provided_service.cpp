/*
 * Announces one service instance by multicast offers and keeps the eventgroup subscriptions that
 * remote clients ask for. A single timer drives the offers: start_offer arms it, and on_timer
 * picks the next step from m_state and m_counter. Subscribes take a separate path, through a map
 * keyed by remote client to one node per client and there to one object with its own TTL timer per
 * eventgroup. An expiry travels back up that path: the subscription leaves its node, and an
 * emptied node is removed by drop_if_empty. leave ends both halves together.
 */
#include "provided_service_impl.h"

#include <utility>

#include "incidents.h"

namespace oz::com::bridge::someip::sd::provided_service {

namespace {

using oz::com::service::net::Endpoint;

// As the TTL of a subscribe this value means no expiry, not a number of seconds, so no timer may
// run for it.
constexpr std::uint32_t ttl_forever = 0xFFFFFF;

// base × 2^counter in 32 bits; shifts past the width give 0 rather than
// undefined behaviour.
std::uint32_t repetition_delay(std::uint32_t base, std::uint32_t counter)
{
    return counter >= 32 ? 0 : base << counter;
}

} // namespace

Eventgroup_subscription::Eventgroup_subscription(
    std::unique_ptr<oz::com::service::chrono::Timer> timer, std::function<void()> expire,
    std::unique_ptr<Provided_service::Eventgroup_subscription> subscription)
    : m_timer(std::move(timer)), m_expire(std::move(expire)), m_subscription(std::move(subscription))
{}

void Eventgroup_subscription::subscribe_indication(const Subscribe_entry& entry)
{
    if (entry.ttl() == ttl_forever) {
        // A renewal can turn a finite TTL into an endless one; the timer of the earlier subscribe
        // would otherwise still end it.
        m_timer->stop();
        return;
    }
    // The expiry destroys this object and its timer: the callback owns a copy
    // of the action and does nothing after it.
    m_timer->start(std::chrono::seconds(entry.ttl()), [expire = m_expire] { expire(); });
}

// The reboot callback captures this, so the node itself owns the registration in m_reboot and the
// two end together.
Component_impl::Client_node::Client_node(std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                         Subscription_factory factory, communication::Communication& communication,
                                         const std::shared_ptr<protocol::Remote_client>& remote,
                                         std::function<void()> on_empty)
    : m_timers(std::move(timers)), m_factory(std::move(factory)), m_on_empty(std::move(on_empty)),
      m_reboot(communication.register_reboot_handler(remote, [this] { m_eventgroups.clear(); }))
{}

// A repeated subscribe only restarts the TTL and does not ask the factory again. Without a
// factory, or when it returns null, m_eventgroups stays as it was.
provided_service::Eventgroup_subscription* Component_impl::Client_node::start_subscription(const Subscribe_entry& entry)
{
    const std::uint16_t id = entry.eventgroup_id();
    if (const auto found = m_eventgroups.find(id); found != m_eventgroups.end()) {
        found->second->subscribe_indication(entry);
        return found->second.get();
    }
    auto subscription = m_factory ? m_factory(id, entry.udp_endpoint(), entry.tcp_endpoint()) : nullptr;
    if (!subscription) {
        return nullptr;
    }
    auto made = std::make_unique<provided_service::Eventgroup_subscription>(
        m_timers->create_timer(),
        [this, id] {
            // This destroys the subscription whose timer is calling, so from here on only the node
            // may be used.
            m_eventgroups.erase(id);
            if (m_eventgroups.empty() && m_on_empty) {
                // The call may destroy this node, its copy stays.
                const auto on_empty = m_on_empty;
                on_empty();
            }
        },
        std::move(subscription));
    provided_service::Eventgroup_subscription* const result = made.get();
    // Stored before its TTL starts, so that the expiry finds the entry it has to erase.
    m_eventgroups.emplace(id, std::move(made));
    result->subscribe_indication(entry);
    return result;
}

Component_impl::Component_impl(std::shared_ptr<communication::Communication> communication,
                               std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                               const Provided_service_config& config,
                               std::shared_ptr<oz::com::service::logging::Logger> logger)
    : m_communication(std::move(communication)), m_timers(std::move(timers)), m_config(config),
      m_timer(m_timers->create_timer()), m_logger(std::move(logger))
{}

// Builds offers and stop offers alike, as they differ only in the TTL, where 0 withdraws the
// service. A local endpoint travels in the TCP option; a protocol without a case leaves both
// options unset.
serialization::Offer_service_entry Component_impl::offer_entry(std::uint32_t ttl) const
{
    serialization::Offer_service_entry entry;
    entry.service_id = m_config.service_id;
    entry.instance_id = m_config.instance_id;
    entry.major_version = m_config.major_version;
    entry.minor_version = m_config.minor_version;
    entry.ttl = ttl;
    switch (m_endpoint.protocol()) {
    case Endpoint::protocol_udp:
        entry.udp_endpoint = serialization::Endpoint_option{m_endpoint};
        break;
    case Endpoint::protocol_tcp:
    case Endpoint::protocol_local:
        entry.tcp_endpoint = serialization::Endpoint_option{m_endpoint};
        break;
    default:
        break;
    }
    return entry;
}

void Component_impl::send_offer(std::uint32_t ttl)
{
    m_communication->multicast_offer(offer_entry(ttl));
    m_communication->send_multicast();
}

void Component_impl::start_offer(Subscription_factory factory, const Endpoint& endpoint)
{
    // A start while already offering is ignored as a whole: its factory and endpoint do not
    // replace those in use.
    if (m_state != Machine_state::Down) {
        return;
    }
    m_factory = std::move(factory);
    m_endpoint = endpoint;
    m_state = Machine_state::Initial_wait;
    // Even without a wait the first offer leaves from the timer, never from
    // inside start_offer.
    const std::uint32_t delay = m_config.initial_delay_max != 0
        ? m_communication->random_delay(m_config.initial_delay_min, m_config.initial_delay_max)
        : 0;
    m_timer->start(std::chrono::milliseconds(delay), [this] { on_timer(); });
}

// With repetitions_max 3 and a base of 100, offers leave 0, 100 and 300 ms after the initial wait;
// at 700 ms m_counter is 3, so the machine enters Main and sends its first offer there.
void Component_impl::on_timer()
{
    switch (m_state) {
    case Machine_state::Initial_wait:
        if (m_config.repetitions_max != 0) {
            m_counter = 0;
            m_state = Machine_state::Repetition;
            selftransition_repetition();
        } else {
            m_state = Machine_state::Main;
            selftransition_main();
        }
        break;
    case Machine_state::Repetition:
        if (m_counter < m_config.repetitions_max) {
            selftransition_repetition();
        } else {
            m_timer->stop();
            m_state = Machine_state::Main;
            selftransition_main();
        }
        break;
    case Machine_state::Main:
        selftransition_main();
        break;
    case Machine_state::Down:
        break;
    }
}

void Component_impl::selftransition_repetition()
{
    send_offer(m_config.ttl);
    m_timer->start(std::chrono::milliseconds(repetition_delay(m_config.repetitions_base_delay, m_counter)),
                   [this] { on_timer(); });
    // Raised only after the delay was computed, so the first wait is the plain base.
    ++m_counter;
}

// With a cyclic delay of 0 the timer is not started again: no further offer follows, but the state
// stays Main and finds are still answered.
void Component_impl::selftransition_main()
{
    send_offer(m_config.ttl);
    if (m_config.offer_cyclic_delay != 0) {
        m_timer->start(std::chrono::milliseconds(m_config.offer_cyclic_delay), [this] { on_timer(); });
    }
}

// In Initial_wait no offer has gone out yet, so there is nothing to withdraw. Clearing m_clients
// destroys the nodes with their subscriptions and TTL timers.
void Component_impl::leave(bool send_stop)
{
    if (m_state == Machine_state::Down) {
        return;
    }
    m_timer->stop();
    if (send_stop && m_state != Machine_state::Initial_wait) {
        send_offer(0);
    }
    m_state = Machine_state::Down;
    m_clients.clear();
}

void Component_impl::stop_offer() { leave(true); }

void Component_impl::reset() { leave(false); }

// The answer goes to the asking client alone and leaves the timer and m_counter untouched.
void Component_impl::find_indication(const Find_entry& entry)
{
    if (m_state == Machine_state::Repetition || m_state == Machine_state::Main) {
        m_communication->unicast_offer(entry.remote(), offer_entry(m_config.ttl));
    }
}

// Called after a stop subscribe, a refusal or an expiry. The pointer serves only as a key and is
// not dereferenced.
void Component_impl::drop_if_empty(const protocol::Remote_client* remote)
{
    const auto found = m_clients.find(remote);
    if (found != m_clients.end() && found->second.node->size() == 0) {
        m_clients.erase(found);
    }
}

// TTL 0 is a stop subscribe and returns before an acknowledgement is built. Any other entry gets
// one answer, in which TTL 0 means refused.
void Component_impl::subscribe_indication(const Subscribe_entry& entry)
{
    const auto& remote = entry.remote();
    auto found = m_clients.find(remote.get());
    if (entry.ttl() == 0) {
        if (found != m_clients.end()) {
            found->second.node->stop_subscription(entry.eventgroup_id());
            drop_if_empty(remote.get());
        }
        return;
    }
    serialization::Subscribe_ack_entry ack;
    ack.service_id = entry.service_id();
    ack.instance_id = entry.instance_id();
    ack.major_version = entry.major_version();
    ack.eventgroup_id = entry.eventgroup_id();
    ack.counter = entry.counter();
    ack.ttl = 0;
    if (!entry.options_valid()) {
        m_logger->log(incidents::invalid_subscribe, remote->endpoint().to_string());
    } else {
        if (found == m_clients.end()) {
            auto node = std::make_unique<Client_node>(m_timers, m_factory, *m_communication, remote,
                                                      [this, key = remote.get()] { drop_if_empty(key); });
            // Client shares ownership of the remote, so the address used as key cannot pass to
            // another remote while the entry exists.
            found = m_clients.emplace(remote.get(), Client{remote, std::move(node)}).first;
        }
        if (const provided_service::Eventgroup_subscription* subscription =
                found->second.node->start_subscription(entry)) {
            ack.ttl = entry.ttl();
            if (const auto multicast = subscription->subscription().multicast_endpoint(); multicast.has_value()) {
                ack.multicast_endpoint = serialization::Multicast_option{multicast.value()};
            }
        } else {
            // The node may have been made just for this request; one that holds other
            // subscriptions stays.
            drop_if_empty(remote.get());
        }
    }
    m_communication->unicast_subscribe_ack(remote, ack);
}

std::unique_ptr<Component_impl> create_component(std::shared_ptr<communication::Communication> communication,
                                                 std::shared_ptr<oz::com::service::chrono::Timer_factory> timers,
                                                 const Provided_service_config& config,
                                                 std::shared_ptr<oz::com::service::logging::Logger> logger)
{
    return std::make_unique<Component_impl>(std::move(communication), std::move(timers), config, std::move(logger));
}

} // namespace oz::com::bridge::someip::sd::provided_service
