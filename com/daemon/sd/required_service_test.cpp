// The subscribe side of one remote service instance on a virtual clock: when
// subscribes leave after offers, how acknowledgements and TTLs end them, and
// that the owner may drop the machine or a subscription from inside the
// callbacks it gets.

#include <gtest/gtest.h>

#include "incidents.h"
#include "machine_test_support.h"
#include "required_service_impl.h"

namespace oz::com::bridge::someip::sd::test {
namespace {

using namespace std::chrono_literals;
using oz::com::service::net::Endpoint;
using oz::com::service::testing::Incident_log;

// The local UDP endpoint that the subscriptions carry; it shows up as the udp part of the expected
// text.
const Endpoint client_endpoint(Endpoint::protocol_udp, "127.0.0.1", 40100, 0);

// The expected form of a subscribe. Service, instance and version are those that Subscriber::offer
// uses, and a TTL of 0 makes it a stop subscribe.
std::string subscribe_text(std::uint16_t eventgroup, std::uint32_t ttl)
{
    return "subscribe 1234.0001 v1 eg " + std::to_string(eventgroup) + " ttl " + std::to_string(ttl) +
        " udp=" + client_endpoint.to_string();
}

// Plays the owner of the machine: creates it at the first offer, feeds it entries through the
// delivery, and records state reports and service-down calls. Tests must make an offer before they
// request or acknowledge, because there is no machine until then.
struct Subscriber {
    explicit Subscriber(Required_service_config config = {})
    {
        // The offer that creates the machine is also passed to it, since construction alone does
        // not bring the service up. The config is captured by value because the lambda outlives
        // the constructor's parameter.
        delivery.offer = [this, config](const Offer_entry& entry) {
            if (!service) {
                service = required_service::create_component(
                    communication, clock.timer_factory(), config, entry, [this] { on_down(); }, log);
            }
            service->offer_indication(entry);
        };
        delivery.subscribe_ack = [this](const Subscribe_ack_entry& entry) { service->subscribe_ack_indication(entry); };
    }

    // The multicast flag decides the path in the machine: a delayed round for true, direct
    // subscribes or a round at the horizon for false.
    void offer(std::uint32_t ttl, bool multicast)
    {
        serialization::Offer_service_entry entry;
        entry.service_id = 0x1234;
        entry.instance_id = 1;
        entry.major_version = 1;
        entry.ttl = ttl;
        entry.udp_endpoint = serialization::Endpoint_option{Endpoint(Endpoint::protocol_udp, "127.0.0.9", 30501, 0)};
        delivery.receive(entry, node, multicast);
    }

    void ack(std::uint16_t eventgroup, std::uint32_t ttl, bool with_multicast = false)
    {
        serialization::Subscribe_ack_entry entry;
        entry.service_id = 0x1234;
        entry.instance_id = 1;
        entry.major_version = 1;
        entry.eventgroup_id = eventgroup;
        entry.ttl = ttl;
        if (with_multicast) {
            entry.multicast_endpoint =
                serialization::Multicast_option{Endpoint(Endpoint::protocol_udp, "239.0.0.7", 40007, 0)};
        }
        delivery.receive(entry, node, false);
    }

    // The callback logs reports as text such as "1 on" or "1 off", followed by the multicast
    // endpoint if one came with it.
    std::unique_ptr<Required_service::Eventgroup_subscription> request(std::uint16_t eventgroup,
                                                                       std::uint32_t ttl = 0xFFFFFF)
    {
        return service->request_eventgroup(
            {eventgroup, ttl},
            [this, eventgroup](bool subscribed, const nx::com::optional<Endpoint>& multicast) {
                states.push_back(std::to_string(eventgroup) + (subscribed ? " on" : " off") +
                                 (multicast.has_value() ? " " + multicast.value().to_string() : ""));
            },
            client_endpoint, {});
    }

    void on_down()
    {
        ++downs;
        // Destroys the machine while its service_down is still running, which works because that
        // function calls a copy and touches no member afterwards.
        if (drop_on_down) {
            service.reset();
        }
    }

    // Declaration order counts: the recorder needs the clock, the delivery refers to the recorder
    // and the log, and the destination text is read from the node.
    Virtual_clock clock;
    std::shared_ptr<Recording_communication> communication = std::make_shared<Recording_communication>(clock);
    std::shared_ptr<Incident_log> log = std::make_shared<Incident_log>();
    Delivery delivery{*communication, *log};
    std::shared_ptr<protocol::Remote_client> node = std::make_shared<Fake_remote>("127.0.0.9");
    std::string to = node->endpoint().to_string();
    std::unique_ptr<required_service::Component_impl> service;
    std::vector<std::string> states;
    int downs = 0;
    bool drop_on_down = false;
};

TEST(Required_service, after_a_multicast_offer_subscribes_leave_after_the_delay_or_get_a_second_chance)
{
    struct Case {
        const char* name;
        std::uint16_t delay_min;
        std::uint16_t delay_max;
        std::chrono::milliseconds requested_at;
        std::vector<long long> subscribes_at;
    };
    // The drawn delay is again the minimum. In the first case the round at 0 finds nothing and the
    // horizon falls back to 400. In the third, the round at 10 is empty, so another follows 40 ms
    // later, in time for the request made at 20. In the last, both rounds are over by 60 and no
    // further offer comes.
    const std::vector<Case> cases = {
        {"delay 0: the second chance comes 400 ms later", 0, 0, 100ms, {400}},
        {"requested before the delay ends", 10, 50, 5ms, {10}},
        {"requested within the second-chance horizon", 10, 50, 20ms, {50}},
        {"requested too late for this offer", 10, 50, 60ms, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The maximum comes first in this config.
        Subscriber subscriber({test.delay_max, test.delay_min});
        subscriber.offer(0xFFFFFF, true);
        subscriber.clock.advance(test.requested_at);
        auto first = subscriber.request(1);
        auto second = subscriber.request(2);
        subscriber.clock.advance(10s);
        std::vector<long long> times;
        for (const auto& sent : subscriber.communication->take()) {
            EXPECT_EQ(sent.to, subscriber.to);
            // Both eventgroups travel in one message, in ascending id order.
            EXPECT_EQ(sent.entries,
                      (std::vector<std::string>{subscribe_text(1, 0xFFFFFF), subscribe_text(2, 0xFFFFFF)}));
            times.push_back(sent.at_ms);
        }
        EXPECT_EQ(times, test.subscribes_at);
        EXPECT_EQ(subscriber.downs, 0);
    }
}

TEST(Required_service, a_unicast_offer_is_answered_by_the_subscribes_in_the_same_message)
{
    // The horizon is the maximum, 50. The minimum of 10 plays no part, as no delay is drawn for a
    // unicast offer.
    Subscriber subscriber({50, 10});
    subscriber.offer(0xFFFFFF, false);
    auto first = subscriber.request(1, 5);
    // Nothing requested at the offer: a delayed round at the horizon.
    subscriber.clock.advance(50ms);
    EXPECT_EQ(subscriber.communication->take(), (std::vector<Sent>{{50, subscriber.to, {subscribe_text(1, 5)}}}));
    subscriber.clock.advance(100ms);
    // Now the eventgroup is in the table, so its subscribe leaves without the clock moving, at 50
    // + 100 = 150 ms.
    subscriber.offer(0xFFFFFF, false);
    // The earlier round is still unanswered, yet no stop subscribe goes in
    // front on this path.
    EXPECT_EQ(subscriber.communication->take(), (std::vector<Sent>{{150, subscriber.to, {subscribe_text(1, 5)}}}));
}

// An eventgroup over TCP is subscribed with the TCP endpoint option alone.
TEST(Required_service, a_tcp_subscription_carries_only_its_tcp_endpoint)
{
    Subscriber subscriber({0, 0});
    subscriber.offer(0xFFFFFF, false);
    const Endpoint tcp(Endpoint::protocol_tcp, "127.0.0.1", 40100, 0);
    // The UDP argument stays empty, so the entry gets no UDP option.
    auto subscription = subscriber.service->request_eventgroup(
        {3, 5}, [](bool, const nx::com::optional<Endpoint>&) {}, {}, tcp);
    // With a maximum of 0 the round comes at 400 ms, well within this second.
    subscriber.clock.advance(1s);
    std::vector<std::string> entries;
    for (const auto& sent : subscriber.communication->take()) {
        entries.insert(entries.end(), sent.entries.begin(), sent.entries.end());
    }
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "subscribe 1234.0001 v1 eg 3 ttl 5 tcp=" + tcp.to_string());
}

TEST(Required_service, rounds_without_an_acknowledgement_withdraw_the_earlier_subscribe_first)
{
    // With both delays 0, each round runs on the following advance by 0 ms, so everything happens
    // at time 0.
    Subscriber subscriber({0, 0});
    subscriber.offer(0xFFFFFF, true);
    auto first = subscriber.request(1);
    subscriber.clock.advance(0ms);
    subscriber.offer(0xFFFFFF, true);
    subscriber.clock.advance(0ms);
    // Clears the outstanding mark; the third round therefore sends the subscribe without a stop in
    // front.
    subscriber.ack(1, 0xFFFFFF);
    subscriber.offer(0xFFFFFF, true);
    subscriber.clock.advance(0ms);
    EXPECT_EQ(subscriber.communication->take(),
              (std::vector<Sent>{{0, subscriber.to, {subscribe_text(1, 0xFFFFFF)}},
                                 {0, subscriber.to, {subscribe_text(1, 0), subscribe_text(1, 0xFFFFFF)}},
                                 {0, subscriber.to, {subscribe_text(1, 0xFFFFFF)}}}));
}

TEST(Required_service, acknowledgements_report_the_state_once_and_expire_with_their_ttl)
{
    Subscriber subscriber;
    subscriber.offer(0xFFFFFF, true);
    auto forever = subscriber.request(1);
    auto limited = subscriber.request(2);
    subscriber.clock.advance(400ms);
    subscriber.ack(1, 0xFFFFFF, true);
    // A repeated acknowledgement must not add a second "1 on".
    subscriber.ack(1, 0xFFFFFF, true);
    subscriber.ack(2, 5);
    subscriber.clock.advance(3s);
    // Renews the TTL at 3400 ms, which moves the expiry from 5400 to 8400. The next advance ends
    // at 8399, one millisecond short of it.
    subscriber.ack(2, 5);
    subscriber.clock.advance(4999ms);
    EXPECT_EQ(subscriber.states,
              (std::vector<std::string>{"1 on " + Endpoint(Endpoint::protocol_udp, "239.0.0.7", 40007, 0).to_string(),
                                        "2 on"}));
    subscriber.clock.advance(1ms);
    // A whole year passes without ending eventgroup 1, whose TTL never runs out; only the TTL 0
    // acknowledgement after it does.
    subscriber.clock.advance(std::chrono::hours(24 * 365));
    subscriber.ack(1, 0);
    // Nobody requested eventgroup 7, so this is only logged.
    subscriber.ack(7, 3);
    EXPECT_EQ(subscriber.states,
              (std::vector<std::string>{"1 on " + Endpoint(Endpoint::protocol_udp, "239.0.0.7", 40007, 0).to_string(),
                                        "2 on", "2 off", "1 off"}));
    EXPECT_EQ(subscriber.log->count(incidents::unrequested_ack.code), 1u);
}

TEST(Required_service, stop_offer_ttl_expiry_and_reboot_each_report_the_service_down_once)
{
    {
        Subscriber subscriber;
        subscriber.offer(0xFFFFFF, true);
        auto subscription = subscriber.request(1);
        // The stop offer arrives before the subscribe round has run and must cancel it. Incident
        // details hold the service id in decimal, and 0x1234 is 4660.
        subscriber.offer(0, true);
        EXPECT_EQ(subscriber.downs, 1);
        EXPECT_EQ(subscriber.log->details(incidents::stop_offer_received.code), std::vector<std::string>{"4660"});
        subscriber.clock.advance(10s);
        // This subscription was never sent, so releasing it must not queue a stop either.
        subscription.reset();
        EXPECT_TRUE(subscriber.communication->sent().empty());
        EXPECT_TRUE(subscriber.communication->queued(subscriber.node).empty());
    }
    {
        Subscriber subscriber;
        subscriber.offer(3, true);
        subscriber.clock.advance(2s);
        // Renewed at 2 s, the offer lasts until 5 s; the next advance stops at 4.999 s.
        subscriber.offer(3, true);
        subscriber.clock.advance(2999ms);
        EXPECT_EQ(subscriber.downs, 0);
        subscriber.clock.advance(1ms);
        // The expiry must not be reported again, however long the service stays away.
        subscriber.clock.advance(1h);
        EXPECT_EQ(subscriber.downs, 1);
        EXPECT_EQ(subscriber.log->details(incidents::offer_ttl_expired.code), std::vector<std::string>{"4660"});
        // A later offer brings it up again.
        subscriber.offer(3, true);
        EXPECT_TRUE(subscriber.service->is_up());
    }
    {
        Subscriber subscriber;
        subscriber.offer(0xFFFFFF, true);
        subscriber.communication->reboot(subscriber.node);
        EXPECT_EQ(subscriber.downs, 1);
        EXPECT_FALSE(subscriber.service->is_up());
        // The reboot handler calls service_down directly, so unlike the other two ways down it
        // leaves no incident.
        EXPECT_TRUE(subscriber.log->entries().empty());
    }
}

TEST(Required_service, releasing_a_sent_subscription_queues_a_stop_subscribe)
{
    Subscriber subscriber({0, 0});
    subscriber.offer(0xFFFFFF, true);
    auto subscription = subscriber.request(1);
    auto unsent = subscriber.request(2);
    // Released before any round, so it is neither subscribed nor stopped.
    unsent.reset();
    subscriber.clock.advance(400ms);
    subscriber.communication->take();
    subscription.reset();
    // The stop waits in the queue: releasing a subscription does not send a message by itself.
    EXPECT_EQ(subscriber.communication->queued(subscriber.node), std::vector<std::string>{subscribe_text(1, 0)});
}

TEST(Required_service, a_second_request_for_an_eventgroup_is_not_reached_by_acknowledgements)
{
    Subscriber subscriber;
    subscriber.offer(0xFFFFFF, true);
    // Both requests would report with the same text, so a single "1 on" below shows that just one
    // of them was reached: the first, which holds the table entry.
    auto first = subscriber.request(1);
    auto second = subscriber.request(1);
    subscriber.clock.advance(400ms);
    subscriber.ack(1, 0xFFFFFF);
    EXPECT_EQ(subscriber.states, std::vector<std::string>{"1 on"});
    second.reset();
    subscriber.ack(1, 0);
    EXPECT_EQ(subscriber.states, std::vector<std::string>{"1 on"});
    EXPECT_EQ(subscriber.log->count(incidents::unrequested_ack.code), 1u);
}

// The owner drops the machine when it hears that the service went down, and
// a subscription when it hears it ended: from inside the timer, reboot
// handler or received entry that reports it.
TEST(Required_service, the_owner_may_drop_the_machine_or_a_subscription_inside_their_callbacks)
{
    // Path 0 lets the offer TTL run out, path 1 reboots the node, and the default sends a stop
    // offer.
    for (const int path : {0, 1, 2}) {
        SCOPED_TRACE(path);
        Subscriber subscriber;
        subscriber.drop_on_down = true;
        subscriber.offer(3, true);
        auto subscription = subscriber.request(1);
        subscriber.clock.advance(400ms);
        switch (path) {
        case 0:
            // The offer came at 0 with TTL 3, so its expiry at 3000 ms lies within this advance,
            // which ends at 3400.
            subscriber.clock.advance(3s);
            break;
        case 1:
            subscriber.communication->reboot(subscriber.node);
            break;
        default:
            subscriber.offer(0, true);
            break;
        }
        EXPECT_EQ(subscriber.downs, 1);
        EXPECT_FALSE(subscriber.service);
        // The reboot registration must go with the machine, or a later reboot would call into a
        // destroyed object.
        EXPECT_EQ(subscriber.communication->handler_count(subscriber.node), 0u);
        // The subscription outlives its machine and goes quietly.
        subscription.reset();
        subscriber.clock.advance(1h);
    }

    Subscriber subscriber;
    subscriber.offer(0xFFFFFF, true);
    // Declared ahead of the request because the callback captures it by reference in order to
    // release it.
    std::unique_ptr<Required_service::Eventgroup_subscription> subscription;
    int reports = 0;
    subscription = subscriber.service->request_eventgroup({1, 0xFFFFFF},
                                                          [&](bool subscribed, const nx::com::optional<Endpoint>&) {
                                                              ++reports;
                                                              // Releases the subscription from inside its own
                                                              // expiry timer, destroying the stored callback and
                                                              // that timer while they are in use. The copy made in
                                                              // unsubscribed is what keeps the running function
                                                              // valid.
                                                              if (!subscribed) {
                                                                  subscription.reset();
                                                              }
                                                          },
                                                          client_endpoint, {});
    subscriber.clock.advance(400ms);
    subscriber.ack(1, 2);
    // The acknowledgement's TTL of 2 s ends here. Together with the earlier "on" that makes two
    // reports.
    subscriber.clock.advance(2s);
    EXPECT_EQ(reports, 2);
    EXPECT_FALSE(subscription);
}

} // namespace
} // namespace oz::com::bridge::someip::sd::test
