// What the per-service gateways put on the wire and hand to the local side:
// responses and their return codes, subscriptions and notifications of a
// provided instance; requests, pending calls, responses and reconnection of
// a remote one.

#include <algorithm>

#include <gtest/gtest.h>

#include "fakes.h"
#include "oz/com/service/testing/incident_log.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_finder.h"
#include "provided_service/component_impl.h"
#include "provided_service/objects.h"
#include "required_service_interface/service.h"
#include "virtual_clock.h"

namespace oz::com::bridge::someip::gateway::test {
namespace {

using namespace std::chrono_literals;
using oz::com::service::testing::Incident_log;

// Builds a received message from raw bytes without a socket. The header is brought to its full
// size, with zeros for bytes left out. The tests index it by SOME/IP position: 0 to 3 service and
// method, 4 to 7 length, 8 and 9 client id, 10 and 11 session id, 14 message type, 15 return code.
protocol::Message_rx message(std::vector<std::uint8_t> header, std::vector<std::uint8_t> payload = {})
{
    header.resize(protocol::header_size);
    protocol::Message_rx received;
    received.header = protocol::Header_rx(bytes(std::move(header)));
    // An empty payload leaves the member as constructed instead of assigning an empty buffer.
    if (!payload.empty()) {
        received.payload = bytes(std::move(payload));
    }
    return received;
}

TEST(Provided_gateway, local_result_codes_as_return_codes)
{
    // Results 1 to 63 are shifted by 0x1F into the range 0x20 to 0x5E: 63 + 31 = 94 = 0x5E. Zero
    // stays zero, and the results from 64 up all collapse to 0x01, so the remote side cannot tell
    // them apart.
    const std::vector<std::pair<int, int>> cases = {{0, 0x00},  {1, 0x20},    {63, 0x5E},
                                                    {64, 0x01}, {0x82, 0x01}, {255, 0x01}};
    for (const auto& [result, code] : cases) {
        EXPECT_EQ(provided_service::return_code_of(static_cast<std::uint8_t>(result)), code) << result;
    }
}

TEST(Provided_gateway, responses_keep_the_request_ids_and_the_pending_limit_holds)
{
    Fake_server server;
    Fake_service_dispatcher dispatcher;
    // Wire id 1, internal id 0, at most one pending call, no time-out.
    const Method_mapping record{1, 0, 1, 0};
    // The token's lifetime stands for the offer's, and its number plays no part. The test holds it
    // so that it can end the offer with a reset while a call is still waiting.
    auto offer = std::make_shared<int>(0);
    provided_service::Method method(record, dispatcher, server, offer);
    auto sender = std::make_shared<Fake_remote>(Endpoint(Endpoint::protocol_udp, "10.0.0.9", 40000, 0));

    // Client 7 sends session 0x42, and below client 8 sends session 0x43. The different ids show
    // which of the two an outgoing message answers.
    method.call(message({0x12, 0x34, 0, 1, 0, 0, 0, 8, 0, 7, 0, 0x42, 1, 1, 0x00, 0}), sender);
    method.call(message({0x12, 0x34, 0, 1, 0, 0, 0, 8, 0, 8, 0, 0x43, 1, 1, 0x00, 0}), sender);
    ASSERT_EQ(dispatcher.replies.size(), 1u) << "the second call waits behind the limit of 1";
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.sent[0].header[14], 0x80);
    EXPECT_EQ(server.sent[0].header[15], 0x01) << "refused at the limit: E_NOT_OK";
    EXPECT_EQ(server.sent[0].header[9], 8);

    // Result 42 goes out as 42 + 0x1F = 0x49.
    dispatcher.replies[0](42, bytes({9, 9}));
    dispatcher.replies[0](0, bytes({1})); // a second reply is dropped
    ASSERT_EQ(server.sent.size(), 2u);
    const auto& response = server.sent[1];
    // Service, method, client and session come back as they were in the request, since the
    // requester matches the response by them. The length alone changes: 8 bytes of header that it
    // covers plus 2 of payload make 10.
    EXPECT_EQ(std::vector<std::uint8_t>(response.header.begin(), response.header.begin() + 12),
              (std::vector<std::uint8_t>{0x12, 0x34, 0, 1, 0, 0, 0, 10, 0, 7, 0, 0x42}));
    EXPECT_EQ(response.header[14], 0x80);
    EXPECT_EQ(response.header[15], 42 + 0x1F);
    EXPECT_EQ(response.payload, (std::vector<std::uint8_t>{9, 9}));
    // The reply handler ran twice but the call was counted down once. A second decrement would
    // upset the limit for later calls.
    EXPECT_EQ(method.outstanding(), 0);

    // A request without response calls and sends nothing back.
    method.call(message({0x12, 0x34, 0, 1, 0, 0, 0, 8, 0, 7, 0, 0x44, 1, 1, 0x01, 0}), sender);
    EXPECT_EQ(dispatcher.journal.back(), "call 0");
    EXPECT_EQ(server.sent.size(), 2u);

    // A reply after the offer ended goes nowhere.
    method.call(message({0x12, 0x34, 0, 1, 0, 0, 0, 8, 0, 7, 0, 0x45, 1, 1, 0x00, 0}), sender);
    // The limit is 1 and the call without response was not replied to. Had that call kept the
    // slot, this last request would have been refused with a message of its own, so the unchanged
    // count below also shows that it was taken.
    offer.reset();
    dispatcher.replies.back()(0, {});
    EXPECT_EQ(server.sent.size(), 2u);

    // A reply whose requester has gone goes nowhere, and frees its slot.
    auto offered = std::make_shared<int>(0);
    // A second method with a token of its own, because the first one's offer has ended and its
    // replies go nowhere for that reason already.
    provided_service::Method other(record, dispatcher, server, offered);
    auto leaving = std::make_shared<Fake_remote>(Endpoint(Endpoint::protocol_udp, "10.0.0.8", 40000, 0));
    other.call(message({0x12, 0x34, 0, 1, 0, 0, 0, 8, 0, 7, 0, 0x46, 1, 1, 0x00, 0}), leaving);
    EXPECT_EQ(other.outstanding(), 1);
    // The test gives up its hold on the requester while the call waits. The method must not keep
    // the peer alive on its own.
    leaving.reset();
    dispatcher.replies.back()(0, bytes({5}));
    EXPECT_EQ(server.sent.size(), 2u);
    // The slot has to come back even though nothing was sent. With a limit of 1 the method would
    // otherwise refuse from then on.
    EXPECT_EQ(other.outstanding(), 0);
}

// Two events in two overlapping eventgroups: event 0 is in both, event 1 in the first alone. The
// members are declared in order of dependence. The groups point to the event objects, and those
// are built from the mappings, so the groups have to be destroyed first and the mappings last.
struct Eventgroups : ::testing::Test {
    Fake_server server;
    Fake_service_dispatcher dispatcher;
    // Each mapping holds the wire id, the internal id and whether a new subscriber is sent the
    // current value, which is the case for event 1.
    std::vector<provided_service::Event_mapping> events{{0x8001, 0, false}, {0x8002, 1, true}};
    // After the two ids come the multicast threshold of 2, the subscriber limit, the scope and the
    // protocol, then the multicast endpoint and the indexes of the events.
    provided_service::Eventgroup_mapping first{
        5, 0, 2, 0xFFFF, 0, Endpoint::protocol_udp, Endpoint(Endpoint::protocol_udp, "239.0.0.9", 30555, 0), {0, 1}};
    // No multicast endpoint and threshold 0, so this eventgroup sends by unicast however many
    // subscribe.
    provided_service::Eventgroup_mapping second{6, 1, 0, 0xFFFF, 0, Endpoint::protocol_udp, {}, {0}};
    std::vector<provided_service::Event> event_objects;
    std::vector<provided_service::Eventgroup> groups;

    void SetUp() override
    {
        // The groups below keep the addresses of these elements. Without the reserved room the
        // second emplace_back could move the first event.
        event_objects.reserve(2);
        event_objects.emplace_back(events[0], dispatcher, server);
        event_objects.emplace_back(events[1], dispatcher, server);
        groups.reserve(2);
        groups.emplace_back(first, server, std::vector<provided_service::Event*>{&event_objects[0], &event_objects[1]});
        groups.emplace_back(second, server, std::vector<provided_service::Event*>{&event_objects[0]});
    }
    // An endpoint as a remote subscriber names it. The port is the same throughout, so the tests
    // tell subscribers apart by address.
    static nx::com::optional<Endpoint> udp(const std::string& address)
    {
        return Endpoint(Endpoint::protocol_udp, address, 40000, 0);
    }
};

TEST_F(Eventgroups, local_events_are_subscribed_once_and_notifications_switch_to_multicast_at_the_threshold)
{
    // The returned object is the subscription: it lasts as long as the test holds it, and reset()
    // plays the unsubscribe. The second argument, empty here, is the subscriber's TCP endpoint.
    auto one = groups[0].subscribe(udp("10.0.0.1"), {});
    ASSERT_TRUE(one);
    EXPECT_EQ(dispatcher.journal, (std::vector<std::string>{"subscribe 0", "subscribe 1", "update 1"}))
        << "the send-on-subscribe event asks for its current value";
    // The subscriber learns the group at once, although one subscriber is below the threshold of
    // 2. It has to be able to join before the sending switches over.
    EXPECT_EQ(one->multicast_endpoint().value().to_string(), "udp://239.0.0.9%0#30555");

    // The flag marks the answer to the requested current value. It goes to the subscribers waiting
    // for it, by unicast, and not to the eventgroup as a whole.
    event_objects[1].notify(bytes({1}), true);
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.sent[0].to, (std::vector<std::string>{"udp://10.0.0.1%0#40000"}));
    event_objects[0].notify(bytes({2}), false);
    EXPECT_EQ(server.sent.back().to, (std::vector<std::string>{"udp://10.0.0.1%0#40000"})) << "below the threshold";

    // This brings the first eventgroup to 2 subscribers, its threshold. The next subscription is
    // to the second eventgroup and counts for that one alone.
    auto two = groups[0].subscribe(udp("10.0.0.2"), {});
    auto other = groups[1].subscribe(udp("10.0.0.3"), {});
    // Event 0 now serves two eventgroups and three subscribers, but the local subscription was
    // made with the first of them.
    EXPECT_EQ(std::count(dispatcher.journal.begin(), dispatcher.journal.end(), "subscribe 0"), 1);
    server.sent.clear();
    event_objects[0].notify(bytes({3}), false);
    ASSERT_EQ(server.sent.size(), 2u) << "once per subscribed eventgroup";
    EXPECT_EQ(server.sent[0].to, (std::vector<std::string>{"udp://239.0.0.9%0#30555"}));
    EXPECT_EQ(server.sent[1].to, (std::vector<std::string>{"udp://10.0.0.3%0#40000"}));
    // Byte 14 is the message type, 0x02 for a notification, and byte 7 the low byte of the length:
    // 8 bytes of header plus 1 of payload.
    EXPECT_EQ(server.sent[0].header[14], 0x02);
    EXPECT_EQ(server.sent[0].header[7], 9);

    // The first eventgroup drops from 2 subscribers to 1, below the threshold, so the one that
    // remains is addressed directly again.
    one.reset();
    server.sent.clear();
    event_objects[0].notify(bytes({4}), false);
    EXPECT_EQ(server.sent[0].to, (std::vector<std::string>{"udp://10.0.0.2%0#40000"})) << "back to unicast";
    // With the first eventgroup empty, event 1 has no subscriber left and is unsubscribed locally.
    // Event 0 has to stay subscribed for the second eventgroup until `other` goes as well.
    two.reset();
    EXPECT_EQ(dispatcher.journal.back(), "unsubscribe 1");
    EXPECT_EQ(std::count(dispatcher.journal.begin(), dispatcher.journal.end(), "unsubscribe 0"), 0)
        << "still in the other eventgroup";
    other.reset();
    EXPECT_EQ(dispatcher.journal.back(), "unsubscribe 0");
}

TEST_F(Eventgroups, a_tcp_subscriber_needs_a_connection)
{
    // An eventgroup sent over TCP, with event 0 as its one event. The subscriber's endpoint is
    // therefore passed as the second argument of subscribe().
    provided_service::Eventgroup_mapping tcp_group{7, 0, 0, 0xFFFF, 0, Endpoint::protocol_tcp, {}, {0}};
    provided_service::Eventgroup group(tcp_group, server, {&event_objects[0]});
    const nx::com::optional<Endpoint> tcp = Endpoint(Endpoint::protocol_tcp, "10.0.0.1", 40000, 0);
    // As long as the server has no connection to this endpoint the subscription is refused, and
    // the count shows that the refused subscriber was not entered.
    EXPECT_FALSE(group.subscribe({}, tcp));
    EXPECT_EQ(group.subscribers(), 0);
    // The same request is accepted once the connection is there, so the earlier refusal has left
    // nothing behind that blocks it.
    server.tcp_connected = true;
    EXPECT_TRUE(group.subscribe({}, tcp));
}

// The eventgroup's limits and the subscriber's endpoint: a subscriber
// without an endpoint of the group's protocol counts but gets nothing by
// unicast; a full group refuses without a trace; threshold 0 never uses the
// group; an IPv6 link-local subscriber is served on the configured scope.
TEST_F(Eventgroups, endpoints_limits_and_scopes_of_subscribers)
{
    const Endpoint group_address(Endpoint::protocol_udp, "239.0.0.9", 30555, 0);
    // Threshold 0, at most 1 subscriber, scope 3. A group address is set all the same, to show
    // that the threshold of 0 alone keeps it out of use.
    provided_service::Eventgroup_mapping unicast_only{8, 0, 0, 1, 3, Endpoint::protocol_udp, group_address, {0}};
    provided_service::Eventgroup group(unicast_only, server, {&event_objects[0]});

    auto tcp_only = group.subscribe({}, Endpoint(Endpoint::protocol_tcp, "10.0.0.1", 40000, 0));
    ASSERT_TRUE(tcp_only) << "a UDP group takes a subscriber that names only TCP";
    EXPECT_EQ(group.subscribers(), 1);
    EXPECT_FALSE(tcp_only->multicast_endpoint()) << "threshold 0: no group destination";
    // The event still hands the server one message for the eventgroup, but with an empty list of
    // receivers, as the subscriber gave no UDP endpoint.
    event_objects[0].notify(bytes({1}), false);
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_TRUE(server.sent[0].to.empty()) << "nobody to send to by unicast";

    // A copy to compare with: the refused subscriber must not cause a local subscribe, unsubscribe
    // or update request.
    const auto journal_before = dispatcher.journal;
    EXPECT_FALSE(group.subscribe(udp("10.0.0.2"), {})) << "full at one subscriber";
    EXPECT_EQ(group.subscribers(), 1);
    EXPECT_EQ(dispatcher.journal, journal_before);
    // Frees the one place. Without this the link-local subscriber below would be refused by the
    // limit.
    tcp_only.reset();
    EXPECT_EQ(group.subscribers(), 0);

    // The endpoint comes in with scope 0, which does not say which link a fe80 address belongs to.
    // The message has to go out with the eventgroup's scope 3 in its place.
    auto link_local = group.subscribe(Endpoint(Endpoint::protocol_udp, "fe80::7", 40000, 0), {});
    ASSERT_TRUE(link_local);
    server.sent.clear();
    event_objects[0].notify(bytes({2}), false);
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.sent[0].to, (std::vector<std::string>{Endpoint(Endpoint::protocol_udp, "fe80::7", 40000, 3).to_string()}));
}

// Subscribe and stop subscribe pairs, about 40 to a datagram, must not grow
// what waits for the requested value: only current subscribers wait, once.
TEST_F(Eventgroups, only_current_subscribers_wait_for_the_requested_value_each_once)
{
    // Each subscription ends with its pass of the loop, before the requested value has arrived.
    // None of the hundred may still be waiting when the answer comes.
    for (std::uint16_t port = 41000; port < 41100; ++port) {
        auto passing = groups[0].subscribe(Endpoint(Endpoint::protocol_udp, "10.0.0.1", port, 0), {});
        ASSERT_TRUE(passing);
    }
    // Two subscriptions from the same endpoint and one from another. Ending `twice` must not take
    // the endpoint off the list, because `staying` still waits under it.
    auto staying = groups[0].subscribe(udp("10.0.0.2"), {});
    auto twice = groups[0].subscribe(udp("10.0.0.2"), {});
    auto other = groups[0].subscribe(udp("10.0.0.3"), {});
    other.reset();
    twice.reset();
    EXPECT_TRUE(staying);
    event_objects[1].notify(bytes({1}), true);
    ASSERT_FALSE(server.sent.empty());
    EXPECT_EQ(server.sent.back().to, (std::vector<std::string>{"udp://10.0.0.2%0#40000"}));

    // A regular sample before the answer empties the waiting list: the
    // answer then goes to nobody.
    auto late = groups[0].subscribe(udp("10.0.0.4"), {});
    ASSERT_TRUE(late);
    // This sample already carries a current value to the subscribers, so nobody needs the answer
    // any more.
    event_objects[1].notify(bytes({2}), false);
    server.sent.clear();
    event_objects[1].notify(bytes({3}), true);
    // The answer is still handed to the server as a message, with no receiver in it.
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_TRUE(server.sent[0].to.empty());
}

// The transport drops only peers nobody holds: a subscription holds its
// subscriber's for as long as it lasts.
TEST_F(Eventgroups, a_subscription_holds_its_subscriber_peer)
{
    // The server records the peers it hands out without holding them. Counting from here keeps the
    // checks independent of what was handed out earlier.
    const auto before = server.handed.size();
    auto one = groups[1].subscribe(udp("10.0.0.1"), {});
    auto two = groups[1].subscribe(udp("10.0.0.2"), {});
    ASSERT_EQ(server.handed.size(), before + 2);
    // These references do not keep the peers alive, so expired() tells whether a subscription
    // still holds one. Ending the first subscription must release its own peer and leave the
    // second one's alone.
    const auto first_peer = server.handed[before];
    const auto second_peer = server.handed[before + 1];
    EXPECT_FALSE(first_peer.expired());
    one.reset();
    EXPECT_TRUE(first_peer.expired());
    EXPECT_FALSE(second_peer.expired());
    two.reset();
    EXPECT_TRUE(second_peer.expired());
}

// The provided gateway's surroundings: the local instance found at once, a
// dispatcher that starts at once, and SD's offer machine as a record.
// A taken port: no offer goes out while the server does not listen, and the
// listen is tried again with a growing, bounded delay until it does.
TEST(Provided_gateway, offers_on_sd_only_once_its_server_listens)
{
    sd::test::Virtual_clock clock;
    std::vector<std::string> journal;
    // The gateway takes the server over, so the reference has to be taken before the move. It is
    // good for as long as the gateway keeps the server.
    auto owned_server = std::make_unique<Fake_server>();
    Fake_server& server = *owned_server;
    // Makes each start of the server fail until the test sets the flag, as with a port that is in
    // use.
    server.listening = false;
    provided_service::Component_impl gateway({"svc", "1", {}, {}, {}}, std::make_shared<Finding_at_once>(),
                                             std::make_shared<Dispatchers>(), std::move(owned_server),
                                             std::make_unique<Recorded_offer>(journal), clock.timer_factory(),
                                             std::make_shared<Incident_log>());
    gateway.start();
    gateway.service_state_changed(nx::com::runtime::Client::Service_state::connected,
                                  nx::com::runtime::serialization_type_default);
    gateway.service_state_changed(nx::com::runtime::Client::Service_state::offered, 0);
    // Both states were reported, but the server was started once: a further report must not start
    // it again while a retry is due.
    EXPECT_EQ(server.starts, 1);
    // Tries at 100, 300, 700, 1500, then every 2 s.
    clock.advance(1499ms);
    // The delay doubles from 100 ms, which puts tries at 100, 300 and 700 ms. With the first one
    // that makes 4, and the next is due at 1500 ms, one millisecond away.
    EXPECT_EQ(server.starts, 4);
    clock.advance(1ms);
    EXPECT_EQ(server.starts, 5);
    clock.advance(std::chrono::seconds(20));
    // From 1.5 s to 21.5 s there is a try every 2 s, the last exactly at the end: 5 + 10 = 15.
    EXPECT_EQ(server.starts, 15);
    // GoogleTest evaluates the streamed text just when the check fails, so front() is not called
    // on an empty journal.
    EXPECT_TRUE(journal.empty()) << journal.front();

    server.listening = true;
    // The 16th try falls due at 23.5 s and succeeds, and the offer follows from that try without a
    // further state change.
    clock.advance(2s);
    EXPECT_EQ(journal, std::vector<std::string>{"offer udp://127.0.0.1%0#30501"});
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(server.starts, 16) << "no more tries once it listens";

    // Gone and back: the first try listens, the offer follows at once.
    gateway.service_state_changed(nx::com::runtime::Client::Service_state::not_offered, 0);
    // The journal was not cleared, so the comparison below covers the whole run: the first offer,
    // its withdrawal and the new offer, with nothing doubled.
    gateway.service_state_changed(nx::com::runtime::Client::Service_state::offered, 0);
    EXPECT_EQ(
        journal,
        (std::vector<std::string>{"offer udp://127.0.0.1%0#30501", "stop offer", "offer udp://127.0.0.1%0#30501"}));
    (void)gateway.stop();
}

// The stop meets work in flight: a dispatcher start still pending, and in
// a second round calls waiting for their local replies. What arrives after
// the stop (the start's completion, the local instance's state, a sample, a
// reply) offers nothing and starts no server; the server went with the stop,
// so that anything still sent through it would be a use after free. A reply
// that comes once the gateway is gone finds nothing of it either.
TEST(Provided_gateway, what_arrives_after_the_stop_changes_nothing)
{
    // The two rounds differ in how far the gateway has come at the stop. In the first its
    // dispatcher has not finished starting, so nothing was offered; in the second it is offered
    // and two calls are open.
    for (const bool offered_first : {false, true}) {
        SCOPED_TRACE(offered_first ? "stopped while a call waits" : "stopped while the start is pending");
        sd::test::Virtual_clock clock;
        std::vector<std::string> journal;
        auto owned_server = std::make_unique<Fake_server>();
        Fake_server& server = *owned_server;
        auto dispatchers = std::make_shared<Dispatchers>();
        // With this set, a dispatcher's start is complete when the test fulfils `started`. That
        // lets the test choose whether it happens before or after the stop.
        dispatchers->defer_starts = true;
        provided_service::Configuration configuration{"svc", "1", {{0x0001, 0, 0xFFFF, 0}}, {{0x8001, 0, false}}, {}};
        auto gateway = std::make_unique<provided_service::Component_impl>(
            std::move(configuration), std::make_shared<Finding_at_once>(), dispatchers, std::move(owned_server),
            std::make_unique<Recorded_offer>(journal), clock.timer_factory(), std::make_shared<Incident_log>());
        // The late calls come in through the interface the local side uses. The reference is dead
        // after gateway.reset() and is not used from there on.
        oz::com::connector::Client& client = *gateway;
        gateway->start();
        ASSERT_EQ(dispatchers->made.size(), 1u);
        auto& dispatcher = *dispatchers->made[0];
        client.service_state_changed(nx::com::runtime::Client::Service_state::connected,
                                     nx::com::runtime::serialization_type_default);
        if (offered_first) {
            // The connected state is in already, so the completed start is the last thing missing
            // and the offer goes out from within this call.
            dispatcher.started.set_value();
            ASSERT_EQ(journal, std::vector<std::string>{"offer udp://127.0.0.1%0#30501"});
            auto sender = std::make_shared<Fake_remote>(Endpoint(Endpoint::protocol_udp, "10.0.0.9", 40000, 0));
            // Two requests are left open, sessions 0x42 and 0x43. One reply comes after the stop
            // and the other after the gateway's destruction.
            server.handler(message({0x12, 0x34, 0, 1, 0, 0, 0, 8, 0, 7, 0, 0x42, 1, 1, 0x00, 0}), sender);
            server.handler(message({0x12, 0x34, 0, 1, 0, 0, 0, 8, 0, 7, 0, 0x43, 1, 1, 0x00, 0}), sender);
            ASSERT_EQ(dispatcher.replies.size(), 2u);
        }
        // Drops the offer made in the second round, so that what is compared at the end happened
        // from the stop on.
        journal.clear();

        // The future is ready without any time passing, also in the first round, where the
        // dispatcher's start is still open. A stop that waited for the start would hang here,
        // because the test completes it later.
        auto stopped = gateway->stop();
        EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(dispatcher.stops, 1);
        if (!offered_first) {
            // The start completes after the stop. Its continuation must find the gateway stopped
            // and not go on to start the server or offer.
            dispatcher.started.set_value();
        }
        client.service_state_changed(nx::com::runtime::Client::Service_state::offered, 0);
        client.event_updated(0, bytes({1}), false);
        if (offered_first) {
            dispatcher.replies[0](0, bytes({7}));
        }
        // Long enough for several retries of the server start, had one of the late calls set a
        // timer.
        clock.advance(std::chrono::seconds(10));
        // Just the second round had an offer to withdraw. A new offer in either round would show
        // as an extra entry.
        const auto expected = offered_first ? std::vector<std::string>{"stop offer"} : std::vector<std::string>{};
        EXPECT_EQ(journal, expected);
        // The second reply handler is still held by the dispatcher. It must not reach into the
        // destroyed gateway when it is called.
        gateway.reset();
        // The late reply of a gone gateway finds nothing of it.
        if (offered_first) {
            dispatcher.replies[1](0, bytes({8}));
        }
    }
}

// Local samples go to the remote subscribers only while the instance is
// offered, and only for events of the table.
TEST(Provided_gateway, local_samples_reach_remote_subscribers_only_while_offered)
{
    sd::test::Virtual_clock clock;
    std::vector<std::string> journal;
    auto owned_server = std::make_unique<Fake_server>();
    Fake_server& server = *owned_server;
    // Taken before the move, like the server's reference. Through it the test gets at the
    // subscription factory that the gateway registers with its offer.
    auto owned_offer = std::make_unique<Recorded_offer>(journal);
    Recorded_offer& offer = *owned_offer;
    provided_service::Configuration configuration{"svc", "1", {}, {{0x8001, 0, false}}, {}};
    configuration.eventgroups =
        Eventgroup_table<provided_service::Eventgroup_mapping>({{5, 0, 0, 0xFFFF, 0, Endpoint::protocol_udp, {}, {0}}});
    provided_service::Component_impl gateway(
        std::move(configuration), std::make_shared<Finding_at_once>(), std::make_shared<Dispatchers>(),
        std::move(owned_server), std::move(owned_offer), clock.timer_factory(), std::make_shared<Incident_log>());
    oz::com::connector::Client& client = gateway;
    gateway.start();
    // A sample before the instance is connected has nobody to go to. What the server records is
    // cleared before the counting starts.
    client.event_updated(0, bytes({1}), false);
    client.service_state_changed(nx::com::runtime::Client::Service_state::connected,
                                 nx::com::runtime::serialization_type_default);
    client.service_state_changed(nx::com::runtime::Client::Service_state::offered, 0);
    // The gateway has handed its subscription factory to SD's side. Calling it plays a remote
    // subscribe: eventgroup 5 with a UDP endpoint and no TCP endpoint.
    ASSERT_TRUE(offer.subscriptions);
    auto subscription = offer.subscriptions(5, Endpoint(Endpoint::protocol_udp, "10.0.0.1", 40000, 0), {});
    ASSERT_TRUE(subscription);
    server.sent.clear();

    // The local side names an event by its internal id: 0 is the entry with wire id 0x8001, while
    // the id 1 used below has no entry.
    client.event_updated(0, bytes({2}), false);
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.sent[0].to, (std::vector<std::string>{"udp://10.0.0.1%0#40000"}));
    EXPECT_EQ(server.sent[0].payload, (std::vector<std::uint8_t>{2}));
    client.event_updated(1, bytes({3}), false);
    EXPECT_EQ(server.sent.size(), 1u) << "no such event";

    subscription.reset();
    client.service_state_changed(nx::com::runtime::Client::Service_state::not_offered, 0);
    client.event_updated(0, bytes({4}), false);
    EXPECT_EQ(server.sent.size(), 1u) << "not offered";
    (void)gateway.stop();
}

// What the request handler and the subscription factory turn away: a
// message of another type, an unknown method, an unknown eventgroup. Each is
// logged with its id and leaves nothing sent and no subscription.
TEST(Provided_gateway, unknown_methods_eventgroups_and_other_message_types_are_dropped_and_logged)
{
    sd::test::Virtual_clock clock;
    std::vector<std::string> journal;
    auto owned_server = std::make_unique<Fake_server>();
    Fake_server& server = *owned_server;
    auto owned_offer = std::make_unique<Recorded_offer>(journal);
    Recorded_offer& offer = *owned_offer;
    auto log = std::make_shared<Incident_log>();
    auto dispatchers = std::make_shared<Dispatchers>();
    // One method with wire id 1, internal id 0 and a limit of 5 pending calls. One eventgroup, 5,
    // is added below, so method 9 and eventgroup 6 are unknown.
    provided_service::Configuration configuration{"svc", "1", {{1, 0, 5, 0}}, {{0x8001, 0, false}}, {}};
    configuration.eventgroups =
        Eventgroup_table<provided_service::Eventgroup_mapping>({{5, 0, 0, 0xFFFF, 0, Endpoint::protocol_udp, {}, {0}}});
    provided_service::Component_impl gateway(std::move(configuration), std::make_shared<Finding_at_once>(),
                                             dispatchers, std::move(owned_server), std::move(owned_offer),
                                             clock.timer_factory(), log);
    gateway.start();
    gateway.service_state_changed(nx::com::runtime::Client::Service_state::connected,
                                  nx::com::runtime::serialization_type_default);
    gateway.service_state_changed(nx::com::runtime::Client::Service_state::offered, 0);
    // The handler and the subscription factory are set by the gateway. Without these checks a
    // gateway that did not come up would end in a call of an empty function.
    ASSERT_TRUE(server.handler);
    ASSERT_TRUE(offer.subscriptions);
    ASSERT_EQ(dispatchers->made.size(), 1u);
    auto& dispatcher = *dispatchers->made[0];
    auto sender = std::make_shared<Fake_remote>(Endpoint(Endpoint::protocol_udp, "10.0.0.9", 40000, 0));
    // Varies the two bytes this test is about, the low byte of the method id and the message type;
    // the rest is a valid request.
    const auto request = [](std::uint8_t method, std::uint8_t type) {
        return message({0x12, 0x34, 0, method, 0, 0, 0, 8, 0, 7, 0, 0x42, 1, 1, type, 0});
    };

    server.handler(request(1, 0x02), sender); // a notification
    server.handler(request(1, 0x80), sender); // a response
    server.handler(request(9, 0x00), sender);
    // The notification and the response both name the known method 1, so the message type is what
    // turns them away. The log keeps the offending id as text for the other two incidents.
    EXPECT_EQ(log->count(0x0002), 2u) << "invalid message type";
    EXPECT_EQ(log->details(0x0102), std::vector<std::string>{"9"}) << "invalid message id";
    // The empty result is what tells SD's side that the subscription was refused.
    EXPECT_FALSE(offer.subscriptions(6, Endpoint(Endpoint::protocol_udp, "10.0.0.9", 40000, 0), {}));
    EXPECT_EQ(log->details(0x0202), std::vector<std::string>{"6"}) << "invalid eventgroup id";
    // An empty journal covers the local events as well: the refused eventgroup has not subscribed
    // event 0.
    EXPECT_TRUE(dispatcher.journal.empty()) << dispatcher.journal.front();
    EXPECT_TRUE(server.sent.empty());

    // The same message as the first two apart from its type, 0x00 for a request, which shows that
    // the drops above were not due to the rest of the header.
    server.handler(request(1, 0x00), sender);
    EXPECT_EQ(dispatcher.journal, std::vector<std::string>{"call 0"}) << "the known method still gets through";
    (void)gateway.stop();
}

// What the tests of the requesting side share: a fake client that records requests, a log, timers
// driven by a virtual clock and the answers given to local callers. Time passes just when a test
// advances the clock, so time-outs and retries can be checked to the millisecond.
struct Remote_method : ::testing::Test {
    std::shared_ptr<Incident_log> log = std::make_shared<Incident_log>();
    Fake_client client;
    sd::test::Virtual_clock clock;
    std::shared_ptr<oz::com::service::chrono::Timer_factory> timers = clock.timer_factory();
    std::vector<std::pair<int, std::vector<std::uint8_t>>> answers;

    // Makes a reply handler that appends result and payload to `answers`. The number of entries
    // then shows whether a call was answered once, twice or not at all. The handler refers to the
    // fixture and must not be called after it.
    oz::com::connector::Reply_handler collect()
    {
        return [this](std::uint8_t code, nx::com::runtime::Serialized_payload payload) {
            answers.emplace_back(code, bytes_of(payload));
        };
    }
    // Starts from the header of the recorded request, so client id and session id match the
    // waiting call. Type and return code alone are replaced.
    protocol::Message_rx response(const Sent_message& request, std::uint8_t type, std::uint8_t code,
                                  std::vector<std::uint8_t> payload = {})
    {
        auto header = request.header;
        header[14] = type;
        header[15] = code;
        return message(header, std::move(payload));
    }
    // A service over a fake client and SD required service the caller
    // keeps hold of, for the remote instance at 10.0.0.5:40000. It refers to
    // `configuration`, which must outlive it.
    std::unique_ptr<required_service_interface::Service>
    make_service(const required_service_interface::Configuration& configuration,
                 Fake_client_dispatcher_factory& dispatchers, Fake_client*& remote, Fake_required_service*& sd_service)
    {
        // The raw pointers are taken before the objects move into the service. The caller may use
        // them for as long as the service exists.
        auto owned_client = std::make_unique<Fake_client>();
        remote = owned_client.get();
        auto owned_sd = std::make_unique<Fake_required_service>();
        sd_service = owned_sd.get();
        return std::make_unique<required_service_interface::Service>(
            configuration, dispatchers, std::move(owned_client), std::move(owned_sd), "1",
            Endpoint(Endpoint::protocol_udp, "10.0.0.5", 40000, 0), nx::com::optional<Endpoint>{},
            timers->create_timer(), timers, log);
    }
};

TEST_F(Remote_method, sessions_slots_and_the_limit)
{
    // Wire id 3, internal id 0, at most 12 waiting calls, no time-out. Without a time-out the
    // method needs no timer factory and gets a null pointer.
    const Method_mapping record{3, 0, 12, 0};
    required_service_interface::Method method(log, record, client, nullptr);
    const auto first = method.send_request(bytes({1}), collect());
    EXPECT_TRUE(first.accepted);
    EXPECT_EQ(client.sent[0].header[9], 0) << "client id: the slot";
    EXPECT_EQ(client.sent[0].header[11], 1) << "first session 1";
    EXPECT_EQ(client.sent[0].header[14], 0x00);
    // An empty reply handler makes it a request without response. It takes a session id but no
    // slot, as the count below shows.
    method.send_request(bytes({}), {});
    EXPECT_EQ(client.sent[1].header[14], 0x01) << "fire and forget";
    EXPECT_EQ(client.sent[1].header[11], 2) << "still advances the session";
    // One call waits already, so these 11 bring the number to the limit of 12. If the call without
    // response had taken a slot, the last of them would be refused.
    for (int call = 0; call < 11; ++call) {
        method.send_request(bytes({}), collect());
    }
    EXPECT_EQ(method.slot_count(), 12u) << "10 slots to start with, growing to the limit";
    // The 13th call with a handler is refused and still answered: its handler has run with result
    // 130 by the time send_request() returns, so a caller is not left waiting.
    const auto refused = method.send_request(bytes({}), collect());
    EXPECT_FALSE(refused.accepted);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, 130);
    EXPECT_TRUE(log->wait_for(0x0302));
}

TEST_F(Remote_method, a_limit_below_the_initial_slots_holds_and_a_freed_slot_is_used_again)
{
    // The limit of 4 is below the 10 slots a method starts with. Free slots alone must not let a
    // call in.
    const Method_mapping record{3, 0, 4, 0};
    required_service_interface::Method method(log, record, client, nullptr);
    std::vector<required_service_interface::Method::Sent> sent;
    for (int call = 0; call < 4; ++call) {
        sent.push_back(method.send_request(bytes({}), collect()));
        EXPECT_TRUE(sent.back().accepted) << call;
    }
    EXPECT_FALSE(method.send_request(bytes({}), collect()).accepted) << "the 5th call waiting at once";
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, 130);
    // A release names the slot and the session id. The session id tells this call from a later one
    // that may use the same slot.
    method.release_pending_call(sent[1].slot, sent[1].session_id);
    EXPECT_TRUE(method.send_request(bytes({}), collect()).accepted) << "one released makes room";
    // The count is that of the slots made, not of those in use. It stays at the initial 10 because
    // the limit does not allow more calls.
    EXPECT_EQ(method.slot_count(), 10u);
    // The same pair a second time, as from a caller that releases twice. Four calls are waiting
    // again, and counting this release would let a fifth in.
    method.release_pending_call(sent[1].slot, sent[1].session_id);
    EXPECT_FALSE(method.send_request(bytes({}), collect()).accepted) << "a stale release frees no slot";
    // Answers the four waiting calls and takes them off the count in one go, so exactly four new
    // ones fit before the next refusal.
    method.abandon_all(255);
    for (int call = 0; call < 4; ++call) {
        EXPECT_TRUE(method.send_request(bytes({}), collect()).accepted) << "after abandon_all, call " << call;
    }
    EXPECT_FALSE(method.send_request(bytes({}), collect()).accepted) << "the limit holds again";
}

TEST_F(Remote_method, session_ids_wrap_to_one)
{
    const Method_mapping record{3, 0, 0xFFFF, 0};
    required_service_interface::Method method(log, record, client, nullptr);
    // Calls without a handler do not wait, so the loop does not run into the limit of waiting
    // calls.
    for (int call = 0; call < 65536; ++call) {
        method.send_request(bytes({}), {});
    }
    // Index 65534 is the 65535th request and carries 0xFFFF in bytes 10 and 11. The one after it
    // carries 1 and not 0, because session id 0 is left out at the wrap.
    EXPECT_EQ(client.sent[65534].header[10], 0xFF);
    EXPECT_EQ(client.sent[65534].header[11], 0xFF);
    EXPECT_EQ(client.sent[65535].header[10], 0);
    EXPECT_EQ(client.sent[65535].header[11], 1);
}

TEST_F(Remote_method, responses_complete_their_call_once)
{
    const Method_mapping record{3, 0, 0xFFFF, 0};
    required_service_interface::Method method(log, record, client, nullptr);
    struct Case {
        std::uint8_t type;
        std::uint8_t code;
        int result;
    };
    // The reverse of what the provided side does: 0x20 to 0x5E become 1 to 63, for both message
    // types, as 0x49 - 0x1F = 42. What lies outside becomes 128. That includes 0x5F, one past the
    // range, and an error message (0x81) with return code 0, which must not pass for a success.
    const std::vector<Case> cases = {{0x80, 0x00, 0},   {0x80, 0x20, 1},  {0x80, 0x5E, 63}, {0x80, 0x5F, 128},
                                     {0x81, 0x00, 128}, {0x81, 0x49, 42}, {0x80, 0x01, 128}};
    for (const auto& test : cases) {
        answers.clear();
        const auto sent = method.send_request(bytes({}), collect());
        // A copy, because both the response and its repetition are built from this header.
        const auto request = client.sent.back();
        method.handle_response(response(request, test.type, test.code, {5}));
        // The same datagram again: the call is answered already.
        method.handle_response(response(request, test.type, test.code, {5}));
        ASSERT_EQ(answers.size(), 1u) << int(test.code);
        EXPECT_EQ(answers[0].first, test.result) << int(test.type) << " " << int(test.code);
        EXPECT_EQ(answers[0].second, (std::vector<std::uint8_t>{5}));
        // Gives the slot back, so the next case starts with no call waiting.
        method.release_pending_call(sent.slot, sent.session_id);
    }
    // One incident for each repeated datagram, hence as many as there are cases.
    EXPECT_TRUE(log->wait_for(0x0502, cases.size()));
    auto stray = client.sent.back().header;
    // The client id carries the slot, so this response names slot 9, where no call waits. It is
    // logged as a different incident from a repeated response.
    stray[9] = 9;
    method.handle_response(message(stray));
    EXPECT_TRUE(log->wait_for(0x0402));
}

TEST_F(Remote_method, a_call_with_a_time_out_is_answered_when_it_runs_out)
{
    // The last member is the time-out, 200 ms here. That is why this method gets the timer factory
    // while the others pass null.
    const Method_mapping record{3, 0, 0xFFFF, 200};
    required_service_interface::Method method(log, record, client, timers.get());
    const auto sent = method.send_request(bytes({}), collect());
    // One millisecond short of the time-out nothing may happen yet; the next one completes the
    // call with 128, the same result as for a failed response.
    clock.advance(199ms);
    EXPECT_TRUE(answers.empty());
    clock.advance(1ms);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, 128);
    method.handle_response(response(client.sent.back(), 0x80, 0));
    EXPECT_EQ(answers.size(), 1u) << "a late response finds the call answered";
    // The caller's release comes after the time-out has answered the call, as it does when a local
    // caller drops its call object late.
    method.release_pending_call(sent.slot, sent.session_id);
}

TEST_F(Remote_method, losing_the_instance_answers_every_waiting_call)
{
    const Method_mapping record{3, 0, 0xFFFF, 0};
    required_service_interface::Method method(log, record, client, nullptr);
    method.send_request(bytes({}), collect());
    method.send_request(bytes({}), collect());
    // The code passed in is the result the callers see, so 255 tells a lost instance from a
    // time-out or a failed response, which give 128. Both calls get it within this call.
    method.abandon_all(255);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].first, 255);
    EXPECT_EQ(answers[1].first, 255);
}

// A remote instance with one method, one event and one UDP eventgroup, each with internal id 0. It
// is returned by value and a service refers to its configuration, so a test has to keep the result
// in a variable that outlives the service.
required_service_interface::Configuration remote_configuration()
{
    required_service_interface::Configuration configuration;
    configuration.service_id = "svc";
    configuration.instance_id = "1";
    configuration.someip_service_id = 0x2222;
    configuration.someip_instance_id = 1;
    configuration.major_version = 1;
    configuration.local_endpoint = Endpoint(Endpoint::protocol_udp, "127.0.0.1", 30502, 0);
    configuration.methods = {{1, 0, 0xFFFF, 0}};
    configuration.events = {{0x8001, 0, 0}};
    configuration.eventgroups =
        Eventgroup_table<required_service_interface::Eventgroup_mapping>({{5, 0, Endpoint::protocol_udp, 0, 3}});
    return configuration;
}

TEST_F(Remote_method, a_connection_that_cannot_be_opened_is_tried_again)
{
    const auto configuration = remote_configuration();
    Fake_client_dispatcher_factory dispatchers;
    auto owned_client = std::make_unique<Fake_client>();
    Fake_client& remote = *owned_client;
    // The fake client turns down the first connect and accepts the next.
    remote.refuse_connects = 1;
    auto sd_service = std::make_unique<Fake_required_service>();
    required_service_interface::Service service(
        configuration, dispatchers, std::move(owned_client), std::move(sd_service), "1",
        Endpoint(Endpoint::protocol_udp, "10.0.0.5", 40000, 0), {}, timers->create_timer(), timers, log);
    // The client has its remote endpoint from construction on, before start() and connect().
    EXPECT_EQ(remote.remote.to_string(), "udp://10.0.0.5%0#40000");
    service.start();
    service.connect();
    // A refused connect is no final failure: the service stays in connecting and has set a timer
    // for the next try.
    EXPECT_EQ(service.state(), required_service_interface::Service::State::connecting);
    // The retry falls due after 500 ms. The local offer is made when the connection stands and not
    // before, so there is exactly one.
    clock.advance(500ms);
    EXPECT_EQ(remote.connects, 2);
    EXPECT_EQ(service.state(), required_service_interface::Service::State::available);
    EXPECT_EQ(dispatchers.dispatcher->offers, 1);

    // A lost connection withdraws the instance and answers its calls.
    auto handler = service.get_method_call_handler();
    // The result is held on purpose: the call has to be still waiting when the connection is lost
    // below.
    const auto call = handler(0, bytes({}), collect());
    EXPECT_TRUE(call);
    EXPECT_FALSE(handler(7, bytes({}), collect())) << "no such method";
    // Plays the transport reporting a lost connection. The service withdraws the local instance
    // and answers the waiting call with 255 before this returns.
    remote.state_handler(protocol::Client::Connection_state::disconnected);
    EXPECT_EQ(dispatchers.dispatcher->withdrawals, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, 255);
    // The handler fetched earlier stays usable but refuses calls until the service is available
    // again.
    EXPECT_FALSE(handler(0, bytes({}), collect())) << "not available";
    // The loss starts the same 500 ms delay as a refused connect, and the new connection brings a
    // second local offer.
    clock.advance(500ms);
    EXPECT_EQ(service.state(), required_service_interface::Service::State::available);
    EXPECT_EQ(dispatchers.dispatcher->offers, 2);
    service.stop();
}

// The stop meets a reconnection that is due: the retry never runs. It
// meets a call waiting for its response: the call is answered once, with
// 255, and the call's release after the stop touches nothing.
TEST_F(Remote_method, a_stop_ends_a_due_reconnection_and_answers_the_waiting_calls_once)
{
    const auto configuration = remote_configuration();
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "available with a call waiting" : "a reconnection due");
        // The log, the timers and the answers are shared by both rounds, so the answers of the
        // round before have to go.
        answers.clear();
        Fake_client_dispatcher_factory dispatchers;
        auto owned_client = std::make_unique<Fake_client>();
        Fake_client& remote = *owned_client;
        // With one refusal the service is left waiting for its retry, and with none it becomes
        // available at once.
        remote.refuse_connects = connected ? 0 : 1;
        required_service_interface::Service service(
            configuration, dispatchers, std::move(owned_client), std::make_unique<Fake_required_service>(), "1",
            Endpoint(Endpoint::protocol_udp, "10.0.0.5", 40000, 0), {}, timers->create_timer(), timers, log);
        service.start();
        service.connect();
        // Declared outside the branch so that the call object outlives the stop. Its release below
        // then meets a service that has ended its calls already.
        std::shared_ptr<nx::com::runtime::Method_call> call;
        if (connected) {
            ASSERT_EQ(service.state(), required_service_interface::Service::State::available);
            call = service.get_method_call_handler()(0, bytes({}), collect());
            ASSERT_TRUE(call);
        } else {
            ASSERT_EQ(service.state(), required_service_interface::Service::State::connecting);
        }
        (void)service.stop();
        // The answer is there as soon as stop() returns. The round with the pending retry had no
        // call and gets no answer.
        EXPECT_EQ(answers.size(), connected ? 1u : 0u);
        if (connected) {
            EXPECT_EQ(answers[0].first, 255);
        }
        // Dropping the call object releases the call. The later check of `answers` shows that this
        // does not answer it again.
        call.reset();
        // Ten times the 500 ms after which the retry was due. Had the stop left it armed, the fake
        // client would accept now and an offer would be counted.
        clock.advance(std::chrono::seconds(5));
        EXPECT_EQ(service.state(), required_service_interface::Service::State::stopped);
        EXPECT_EQ(dispatchers.dispatcher->offers, connected ? 1 : 0);
        EXPECT_EQ(answers.size(), connected ? 1u : 0u);
        EXPECT_EQ(clock.pending(), 0u) << "no timer left behind";
    }
}

TEST_F(Remote_method, notifications_reach_local_subscribers)
{
    const auto configuration = remote_configuration();
    Fake_client_dispatcher_factory dispatchers;
    Fake_client* remote = nullptr;
    Fake_required_service* sd_service = nullptr;
    auto service = make_service(configuration, dispatchers, remote, sd_service);
    service->start();
    service->connect();
    ASSERT_EQ(service->state(), required_service_interface::Service::State::available);
    // The event is reported as subscribed twice, but both reports concern the same eventgroup, and
    // one request to SD covers it.
    service->event_subscription_changed(0, nx::com::runtime::Event_state::subscribed);
    service->event_subscription_changed(0, nx::com::runtime::Event_state::subscribed);
    EXPECT_EQ(sd_service->eventgroup_requests, 1) << "one SD request per eventgroup";
    // A notification of event 0x8001 from service 0x2222. The length of 12 is 8 bytes of header
    // plus the 4 of payload, and the payload must arrive locally unchanged.
    remote->handler(message({0x22, 0x22, 0x80, 0x01, 0, 0, 0, 12, 0, 0, 0, 1, 1, 1, 0x02, 0}, {0, 0, 0, 7}));
    ASSERT_EQ(dispatchers.dispatcher->events.size(), 1u);
    EXPECT_EQ(dispatchers.dispatcher->events[0].second, (std::vector<std::uint8_t>{0, 0, 0, 7}));
    // Event 0x8009 is not in the table. It is logged and not handed to the local side.
    remote->handler(message({0x22, 0x22, 0x80, 0x09, 0, 0, 0, 8, 0, 0, 0, 1, 1, 1, 0x02, 0}));
    EXPECT_TRUE(log->wait_for(0x0702));
    service->stop();
}

// A subscribe acknowledgement that names a multicast group: a UDP client
// joins it once per subscription (an IPv6 group in the eventgroup's scope),
// leaves it when the subscription ends, and a TCP client, which cannot join,
// says so.
TEST_F(Remote_method, an_acknowledged_multicast_group_is_joined_once_and_left_with_the_subscription)
{
    struct Case {
        const char* name;
        bool tcp_client;
        std::uint64_t scope;
        Endpoint group;
        const char* joined;
    };
    // For IPv6 the acknowledged group comes without a scope and is joined with the eventgroup's:
    // scope 3 turns ff14::9%0 into ff14::9%3. The TCP case names the same group as the first, so
    // the kind of client is the one difference that counts.
    const std::vector<Case> cases = {
        {"IPv4 group", false, 0, Endpoint(Endpoint::protocol_udp, "239.0.0.9", 30555, 0), "udp://239.0.0.9%0#30555"},
        {"IPv6 group in the eventgroup's scope", false, 3, Endpoint(Endpoint::protocol_udp, "ff14::9", 30555, 0),
         "udp://ff14::9%3#30555"},
        {"TCP client", true, 0, Endpoint(Endpoint::protocol_udp, "239.0.0.9", 30555, 0), "udp://239.0.0.9%0#30555"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The log belongs to the fixture, and the counts below are per case.
        log->clear();
        auto configuration = remote_configuration();
        configuration.eventgroups = Eventgroup_table<required_service_interface::Eventgroup_mapping>(
            {{5, 0, test.tcp_client ? Endpoint::protocol_tcp : Endpoint::protocol_udp, test.scope, 3}});
        Fake_client_dispatcher_factory dispatchers;
        Fake_client* client_of_service = nullptr;
        Fake_required_service* sd_service = nullptr;
        auto service = make_service(configuration, dispatchers, client_of_service, sd_service);
        Fake_client& remote = *client_of_service;
        // Set before the start, so that the client is of the right kind by the time a group is to
        // be joined.
        remote.tcp = test.tcp_client;
        service->start();
        service->connect();
        service->event_subscription_changed(0, nx::com::runtime::Event_state::subscribed);
        // The service registers this callback with its SD side when the first local subscriber
        // comes. Through it the test plays the acknowledgements.
        ASSERT_TRUE(sd_service->subscription_state);
        const auto acknowledged = [&](bool subscribed, nx::com::optional<Endpoint> group) {
            sd_service->subscription_state(subscribed, group);
        };
        // Counts the receivers that somebody still holds. `joined` records the joins and does not
        // shrink, so leaving a group shows here alone.
        const auto receiving = [&] {
            return std::count_if(remote.receivers.begin(), remote.receivers.end(),
                                 [](const auto& receiver) { return !receiver.expired(); });
        };

        acknowledged(true, {});
        EXPECT_TRUE(remote.joined.empty()) << "no group: notifications come over the client's own socket";
        acknowledged(true, test.group);
        // The attempt is recorded for a TCP client too. It differs in what follows: an incident in
        // the log and no receiver.
        ASSERT_EQ(remote.joined, std::vector<std::string>{test.joined});
        if (test.tcp_client) {
            EXPECT_EQ(log->count(0x0902), 1u);
            EXPECT_EQ(receiving(), 0);
            service->stop();
            continue;
        }
        EXPECT_EQ(log->count(0x0902), 0u);
        EXPECT_EQ(receiving(), 1);
        // Acknowledgements repeat as a subscription is renewed. Neither one with the same group
        // nor one without a group may join again or drop the membership.
        acknowledged(true, test.group);
        acknowledged(true, {});
        EXPECT_EQ(remote.joined.size(), 1u) << "joined already";
        EXPECT_EQ(receiving(), 1);
        // A lost subscription releases the receiver, and the next acknowledgement has to join anew
        // instead of taking the group as joined.
        acknowledged(false, {});
        EXPECT_EQ(receiving(), 0) << "the subscription ended";
        acknowledged(true, test.group);
        EXPECT_EQ(remote.joined.size(), 2u) << "subscribed again";
        EXPECT_EQ(receiving(), 1);
        // The membership also ends from the local side. No report from SD is needed for that.
        service->event_subscription_changed(0, nx::com::runtime::Event_state::not_subscribed);
        EXPECT_EQ(receiving(), 0) << "the last local subscriber went";
        service->stop();
    }
}

// Local clients that ask for the value at subscription get the last
// notification, and only while the instance is there.
TEST_F(Remote_method, a_requested_update_answers_with_the_cached_notification_while_available)
{
    const auto configuration = remote_configuration();
    Fake_client_dispatcher_factory dispatchers;
    // Set before the service is built, so the dispatcher has the setting from the start.
    dispatchers.dispatcher->update_on_subscription = true;
    auto owned_client = std::make_unique<Fake_client>();
    Fake_client& remote = *owned_client;
    required_service_interface::Service service(
        configuration, dispatchers, std::move(owned_client), std::make_unique<Fake_required_service>(), "1",
        Endpoint(Endpoint::protocol_udp, "10.0.0.5", 40000, 0), {}, timers->create_timer(), timers, log);
    EXPECT_EQ(service.instance_id(), "1");
    service.start();
    service.connect();
    ASSERT_EQ(service.state(), required_service_interface::Service::State::available);
    service.event_subscription_changed(0, nx::com::runtime::Event_state::subscribed);
    // Before the first notification the result is an empty list and not an empty payload, so the
    // caller can tell that there is no value.
    EXPECT_TRUE(service.request_event_update(0).empty()) << "nothing cached yet";
    remote.handler(message({0x22, 0x22, 0x80, 0x01, 0, 0, 0, 12, 0, 0, 0, 1, 1, 1, 0x02, 0}, {0, 0, 0, 7}));
    remote.handler(message({0x22, 0x22, 0x80, 0x01, 0, 0, 0, 12, 0, 0, 0, 1, 1, 1, 0x02, 0}, {0, 0, 0, 8}));
    // Two notifications came in, with 7 and then 8. The cache holds one value per event, and the
    // later one replaces the earlier.
    const auto cached = service.request_event_update(0);
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(bytes_of(cached[0]), (std::vector<std::uint8_t>{0, 0, 0, 8}));
    EXPECT_TRUE(service.request_event_update(1).empty()) << "no such event";
    // The value 8 was cached a moment ago, but with the connection gone it may be out of date, so
    // the request gets nothing.
    remote.state_handler(protocol::Client::Connection_state::disconnected);
    EXPECT_TRUE(service.request_event_update(0).empty()) << "not available";
    service.stop();
}

} // namespace
} // namespace oz::com::bridge::someip::gateway::test
