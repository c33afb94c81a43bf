// The offer machine on a virtual clock: when offers leave, what answers finds
// and subscribes get, and how subscriptions end.

#include <gtest/gtest.h>

#include "incidents.h"
#include "machine_test_support.h"
#include "provided_service_impl.h"

namespace oz::com::bridge::someip::sd::test {
namespace {

using namespace std::chrono_literals;
using oz::com::service::net::Endpoint;
using oz::com::service::testing::Incident_log;

const Endpoint service_endpoint(Endpoint::protocol_udp, "127.0.0.1", 30501, 0);

// Fixes the identity, the versions and a TTL of 3, and leaves the timing to the caller, in
// milliseconds. offer_text and subscribe repeat the fixed values, so a change here has to be made
// there too.
Provided_service_config config_with(std::uint32_t initial_min, std::uint32_t initial_max, std::uint8_t repetitions,
                                    std::uint32_t base, std::uint32_t cyclic)
{
    Provided_service_config config;
    config.service_id = 0x1234;
    config.instance_id = 1;
    config.major_version = 1;
    config.minor_version = 5;
    config.ttl = 3;
    config.initial_delay_min = initial_min;
    config.initial_delay_max = initial_max;
    config.repetitions_max = repetitions;
    config.repetitions_base_delay = base;
    config.offer_cyclic_delay = cyclic;
    return config;
}

// The expected text for the values of config_with: service 0x1234 with instance 1 reads 1234.0001,
// and version 1.5 reads v1.5. Tests pass 3 for an offer and 0 for a stop offer.
std::string offer_text(std::uint32_t ttl)
{
    return "offer 1234.0001 v1.5 ttl " + std::to_string(ttl) + " udp=" + service_endpoint.to_string();
}

// A subscription the gateway hands out; counts how many are alive.
class Counted_subscription final : public Provided_service::Eventgroup_subscription {
public:
    Counted_subscription(int& alive, nx::com::optional<Endpoint> multicast)
        : m_alive(alive), m_multicast(std::move(multicast))
    {
        ++m_alive;
    }
    ~Counted_subscription() override { --m_alive; }
    nx::com::optional<Endpoint> multicast_endpoint() const override { return m_multicast; }

private:
    // A reference to the counter of the test machine, which therefore has to outlive every
    // subscription.
    int& m_alive;
    nx::com::optional<Endpoint> m_multicast;
};

// Joins the service to a virtual clock, a recording communication and an incident log, so a test
// decides when time passes and reads what was sent. The callbacks capture this, so a machine must
// stay where it was built.
struct Offer_machine {
    explicit Offer_machine(const Provided_service_config& config)
        : service(provided_service::create_component(communication, clock.timer_factory(), config, log))
    {
        // Both callbacks look up service when they run, so no entry may be delivered once a test
        // has destroyed it.
        delivery.find = [this](const Find_entry& entry) { service->find_indication(entry); };
        delivery.subscribe = [this](const Subscribe_entry& entry) { service->subscribe_indication(entry); };
    }

    // Accepts eventgroups below 10, refuses the rest; eventgroup 5 is sent
    // to a multicast group.
    Provided_service::Subscription_factory factory()
    {
        return
            [this](std::uint16_t eventgroup, const nx::com::optional<Endpoint>& udp,
                   const nx::com::optional<Endpoint>&) -> std::unique_ptr<Provided_service::Eventgroup_subscription> {
                // Recorded before the decision, so that refused eventgroups show up in
                // factory_calls as well.
                factory_calls.push_back(std::to_string(eventgroup) +
                                        (udp.has_value() ? " " + udp.value().to_string() : ""));
                if (eventgroup >= 10) {
                    return nullptr;
                }
                nx::com::optional<Endpoint> multicast;
                if (eventgroup == 5) {
                    multicast = Endpoint(Endpoint::protocol_udp, "239.1.1.1", 40000, 0);
                }
                return std::make_unique<Counted_subscription>(alive, multicast);
            };
    }

    // Sends a subscribe from client, with the ids that config_with sets. A ttl of 0 makes it a
    // stop subscribe.
    void subscribe(std::uint16_t eventgroup, std::uint32_t ttl, bool options_valid = true)
    {
        serialization::Subscribe_entry entry;
        entry.options_valid = options_valid;
        entry.service_id = 0x1234;
        entry.instance_id = 1;
        entry.major_version = 1;
        entry.eventgroup_id = eventgroup;
        entry.ttl = ttl;
        entry.udp_endpoint = serialization::Endpoint_option{Endpoint(Endpoint::protocol_udp, "127.0.0.2", 40001, 0)};
        delivery.receive(entry, client, false);
    }

    // Empties the recorder and expects nothing but multicast offers with TTL 3 in it. A test that
    // waits for a stop offer or a unicast answer has to call take itself.
    std::vector<long long> offer_times()
    {
        std::vector<long long> times;
        for (const auto& sent : communication->take()) {
            EXPECT_EQ(sent.to, "multicast");
            EXPECT_EQ(sent.entries, std::vector<std::string>{offer_text(3)});
            times.push_back(sent.at_ms);
        }
        return times;
    }

    // The order of the members matters: communication is built from clock, delivery from
    // communication and log, and service comes last because it is created from those before it.
    Virtual_clock clock;
    std::shared_ptr<Recording_communication> communication = std::make_shared<Recording_communication>(clock);
    std::shared_ptr<Incident_log> log = std::make_shared<Incident_log>();
    Delivery delivery{*communication, *log};
    std::shared_ptr<protocol::Remote_client> client = std::make_shared<Fake_remote>("127.0.0.2");
    std::vector<std::string> factory_calls;
    // Declared before service and so destroyed after it: the subscriptions that service still
    // holds count this down in their destructors.
    int alive = 0;
    std::unique_ptr<provided_service::Component_impl> service;
};

// offers_at holds milliseconds on the virtual clock. run_for has to be long enough to reach Main,
// since the test checks that state at the end of each run.
struct Timing_case {
    const char* name;
    Provided_service_config config;
    std::chrono::milliseconds run_for;
    std::vector<long long> offers_at;
};

TEST(Provided_service, offers_leave_at_the_exact_times_of_each_phase)
{
    // In the third case the wait is 50, and the delays 100, 200 and 400 lead to 150, 350 and 750.
    // The offer at 750 is already the first of Main, and the cycle of 1000 adds 1750 and 2750; the
    // next would be due at 3750, after the run has ended.
    const std::vector<Timing_case> cases = {
        {"no wait, no repetition, no cycle: one offer", config_with(0, 0, 0, 0, 0), 10s, {0}},
        {"a maximum of 0 means no wait even with a minimum", config_with(30, 0, 0, 0, 0), 10s, {0}},
        {"wait is the minimum; repetitions base x 2^n; then cyclic",
         config_with(50, 100, 3, 100, 1000),
         3000ms,
         {50, 150, 350, 750, 1750, 2750}},
        {"repetitions without cycle stop after the offer of Main", config_with(0, 10, 2, 20, 0), 10s, {0, 20, 60}},
        {"no repetition, cyclic", config_with(10, 20, 0, 100, 500), 1200ms, {10, 510, 1010}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new machine for each case, so the clock starts at 0 and no offer is left over from the
        // case before.
        Offer_machine machine(test.config);
        machine.service->start_offer(machine.factory(), service_endpoint);
        // Never from inside start_offer.
        EXPECT_TRUE(machine.communication->sent().empty());
        EXPECT_EQ(machine.service->state(), Machine_state::Initial_wait);
        machine.clock.advance(test.run_for);
        EXPECT_EQ(machine.offer_times(), test.offers_at);
        EXPECT_EQ(machine.service->state(), Machine_state::Main);
    }
}

// After the wait of 100 the repetitions wait 10 and then 20, which gives offers at 100, 110 and
// 130. The last one belongs to Main, so 30 ms after the first offer the state has changed.
TEST(Provided_service, states_through_the_phases_and_a_second_start_changes_nothing)
{
    Offer_machine machine(config_with(100, 100, 2, 10, 0));
    EXPECT_EQ(machine.service->state(), Machine_state::Down);
    machine.service->start_offer(machine.factory(), service_endpoint);
    machine.clock.advance(100ms);
    EXPECT_EQ(machine.service->state(), Machine_state::Repetition);
    // Comes in the middle of Repetition. If it started the machine anew, another wait of 100 ms
    // would begin and the offers at 110 and 130 would be missing.
    machine.service->start_offer(machine.factory(), service_endpoint);
    machine.clock.advance(30ms);
    EXPECT_EQ(machine.service->state(), Machine_state::Main);
    EXPECT_EQ(machine.offer_times(), (std::vector<long long>{100, 110, 130}));
}

// The UDP option is covered by offer_text in the other tests. Here TCP gets its own option, and a
// default endpoint leads to an offer without any.
TEST(Provided_service, the_offer_carries_the_endpoint_by_its_protocol)
{
    const std::vector<std::pair<Endpoint, std::string>> cases = {
        {Endpoint(Endpoint::protocol_tcp, "10.0.0.1", 30509, 0),
         " tcp=" + Endpoint(Endpoint::protocol_tcp, "10.0.0.1", 30509, 0).to_string()},
        {Endpoint(), ""},
    };
    for (const auto& [endpoint, suffix] : cases) {
        Offer_machine machine(config_with(0, 0, 0, 0, 0));
        machine.service->start_offer(machine.factory(), endpoint);
        // Advancing by 0 runs the timers that are already due; without it the first offer would
        // not have left.
        machine.clock.advance(0ms);
        EXPECT_EQ(machine.communication->sent().at(0).entries,
                  std::vector<std::string>{"offer 1234.0001 v1.5 ttl 3" + suffix});
    }
}

TEST(Provided_service, stop_offer_sends_one_stop_offer_once_offers_have_gone_out)
{
    {
        Offer_machine machine(config_with(100, 100, 0, 0, 50));
        machine.service->start_offer(machine.factory(), service_endpoint);
        // Only half of the wait has passed, so no offer has gone out and stop_offer has nothing to
        // withdraw.
        machine.clock.advance(50ms);
        machine.service->stop_offer();
        machine.clock.advance(1s);
        EXPECT_TRUE(machine.communication->sent().empty());
        EXPECT_EQ(machine.service->state(), Machine_state::Down);
    }
    {
        Offer_machine machine(config_with(0, 0, 0, 0, 50));
        machine.service->start_offer(machine.factory(), service_endpoint);
        machine.clock.advance(120ms);
        EXPECT_EQ(machine.offer_times(), (std::vector<long long>{0, 50, 100}));
        machine.service->stop_offer();
        // The second call finds the machine Down and returns, so a single stop offer at 120 is
        // expected. The second that follows would also show a cyclic offer if the timer were still
        // running.
        machine.service->stop_offer();
        machine.clock.advance(1s);
        EXPECT_EQ(machine.communication->take(), (std::vector<Sent>{{120, "multicast", {offer_text(0)}}}));
    }
    {
        Offer_machine machine(config_with(0, 0, 0, 0, 50));
        machine.service->start_offer(machine.factory(), service_endpoint);
        machine.clock.advance(10ms);
        // Removes the offer sent at 0, so that the check below sees only what reset and the time
        // after it produce.
        machine.communication->take();
        machine.service->reset();
        machine.clock.advance(1s);
        EXPECT_TRUE(machine.communication->sent().empty());
        EXPECT_EQ(machine.service->state(), Machine_state::Down);
        // And it can be offered again.
        machine.service->start_offer(machine.factory(), service_endpoint);
        machine.clock.advance(0ms);
        // The clock has run on through the first offer phase: 10 ms and then 1 s put the new offer
        // at 1010.
        EXPECT_EQ(machine.offer_times(), (std::vector<long long>{1010}));
    }
}

// The same find arrives in three states: Down and Initial_wait leave it unanswered, Repetition
// answers it.
TEST(Provided_service, finds_are_answered_by_unicast_only_once_offers_have_gone_out)
{
    Offer_machine machine(config_with(100, 100, 1, 100, 0));
    serialization::Find_service_entry find;
    find.service_id = 0x1234;
    // In SOME/IP service discovery these three values stand for any instance and any version, so
    // the find is not tied to the values of config_with.
    find.instance_id = 0xFFFF;
    find.major_version = 0xFF;
    find.minor_version = 0xFFFFFFFF;
    machine.delivery.receive(find, machine.client, true);
    machine.service->start_offer(machine.factory(), service_endpoint);
    machine.delivery.receive(find, machine.client, true);
    EXPECT_TRUE(machine.communication->sent().empty());
    machine.clock.advance(100ms);
    // Takes away the multicast offer sent at 100 ms, so that the next take holds nothing but the
    // answer to the find.
    machine.communication->take();
    machine.delivery.receive(find, machine.client, true);
    EXPECT_EQ(machine.communication->take(),
              (std::vector<Sent>{{100, machine.client->endpoint().to_string(), {offer_text(3)}}}));
}

TEST(Provided_service, subscribes_are_acknowledged_refused_or_rejected)
{
    Offer_machine machine(config_with(0, 0, 0, 0, 0));
    machine.service->start_offer(machine.factory(), service_endpoint);
    machine.clock.advance(0ms);
    machine.communication->take();
    const std::string to = machine.client->endpoint().to_string();

    // One subscribe for each outcome: accepted, accepted with a multicast endpoint and no expiry,
    // refused by the factory, and turned down for its options. The last two get the same kind of
    // answer, with TTL 0.
    machine.subscribe(1, 3);
    machine.subscribe(5, 0xFFFFFF);
    machine.subscribe(12, 3);
    machine.subscribe(2, 3, false);
    EXPECT_EQ(machine.communication->take(),
              (std::vector<Sent>{
                  {0, to, {"ack 1234.0001 v1 eg 1 ttl 3"}},
                  {0,
                   to,
                   {"ack 1234.0001 v1 eg 5 ttl 16777215 mc=" +
                    Endpoint(Endpoint::protocol_udp, "239.1.1.1", 40000, 0).to_string()}},
                  {0, to, {"ack 1234.0001 v1 eg 12 ttl 0"}},
                  {0, to, {"ack 1234.0001 v1 eg 2 ttl 0"}},
              }));
    const std::string subscriber = Endpoint(Endpoint::protocol_udp, "127.0.0.2", 40001, 0).to_string();
    // Eventgroup 2 is missing because invalid options are turned down before the factory is asked.
    EXPECT_EQ(machine.factory_calls,
              (std::vector<std::string>{"1 " + subscriber, "5 " + subscriber, "12 " + subscriber}));
    // Only the invalid options are logged, with the endpoint of the sender; the refusal of
    // eventgroup 12 is not.
    EXPECT_EQ(machine.log->details(incidents::invalid_subscribe.code), std::vector<std::string>{to});
    EXPECT_EQ(machine.alive, 2);

    // A stop subscribe ends one subscription and is not answered; one for an
    // eventgroup without a subscription changes nothing.
    machine.subscribe(5, 0);
    // No subscription of eventgroup 7 exists, so the count below drops by one only, for eventgroup
    // 5.
    machine.subscribe(7, 0);
    EXPECT_TRUE(machine.communication->sent().empty());
    EXPECT_EQ(machine.alive, 1);
}

// The renewal at 2 s moves the end from 3 s to 5 s. At 4.999 s both subscriptions are still alive,
// and one millisecond later only the endless one is left.
TEST(Provided_service, a_subscription_ends_ttl_seconds_after_its_last_renewal)
{
    Offer_machine machine(config_with(0, 0, 0, 0, 0));
    machine.service->start_offer(machine.factory(), service_endpoint);
    machine.subscribe(1, 3);
    machine.subscribe(2, 0xFFFFFF);
    machine.clock.advance(2s);
    machine.subscribe(1, 3);
    // Still two calls: the renewal reused the existing subscription instead of asking for another.
    EXPECT_EQ(machine.factory_calls.size(), 2u);
    machine.clock.advance(2999ms);
    EXPECT_EQ(machine.alive, 2);
    // The expiry destroys the timer that runs it.
    machine.clock.advance(1ms);
    EXPECT_EQ(machine.alive, 1);
    // Thirty days without a renewal leave the subscription with TTL 0xFFFFFF in place.
    machine.clock.advance(std::chrono::hours(24 * 30));
    EXPECT_EQ(machine.alive, 1);
    // A new subscribe after the expiry goes to the factory again.
    machine.subscribe(1, 3);
    EXPECT_EQ(machine.factory_calls.size(), 3u);
    EXPECT_EQ(machine.alive, 2);
}

TEST(Provided_service, a_reboot_of_the_client_drops_its_subscriptions_but_keeps_others)
{
    Offer_machine machine(config_with(0, 0, 0, 0, 0));
    machine.service->start_offer(machine.factory(), service_endpoint);
    machine.subscribe(1, 0xFFFFFF);
    machine.subscribe(2, 0xFFFFFF);
    // Holds the same eventgroup 1 as the first client, which shows that subscriptions are kept
    // apart by remote and not by eventgroup alone.
    const auto other = std::make_shared<Fake_remote>("127.0.0.3");
    serialization::Subscribe_entry entry;
    entry.options_valid = true;
    entry.service_id = 0x1234;
    entry.instance_id = 1;
    entry.major_version = 1;
    entry.eventgroup_id = 1;
    entry.ttl = 0xFFFFFF;
    machine.delivery.receive(entry, std::shared_ptr<protocol::Remote_client>(other), false);
    EXPECT_EQ(machine.alive, 3);

    machine.communication->reboot(machine.client);
    // Of the three subscriptions the two of the rebooted client are gone.
    EXPECT_EQ(machine.alive, 1);
    machine.subscribe(1, 0xFFFFFF);
    EXPECT_EQ(machine.alive, 2);
    // Two calls for the first client, one for the other and one after the reboot, since the
    // earlier subscription of eventgroup 1 no longer existed.
    EXPECT_EQ(machine.factory_calls.size(), 4u);

    // Leaving the offer ends every subscription and every reboot watch.
    machine.service->stop_offer();
    EXPECT_EQ(machine.alive, 0);
    EXPECT_EQ(machine.communication->handler_count(machine.client), 0u);
    EXPECT_EQ(machine.service->client_count(), 0u);
}

// Stop subscribes and refused subscribes from any number of senders must not
// fill the node tables: a client is kept only while it holds a subscription.
TEST(Provided_service, a_client_is_kept_only_while_it_holds_a_subscription)
{
    struct Case {
        const char* name;
        std::uint16_t eventgroup;
        std::uint32_t ttl;
        bool options_valid;
    };
    // The three take different paths: the stop subscribe finds no node, the refusal creates one
    // and drops it again, and invalid options are turned down before a node is made.
    const Case nothing_kept[] = {
        {"stop subscribe", 1, 0, true},
        {"refused by the gateway", 12, 3, true},
        {"invalid options", 1, 3, false},
    };
    for (const auto& c : nothing_kept) {
        Offer_machine machine(config_with(0, 0, 0, 0, 0));
        machine.service->start_offer(machine.factory(), service_endpoint);
        machine.subscribe(c.eventgroup, c.ttl, c.options_valid);
        EXPECT_EQ(machine.service->client_count(), 0u) << c.name;
        // No handler left means that the reboot registration went together with the node.
        EXPECT_EQ(machine.communication->handler_count(machine.client), 0u) << c.name;
    }

    Offer_machine machine(config_with(0, 0, 0, 0, 0));
    machine.service->start_offer(machine.factory(), service_endpoint);
    machine.subscribe(1, 3);
    machine.subscribe(2, 0xFFFFFF);
    machine.subscribe(12, 3);
    EXPECT_EQ(machine.service->client_count(), 1u) << "a refusal leaves the client's other subscriptions";
    // Ends the endless subscription, so that eventgroup 1 with its 3 s is the only one that still
    // keeps the client.
    machine.subscribe(2, 0);
    EXPECT_EQ(machine.service->client_count(), 1u);
    // The last subscription runs out by its TTL: the client goes with it.
    machine.clock.advance(3s);
    EXPECT_EQ(machine.alive, 0);
    EXPECT_EQ(machine.service->client_count(), 0u);
    EXPECT_EQ(machine.communication->handler_count(machine.client), 0u);
    // The client was dropped at the expiry, so this subscribe has to build a new node, which the
    // stop subscribe then removes.
    machine.subscribe(1, 3);
    machine.subscribe(1, 0);
    EXPECT_EQ(machine.service->client_count(), 0u) << "and with its last stop subscribe";
    EXPECT_EQ(machine.alive, 0);
}

// At the moment of destruction two timers are pending, the cyclic one of 100 ms and the TTL of 3
// s. Either would fire within the 10 s that follow if it outlived the service.
TEST(Provided_service, destroying_it_with_subscriptions_and_pending_timers_sends_nothing)
{
    Offer_machine machine(config_with(0, 0, 0, 0, 100));
    machine.service->start_offer(machine.factory(), service_endpoint);
    machine.clock.advance(0ms);
    machine.subscribe(1, 3);
    // Removes the first offer and the acknowledgement, so that anything found later was sent
    // during or after the destruction.
    machine.communication->take();
    // This is the reset of the unique_ptr, which destroys the service, and not its own reset
    // method. No stop offer is expected from it.
    machine.service.reset();
    machine.clock.advance(10s);
    EXPECT_TRUE(machine.communication->sent().empty());
    EXPECT_EQ(machine.alive, 0);
    EXPECT_EQ(machine.clock.pending(), 0u);
}

} // namespace
} // namespace oz::com::bridge::someip::sd::test
