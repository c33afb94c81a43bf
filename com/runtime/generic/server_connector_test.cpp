/*
 * Checks the server connector against a process runtime in stub mode: the states in which its
 * operations are allowed, and what passes between a program's server and its consumers. The
 * runtime is built first, then the service, then the consumers, so that destruction runs the other
 * way and stops the connectors before the runtime. Callbacks are observed as journal lines; a test
 * waits for a line that must come before it compares the whole list or checks that another line is
 * absent.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/com/runtime/client_connector.h"
#include "nx/com/runtime/server_connector.h"
#include "test_support.h"

namespace nx::com::runtime {
namespace {

using test::Connected_client;
using test::Find_recorder;
using test::is_ready;
using test::make_payload;
using test::Offered_service;
using test::Recording_server;
using test::server_configuration;
using test::Stub_component;
using test::value_of;

TEST(Server_connector, operations_outside_a_start_are_illegal_state)
{
    Stub_component runtime;
    auto connector = runtime.component_impl().create_server_connector();
    Recording_server server;

    // Refused for want of a configuration, although the runtime itself is running.
    auto unconfigured = connector->start(server, "1");
    // Checked before get, which would otherwise block the test on a future that never completes.
    ASSERT_TRUE(is_ready(unconfigured));
    EXPECT_EQ(unconfigured.get(), Return_code::illegal_state);

    // A configuration alone does not make the connector started: the operations below need the
    // dispatcher that only start creates.
    ASSERT_EQ(connector->configure(server_configuration()), Return_code::ok);
    EXPECT_EQ(connector->start_offer(), Return_code::illegal_state);
    EXPECT_EQ(connector->stop_offer(), Return_code::illegal_state);
    EXPECT_EQ(connector->update_event(0, {make_payload({1})}), Return_code::illegal_state);
    EXPECT_EQ(connector->update_requested_event(0, {make_payload({1})}), Return_code::illegal_state);
    EXPECT_EQ(connector->update_event_subscription(0, Event_state::subscribed), Return_code::illegal_state);

    // With no dispatcher to stop, the future must be ready on return, without any waiting.
    auto never_started = connector->stop();
    EXPECT_TRUE(is_ready(never_started));
}

TEST(Server_connector, life_cycle_start_stop_and_start_again_with_a_new_configuration)
{
    Stub_component runtime;
    auto connector = runtime.component_impl().create_server_connector();
    Recording_server server;
    ASSERT_EQ(connector->configure(server_configuration("first")), Return_code::ok);
    // Replaces "first". The find for "svc" further down succeeds only if start used this later
    // configuration.
    ASSERT_EQ(connector->configure(server_configuration("svc")), Return_code::ok);

    auto started = connector->start(server, "1");
    EXPECT_EQ(value_of(started), Return_code::ok);
    EXPECT_EQ(connector->configure(server_configuration("other")), Return_code::illegal_state);
    // A second start would abandon the running registration.
    auto again = connector->start(server, "2");
    ASSERT_TRUE(is_ready(again));
    EXPECT_EQ(again.get(), Return_code::illegal_state);

    EXPECT_EQ(connector->start_offer(), Return_code::ok);
    EXPECT_NE(runtime.find("svc", "1"), nullptr);

    // The wait matters: until the stop completes the connector still holds its dispatcher, and the
    // configure below would give illegal_state.
    auto stopped = connector->stop();
    value_of(stopped);
    EXPECT_EQ(connector->start_offer(), Return_code::illegal_state);
    EXPECT_EQ(connector->configure(server_configuration("other")), Return_code::ok);

    auto restarted = connector->start(server, "2");
    EXPECT_EQ(value_of(restarted), Return_code::ok);
    EXPECT_EQ(connector->start_offer(), Return_code::ok);
    EXPECT_NE(runtime.find("other", "2"), nullptr);
    auto stopped_again = connector->stop();
    value_of(stopped_again);
}

TEST(Server_connector, refused_registrations_give_start_failed)
{
    Stub_component runtime;
    // Occupies the pair "svc" and "1" for the whole test, as it is destroyed only after the
    // connectors made in the loop.
    Offered_service taken(runtime.component_impl(), "1");

    // The same pair a second time, and the any-instance id: the dispatcher
    // stays unregistered and the program is told so. The connector stays
    // started until its stop; an offer through it reaches nobody.
    for (const char* instance : {"1", "*"}) {
        SCOPED_TRACE(instance);
        auto connector = runtime.component_impl().create_server_connector();
        Recording_server server;
        ASSERT_EQ(connector->configure(server_configuration()), Return_code::ok);
        auto started = connector->start(server, instance);
        EXPECT_EQ(value_of(started), Return_code::start_failed);
        EXPECT_EQ(connector->start_offer(), Return_code::ok);

        auto recorder = std::make_shared<Find_recorder>();
        auto find = runtime.component_impl().start_find_service("svc", "*", recorder->handler());
        ASSERT_TRUE(recorder->journal.wait_for("found 1"));
        // The one entry is the instance of `taken`. Had the refused connector's offer been
        // registered as well, the find for "*" would have had more than this single line with a
        // single instance to report.
        EXPECT_EQ(recorder->journal.lines(), std::vector<std::string>{"found 1"});
        auto stopped = connector->stop();
        value_of(stopped);
    }
}

TEST(Server_connector, first_subscriber_is_confirmed_by_the_server)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    auto handle = runtime.find("svc", "1");
    Connected_client first(runtime.component_impl(), handle);
    ASSERT_TRUE(first.client.journal.wait_for("state offered 0"));

    EXPECT_EQ(first.connector->subscribe_event(1, false), Return_code::ok);
    ASSERT_TRUE(service.server.journal.wait_for("subscription 1 subscribed"));
    // The types come before the subscription, so the server knows how to serialize by the time it
    // hears of a subscriber. The 0 in the list is the default serialization type of
    // client_configuration.
    EXPECT_EQ(service.server.journal.lines(), (std::vector<std::string>{"types 1 [0]", "subscription 1 subscribed"}));
    // The connector answered the dispatcher with not_subscribed, so the consumer hears of no
    // subscription until the server confirms it below.
    EXPECT_FALSE(first.client.journal.contains("event_state 1 subscribed"));

    EXPECT_EQ(service.connector->update_event_subscription(1, Event_state::subscribed), Return_code::ok);
    ASSERT_TRUE(first.client.journal.wait_for("event_state 1 subscribed"));

    // A later subscriber is told at once, without the server.
    Connected_client second(runtime.component_impl(), handle);
    ASSERT_TRUE(second.client.journal.wait_for("state offered 0"));
    EXPECT_EQ(second.connector->subscribe_event(1, false), Return_code::ok);
    ASSERT_TRUE(second.client.journal.wait_for("event_state 1 subscribed"));

    EXPECT_EQ(service.connector->update_event(1, {make_payload({7, 8})}), Return_code::ok);
    EXPECT_TRUE(first.client.journal.wait_for("event 1 [7,8]"));
    EXPECT_TRUE(second.client.journal.wait_for("event 1 [7,8]"));

    // Only the departure of the last subscriber reaches the server.
    EXPECT_EQ(first.connector->unsubscribe_event(1), Return_code::ok);
    EXPECT_EQ(second.connector->unsubscribe_event(1), Return_code::ok);
    ASSERT_TRUE(service.server.journal.wait_for("subscription 1 not_subscribed"));
    // Four lines in all: neither the second subscription nor the first departure added one. The
    // types list becomes empty because no subscriber is left.
    EXPECT_EQ(service.server.journal.lines(),
              (std::vector<std::string>{"types 1 [0]", "subscription 1 subscribed", "types 1 []",
                                        "subscription 1 not_subscribed"}));
}

TEST(Server_connector, server_that_refuses_a_subscription_drops_its_subscribers)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    Connected_client consumer(runtime.component_impl(), runtime.find("svc", "1"));
    ASSERT_TRUE(consumer.client.journal.wait_for("state offered 0"));
    consumer.connector->subscribe_event(0, false);
    ASSERT_TRUE(service.server.journal.wait_for("subscription 0 subscribed"));
    service.connector->update_event_subscription(0, Event_state::subscribed);
    ASSERT_TRUE(consumer.client.journal.wait_for("event_state 0 subscribed"));

    // The server takes back its confirmation. The consumer is told, and the server itself then
    // sees the same two lines as when a last subscriber leaves.
    EXPECT_EQ(service.connector->update_event_subscription(0, Event_state::not_subscribed), Return_code::ok);
    ASSERT_TRUE(consumer.client.journal.wait_for("event_state 0 not_subscribed"));
    ASSERT_TRUE(service.server.journal.wait_for("subscription 0 not_subscribed"));
    EXPECT_EQ(service.server.journal.lines().at(2), "types 0 []");

    // Samples no longer reach the dropped subscriber; a fresh sample on the
    // other event, with nobody subscribed, shows the queue has been worked.
    service.connector->update_event(0, {make_payload({1})});
    consumer.connector->subscribe_event(1, false);
    ASSERT_TRUE(service.server.journal.wait_for("subscription 1 subscribed"));
    EXPECT_FALSE(consumer.client.journal.contains("event 0 [1]"));
}

TEST(Server_connector, requested_update_is_answered_later_by_the_server)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    Connected_client consumer(runtime.component_impl(), runtime.find("svc", "1"));
    ASSERT_TRUE(consumer.client.journal.wait_for("state offered 0"));

    // The true asks for an update along with the subscription, which reaches the server as
    // request_event_update.
    EXPECT_EQ(consumer.connector->subscribe_event(0, true), Return_code::ok);
    ASSERT_TRUE(service.server.journal.wait_for("request 0"));
    // The connector answers the request with no samples, so nothing may have arrived yet. The
    // prefix has a space after "event" and therefore does not match an "event_state 0" line.
    EXPECT_FALSE(consumer.client.journal.contains_prefix("event 0"));

    EXPECT_EQ(service.connector->update_requested_event(0, {make_payload({4, 2})}), Return_code::ok);
    // The client cannot tell a requested sample from an ordinary one.
    ASSERT_TRUE(consumer.client.journal.wait_for("event 0 [4,2]"));
}

TEST(Server_connector, event_id_out_of_range_is_accepted_and_dropped_by_the_dispatcher)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    // With event_bound at 2 the valid ids are 0 and 1, so the bound itself is the first id
    // outside. The connector checks only that it is started, hence ok; the refusal shows up in the
    // log alone.
    EXPECT_EQ(service.connector->update_event(test::event_bound, {make_payload({1})}), Return_code::ok);
    EXPECT_TRUE(runtime.log->journal.contains_prefix("update_event: invalid id!"));
}

// One row of the reply table: the server answers with `code` and `application_code`, and `sent` is
// the reply code the consumer must receive.
struct Reply_case {
    Return_code code;
    std::uint8_t application_code;
    std::uint8_t sent;
};

TEST(Server_connector, method_results_become_reply_codes)
{
    // The application code counts only with application_error: ok with 9 is sent as 0x00, while
    // application_error with 5 is sent as 5. The last three rows have no code of their own and
    // share 0x80.
    const std::vector<Reply_case> cases = {
        {Return_code::ok, 9, 0x00},
        {Return_code::application_error, 5, 5},
        {Return_code::service_not_available, 0, 0xFF},
        {Return_code::call_rejected, 0, 0x82},
        {Return_code::error, 0, 0x80},
        {Return_code::illegal_state, 0, 0x80},
        {Return_code::start_failed, 0, 0x80},
    };
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    Connected_client consumer(runtime.component_impl(), runtime.find("svc", "1"));
    ASSERT_TRUE(consumer.client.journal.wait_for("state offered 0"));

    for (const auto& c : cases) {
        // Names the failing row by its number, as the enumeration cannot be printed directly.
        SCOPED_TRACE(static_cast<int>(c.code));
        // The empty payload given here is not what comes back: Recording_server replaces it with
        // the payload of the call.
        service.server.set_answer(Method_result{c.code, c.application_code, {}});
        auto reply = consumer.connector->call_method(2, make_payload({3, 1}), Method_call_mode::t_normal);
        const auto result = value_of(reply);
        EXPECT_EQ(result.reply_code, c.sent);
        // The payload travels with error codes too, not only with ok.
        EXPECT_EQ(test::bytes_of(result.payload), "[3,1]");
    }
}

TEST(Server_connector, fire_and_forget_call_comes_without_reply_function)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    Connected_client consumer(runtime.component_impl(), runtime.find("svc", "1"));
    ASSERT_TRUE(consumer.client.journal.wait_for("state offered 0"));

    auto sent = consumer.connector->call_method(1, make_payload({6}), Method_call_mode::t_fire_and_forget);
    // No reply will come, so the future must be ready as soon as the call returns.
    EXPECT_TRUE(is_ready(sent));
    // The server must see an empty reply function, which is what wrap_reply makes of an empty
    // handler.
    EXPECT_TRUE(service.server.journal.wait_for("call 1 [6] no-reply"));
}

} // namespace
} // namespace nx::com::runtime
