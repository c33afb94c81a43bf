#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nx/com/runtime/client_connector.h"
#include "nx/com/runtime/server_connector.h"
#include "test_support.h"

namespace nx::com::runtime {
namespace {

using test::client_configuration;
using test::Connected_client;
using test::is_ready;
using test::make_payload;
using test::Offered_service;
using test::Recording_client;
using test::Stub_component;
using test::value_of;

TEST(Client_connector, operations_outside_a_start)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    auto connector = runtime.component_impl().create_client_connector();
    Recording_client client;

    auto never_started = connector->stop();
    EXPECT_TRUE(is_ready(never_started));

    auto unconfigured = connector->start(client, runtime.find("svc", "1"));
    ASSERT_TRUE(is_ready(unconfigured));
    EXPECT_EQ(unconfigured.get(), Return_code::illegal_state);

    EXPECT_EQ(connector->subscribe_event(0, false), Return_code::illegal_state);
    EXPECT_EQ(connector->unsubscribe_event(0), Return_code::illegal_state);
    std::vector<nx::com::Future<Method_result>> calls;
    calls.push_back(connector->call_method(0, make_payload({1}), Method_call_mode::t_normal));
    calls.push_back(connector->call_method(0, make_payload({1}), Method_call_mode::t_fire_and_forget));
    for (auto& call : calls) {
        ASSERT_TRUE(is_ready(call));
        const auto result = call.get();
        EXPECT_EQ(result.return_code, Return_code::service_not_available);
        EXPECT_EQ(result.reply_code, 0xFF);
    }
    EXPECT_TRUE(service.server.journal.lines().empty());
    EXPECT_TRUE(client.journal.lines().empty());
}

TEST(Client_connector, service_states_carry_the_type_only_when_connected_or_offered)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl(), "1", test::server_configuration("svc", {3, 7}));
    Connected_client consumer(runtime.component_impl(), runtime.find("svc", "1"), client_configuration("svc", {7}));
    ASSERT_TRUE(consumer.client.journal.wait_for("state offered 7"));
    EXPECT_TRUE(consumer.client.journal.contains("state connected 7"));

    EXPECT_EQ(service.connector->stop_offer(), Return_code::ok);
    ASSERT_TRUE(consumer.client.journal.wait_for("state not_offered -"));
}

TEST(Client_connector, configure_after_stop_takes_effect_at_the_next_start)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl(), "1", test::server_configuration("svc", {3, 7}));
    const auto handle = runtime.find("svc", "1");
    auto connector = runtime.component_impl().create_client_connector();
    Recording_client client;

    ASSERT_EQ(connector->configure(client_configuration("svc", {7})), Return_code::ok);
    auto started = connector->start(client, handle);
    EXPECT_EQ(value_of(started), Return_code::ok);
    EXPECT_EQ(connector->configure(client_configuration("svc", {3})), Return_code::illegal_state);
    ASSERT_TRUE(client.journal.wait_for("state offered 7"));

    auto stopped = connector->stop();
    value_of(stopped);
    EXPECT_EQ(connector->subscribe_event(0, false), Return_code::illegal_state);
    EXPECT_EQ(connector->configure(client_configuration("svc", {3})), Return_code::ok);
    auto restarted = connector->start(client, handle);
    EXPECT_EQ(value_of(restarted), Return_code::ok);
    ASSERT_TRUE(client.journal.wait_for("state offered 3"));
    auto stopped_again = connector->stop();
    value_of(stopped_again);
}

TEST(Client_connector, second_start_replaces_the_dispatcher)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    const auto handle = runtime.find("svc", "1");
    Connected_client consumer(runtime.component_impl(), handle);
    ASSERT_TRUE(consumer.client.journal.wait_for("state offered 0"));

    auto restarted = consumer.connector->start(consumer.client, handle);
    EXPECT_EQ(value_of(restarted), Return_code::ok);
    ASSERT_TRUE(consumer.client.journal.wait_for("state offered 0", 2));

    // Only the new dispatcher is connected: one subscription, one sample.
    consumer.connector->subscribe_event(0, false);
    ASSERT_TRUE(service.server.journal.wait_for("subscription 0 subscribed"));
    service.connector->update_event_subscription(0, Event_state::subscribed);
    service.connector->update_event(0, {make_payload({5})});
    ASSERT_TRUE(consumer.client.journal.wait_for("event 0 [5]"));
    service.connector->update_event(0, {make_payload({6})});
    ASSERT_TRUE(consumer.client.journal.wait_for("event 0 [6]"));
    EXPECT_EQ(consumer.client.journal.count("event 0 [5]"), 1u);
    EXPECT_EQ(consumer.client.journal.count("event_state 0 subscribed"), 1u);

    auto reply = consumer.connector->call_method(0, make_payload({1}), Method_call_mode::t_normal);
    EXPECT_EQ(value_of(reply).return_code, Return_code::ok);
    EXPECT_EQ(service.server.journal.count("call 0 [1]"), 1u);
}

TEST(Client_connector, a_start_that_never_ran_gives_start_failed)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    const auto handle = runtime.find("svc", "1");

    // A find handler keeps the worker thread busy, so the dispatcher's start
    // is still queued when the connector, and with it the dispatcher, goes.
    std::promise<void> entered;
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    bool first = true;
    auto held = runtime.component_impl().start_find_service("held", "1", [&, opened](const auto&) {
        if (std::exchange(first, false)) {
            entered.set_value();
            opened.wait_for(test::default_timeout);
        }
    });
    ASSERT_EQ(entered.get_future().wait_for(test::default_timeout), std::future_status::ready);

    Recording_client client;
    auto connector = runtime.component_impl().create_client_connector();
    ASSERT_EQ(connector->configure(client_configuration()), Return_code::ok);
    auto started = connector->start(client, handle);
    connector.reset();
    gate.set_value();
    EXPECT_EQ(value_of(started), Return_code::start_failed);
    EXPECT_TRUE(client.journal.lines().empty());
}

TEST(Client_connector, calls_to_an_instance_that_is_not_offered)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    Connected_client consumer(runtime.component_impl(), runtime.find("svc", "1"));
    ASSERT_TRUE(consumer.client.journal.wait_for("state offered 0"));
    service.connector->stop_offer();
    ASSERT_TRUE(consumer.client.journal.wait_for("state not_offered -"));

    auto normal = consumer.connector->call_method(0, make_payload({1}), Method_call_mode::t_normal);
    const auto result = value_of(normal);
    EXPECT_EQ(result.return_code, Return_code::service_not_available);
    EXPECT_EQ(result.reply_code, 0xFF);

    auto sent = consumer.connector->call_method(0, make_payload({1}), Method_call_mode::t_fire_and_forget);
    ASSERT_TRUE(is_ready(sent));
    const auto fire = sent.get();
    EXPECT_EQ(fire.return_code, Return_code::ok);
    EXPECT_EQ(fire.reply_code, 0);
    EXPECT_TRUE(fire.payload.payload.empty());
}

TEST(Client_connector, call_beyond_the_method_bound_breaks_its_promise)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    Connected_client consumer(runtime.component_impl(), runtime.find("svc", "1"));
    ASSERT_TRUE(consumer.client.journal.wait_for("state offered 0"));

    auto reply = consumer.connector->call_method(test::method_bound, make_payload({1}), Method_call_mode::t_normal);
    ASSERT_EQ(reply.wait_for(test::default_timeout), std::future_status::ready);
    try {
        reply.get();
        ADD_FAILURE() << "a result arrived";
    } catch (const std::future_error& error) {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
}

struct Code_case {
    std::uint8_t code;
    Return_code expected;
};

TEST(Client_connector, reply_codes_become_return_codes)
{
    const std::vector<Code_case> cases = {
        {0x00, Return_code::ok},
        {0x01, Return_code::application_error},
        {0x3F, Return_code::application_error},
        {0x40, Return_code::error},
        {0x80, Return_code::error},
        {0x81, Return_code::call_rejected},
        {0x82, Return_code::call_rejected},
        {0x83, Return_code::error},
        {0xFD, Return_code::error},
        {0xFE, Return_code::service_not_available},
        {0xFF, Return_code::service_not_available},
    };
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    Connected_client consumer(runtime.component_impl(), runtime.find("svc", "1"));
    ASSERT_TRUE(consumer.client.journal.wait_for("state offered 0"));

    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        // An application error passes its own code through unchanged.
        service.server.set_answer(Method_result{Return_code::application_error, c.code, {}});
        auto reply = consumer.connector->call_method(1, make_payload({c.code}), Method_call_mode::t_normal);
        const auto result = value_of(reply);
        EXPECT_EQ(result.return_code, c.expected);
        EXPECT_EQ(result.reply_code, c.code);
        EXPECT_EQ(test::bytes_of(result.payload), "[" + std::to_string(c.code) + "]");
    }
}

TEST(Client_connector, releasing_a_pending_call_releases_the_call_handle)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    Connected_client consumer(runtime.component_impl(), runtime.find("svc", "1"));
    ASSERT_TRUE(consumer.client.journal.wait_for("state offered 0"));
    service.server.set_hold_calls(true);

    {
        auto reply = consumer.connector->call_method(0, make_payload({1}), Method_call_mode::t_normal);
        ASSERT_TRUE(service.server.journal.wait_for("call 0 [1]"));
        EXPECT_FALSE(is_ready(reply));
    }
    ASSERT_TRUE(service.server.releases->wait_for("call released"));

    // A late answer finds nobody waiting and does no harm.
    auto held = service.server.take_held();
    ASSERT_EQ(held.size(), 1u);
    held.front()(Method_result{Return_code::ok, 0, make_payload({2})});

    // The service still answers later calls.
    service.server.set_hold_calls(false);
    auto next = consumer.connector->call_method(0, make_payload({3}), Method_call_mode::t_normal);
    EXPECT_EQ(value_of(next).return_code, Return_code::ok);
}

TEST(Client_connector, continuation_of_a_call_runs_with_the_result)
{
    Stub_component runtime;
    Offered_service service(runtime.component_impl());
    Connected_client consumer(runtime.component_impl(), runtime.find("svc", "1"));
    ASSERT_TRUE(consumer.client.journal.wait_for("state offered 0"));

    std::promise<std::string> seen;
    auto outcome = seen.get_future();
    auto chained = consumer.connector->call_method(2, make_payload({9}), Method_call_mode::t_normal)
                       .then([&seen](nx::com::Future<Method_result>&& result) {
                           seen.set_value(test::bytes_of(result.get().payload));
                       });
    ASSERT_EQ(outcome.wait_for(test::default_timeout), std::future_status::ready);
    EXPECT_EQ(outcome.get(), "[9]");
}

} // namespace
} // namespace nx::com::runtime
