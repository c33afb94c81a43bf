// The registry client against a scripted daemon over a real UNIX socket:
// what it sends, byte for byte, and what it does with each answer.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_client_fixture.h"

namespace oz::com::registry::test {
namespace {

using Level = nx::com::log::Logger::Level;
using oz::com::service::net::Endpoint;

// Adds nothing to the fixture; the class only gives these tests a suite name of their own.
class Registry_client : public Registry_client_fixture {};

TEST_F(Registry_client, start_completes_once_the_daemon_has_told_the_endpoint)
{
    // Leaves the daemon's answer out, so the test can look at the client between its connect
    // message and the end of the start.
    start_client();
    // Only connect_result completes the start.
    EXPECT_EQ(started.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The inter-process path needs the endpoint from connect_result, so it must not have been
    // started yet.
    EXPECT_TRUE(ipc->started().empty());

    daemon.send(protocol::method::connect_result,
                payload(protocol::Connect_result{Endpoint::from_string(own_endpoint_text)}));
    ASSERT_EQ(started.wait_for(long_wait), std::future_status::ready);
    // get rethrows an exception stored in the future, so this tells a successful start from one
    // that merely ended.
    EXPECT_NO_THROW(started.get());
    EXPECT_EQ(ipc->started(), std::vector<std::string>{own_endpoint_text});

    // The flag is needed because the checks inside the loop would pass unnoticed if no line had
    // this text.
    bool success_logged = false;
    for (const auto& line : log->lines()) {
        if (line.text == "connecting to daemon: success") {
            success_logged = true;
            EXPECT_EQ(line.level, Level::info);
            EXPECT_EQ(line.id, 0x4201u);
        }
    }
    EXPECT_TRUE(success_logged);
    EXPECT_EQ(log->terminations(), 0);
}

// The expected bytes are written out instead of built with protocol::encode, so a mistake made
// alike in encoding and decoding still shows.
TEST_F(Registry_client, frames_are_byte_exact_both_ways)
{
    connect_client();
    on_client_thread([this] {
        // The three calls run in one go on the client's thread, so the frames must arrive in this
        // order.
        registry->register_service("12", "1", registrations.keep("12/1"));
        registry->request_service_proxy("12", "*");
        registry->subscribe_find_notification([](nx::com::runtime::Service_id, nx::com::runtime::Instance_id) {});
    });
    EXPECT_EQ(next_frame().raw, hex("3A 5D 10 00 02 00 0B 00 00 00 02 00 00 00 31 32 01 00 00 00 31"));
    EXPECT_EQ(next_frame().raw, hex("3A 5D 10 00 05 00 0B 00 00 00 02 00 00 00 31 32 01 00 00 00 2A"));
    EXPECT_EQ(next_frame().raw, hex("3A 5D 10 00 07 00 00 00 00 00"));

    // The worked example of a register_service_result, as one frame.
    daemon.send_raw(hex("3A 5D 10 00 03 00 0E 00 00 00 02 00 00 00 31 32 01 00 00 00 31 07 00 01"));
    ASSERT_TRUE(registrations.wait_for(1));
    EXPECT_TRUE(registrations.holds_handle(0));

    // Giving up the handle is what sends the withdrawal; the test does not call unregister_service
    // itself. The frame ends with the id the daemon handed out in its result.
    on_client_thread([this] { registrations.release(0); });
    EXPECT_EQ(next_frame().raw, hex("3A 5D 10 00 04 00 0D 00 00 00 02 00 00 00 31 32 01 00 00 00 31 07 00"));
}

// A handle made for a refused registration would send a withdrawal when it is released. The test
// therefore looks at the handles and at what is sent next.
TEST_F(Registry_client, refused_registrations_get_an_empty_handle_whatever_id_they_carry)
{
    connect_client();
    on_client_thread([this] {
        registry->register_service("S", "I", registrations.keep("first"));
        registry->register_service("S", "I", registrations.keep("second"));
    });
    expect_frame(protocol::method::register_service, ids("S", "I"));
    expect_frame(protocol::method::register_service, ids("S", "I"));

    // Two refusals with different ids, 0xFFFF and 5, show that neither value is taken for a
    // success.
    daemon.send(protocol::method::register_service_result,
                payload(protocol::Register_service_result{"S", "I", 0xFFFF, false}));
    daemon.send(protocol::method::register_service_result,
                payload(protocol::Register_service_result{"S", "I", 5, false}));
    ASSERT_TRUE(registrations.wait_for(2));
    EXPECT_FALSE(registrations.holds_handle(0));
    EXPECT_FALSE(registrations.holds_handle(1));

    // Nothing was withdrawn: the next frame is the one asked for now.
    on_client_thread([this] { registry->request_service_proxy("next", "1"); });
    // Frames are read in the order sent, so a wrongly sent withdrawal would turn up here in place
    // of this request.
    expect_frame(protocol::method::request_service_proxy, ids("next", "1"));

    // Only the flag tells: 0xFFFF is also the id of the daemon's 65536th
    // registration, which succeeded.
    on_client_thread([this] { registry->register_service("S", "J", registrations.keep("last id")); });
    expect_frame(protocol::method::register_service, ids("S", "J"));
    daemon.send(protocol::method::register_service_result,
                payload(protocol::Register_service_result{"S", "J", 0xFFFF, true}));
    ASSERT_TRUE(registrations.wait_for(3));
    EXPECT_TRUE(registrations.holds_handle(2));
    on_client_thread([this] { registrations.release(2); });
    // The id goes back unchanged, although the same number came with a refusal earlier in the
    // test.
    expect_frame(protocol::method::unregister_service, payload(protocol::Unregister_service{"S", "J", 0xFFFF}));
}

// Labels tell the callbacks apart where the pair cannot: the first and the third request are both
// for S/I.
TEST_F(Registry_client, answers_complete_the_oldest_request_for_their_pair)
{
    connect_client();
    on_client_thread([this] {
        registry->register_service("S", "I", registrations.keep("older S/I"));
        registry->register_service("S", "J", registrations.keep("S/J"));
        registry->register_service("S", "I", registrations.keep("newer S/I"));
    });
    // Takes the requests off the connection, so that the next frames read are the withdrawals at
    // the end.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(next_frame().method_id, protocol::method::register_service);
    }

    // A result for a pair nobody asked for is ignored.
    daemon.send(protocol::method::register_service_result,
                payload(protocol::Register_service_result{"S", "X", 9, true}));
    // The pending list is older S/I, S/J, newer S/I. This answer takes the first entry, the next
    // S/I answer skips S/J and takes the newer one, and S/J is completed last although it was
    // asked for second.
    daemon.send(protocol::method::register_service_result,
                payload(protocol::Register_service_result{"S", "I", 1, true}));
    daemon.send(protocol::method::register_service_result,
                payload(protocol::Register_service_result{"S", "I", 2, true}));
    daemon.send(protocol::method::register_service_result,
                payload(protocol::Register_service_result{"S", "J", 3, true}));
    ASSERT_TRUE(registrations.wait_for(3));
    // The index counts the callbacks in the order they ran, not the order of the requests.
    EXPECT_EQ(registrations.label(0), "older S/I");
    EXPECT_EQ(registrations.label(1), "newer S/I");
    EXPECT_EQ(registrations.label(2), "S/J");

    // Each handle withdraws with the id the daemon gave it.
    on_client_thread([this] {
        // Released in the order 1, 2, 3, which is the order the withdrawals are then expected in.
        // Two of them name the same pair and differ in the id alone.
        registrations.release(0);
        registrations.release(1);
        registrations.release(2);
    });
    expect_frame(protocol::method::unregister_service, payload(protocol::Unregister_service{"S", "I", 1}));
    expect_frame(protocol::method::unregister_service, payload(protocol::Unregister_service{"S", "I", 2}));
    expect_frame(protocol::method::unregister_service, payload(protocol::Unregister_service{"S", "J", 3}));
}

TEST_F(Registry_client, a_handle_left_with_the_callback_is_withdrawn_at_once)
{
    connect_client();
    // Shared because the callback is stored in the client and runs after this block has returned.
    auto called = std::make_shared<int>(0);
    on_client_thread([this, called] {
        // The callback gets a reference to the handle and does not move from it, so the handle
        // still belongs to rpc_in_register_service_result and is destroyed when that returns.
        registry->register_service("S", "I", [called](std::unique_ptr<Registration_base>&&) { ++*called; });
        // An empty callback is the same as one that keeps nothing.
        registry->register_service("S", "J", {});
    });
    expect_frame(protocol::method::register_service, ids("S", "I"));
    expect_frame(protocol::method::register_service, ids("S", "J"));
    daemon.send(protocol::method::register_service_result,
                payload(protocol::Register_service_result{"S", "I", 42, true}));
    expect_frame(protocol::method::unregister_service, payload(protocol::Unregister_service{"S", "I", 42}));
    daemon.send(protocol::method::register_service_result,
                payload(protocol::Register_service_result{"S", "J", 43, true}));
    expect_frame(protocol::method::unregister_service, payload(protocol::Unregister_service{"S", "J", 43}));
    // Read on the client's thread, where the callback increments it, so the plain int needs no
    // lock.
    EXPECT_EQ(on_client_thread([called] { return *called; }), 1);
}

// The client has no connection yet, so each of the three operations returns early. The test then
// makes sure that nothing of them is left behind once a connection exists.
TEST_F(Registry_client, before_start_nothing_is_sent_and_nothing_is_answered)
{
    Finds finds;
    on_client_thread([&] {
        registry->register_service("S", "I", registrations.keep("before start"));
        registry->request_service_proxy("S", "I");
        registry->subscribe_find_notification(finds.callback());
    });
    // start_client checks that connect is the very first frame.
    connect_client();
    // Had the early registration been kept as pending, this answer would call its callback.
    daemon.send(protocol::method::register_service_result,
                payload(protocol::Register_service_result{"S", "I", 1, true}));
    daemon.send(protocol::method::find_notification, ids("S", "I"));
    // The checks below expect that nothing happened, which means little until both messages have
    // been handled.
    barrier();
    EXPECT_EQ(registrations.count(), 0u);
    EXPECT_TRUE(finds.seen().empty());

    // Neither the request nor the subscription was recorded.
    Finds later;
    // Frames for the same pair and for a new subscription prove that neither was remembered: a
    // recorded pair or a filled callback slot would suppress its frame.
    on_client_thread([&] {
        registry->request_service_proxy("S", "I");
        registry->subscribe_find_notification(later.callback());
    });
    expect_frame(protocol::method::request_service_proxy, ids("S", "I"));
    expect_frame(protocol::method::subscribe_find_notification, {});
}

// This holds as long as the daemon refuses nothing; a refusal makes the pair free to be asked for
// again, as the next test shows.
TEST_F(Registry_client, each_pair_is_requested_once_for_the_client_lifetime)
{
    connect_client();
    on_client_thread([this] {
        registry->request_service_proxy("S", "I");
        registry->request_service_proxy("S", "I");
        registry->request_service_proxy("S", "J");
        registry->request_service_proxy("S", "*");
        registry->request_service_proxy("S", "*");
        registry->request_service_proxy("T", "I");
        registry->request_service_proxy("", "");
        registry->request_service_proxy("S", "I");
    });
    expect_frame(protocol::method::request_service_proxy, ids("S", "I"));
    expect_frame(protocol::method::request_service_proxy, ids("S", "J"));
    expect_frame(protocol::method::request_service_proxy, ids("S", "*"));
    expect_frame(protocol::method::request_service_proxy, ids("T", "I"));
    expect_frame(protocol::method::request_service_proxy, ids("", ""));
    // One more new pair marks the end: a repeat that had been sent after all would be read before
    // it.
    on_client_thread([this] { registry->request_service_proxy("last", "1"); });
    expect_frame(protocol::method::request_service_proxy, ids("last", "1"));
}

// A find the daemon refuses is told in the application's log and to the
// finds waiting for it (the first subscriber), the client keeps serving, and
// a later find of the pair asks again.
TEST_F(Registry_client, a_refused_find_is_logged_told_and_asked_again_later)
{
    connect_client();
    // The callbacks run on the client's thread while the test reads the vector from its own.
    std::mutex mutex;
    std::vector<std::string> refused;
    on_client_thread([&] {
        registry->subscribe_find_refusals([&](nx::com::runtime::Service_id service, nx::com::runtime::Instance_id instance) {
            std::lock_guard lock(mutex);
            refused.push_back(service.to_string() + "/" + instance.to_string());
        });
        // The slot is already filled, so this callback is discarded and its text must not show up.
        registry->subscribe_find_refusals([&](nx::com::runtime::Service_id, nx::com::runtime::Instance_id) {
            std::lock_guard lock(mutex);
            refused.push_back("second subscriber");
        });
        registry->request_service_proxy("S", "I");
        registry->request_service_proxy("S", "J");
    });
    expect_frame(protocol::method::request_service_proxy, ids("S", "I"));
    expect_frame(protocol::method::request_service_proxy, ids("S", "J"));
    daemon.send(protocol::method::service_proxy_refused, ids("S", "I"));
    // A refusal of a pair never asked for changes nothing.
    daemon.send(protocol::method::service_proxy_refused, ids("T", "1"));
    // Both refusals have to be handled before the log and the vector are looked at.
    barrier();
    EXPECT_TRUE(log->contains("service proxy request refused by the daemon (S / I)"));
    EXPECT_FALSE(log->contains("service proxy request refused by the daemon (T / 1)"));
    // The unknown pair must not count as a malformed message either, since that would cost the
    // connection.
    EXPECT_FALSE(log->contains("daemon connection: failed (communication syntax error)"));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(refused, std::vector<std::string>{"S/I"});
    }
    on_client_thread([this] {
        // S/J was not refused and is still recorded, so this call sends nothing and the next frame
        // is the one for S/I.
        registry->request_service_proxy("S", "J");
        registry->request_service_proxy("S", "I");
    });
    expect_frame(protocol::method::request_service_proxy, ids("S", "I"));
    // The pair asked for a second time is served like a first request.
    daemon.send(protocol::method::create_service_proxy,
                payload(protocol::Create_service_proxy{Endpoint::from_string("auds://provider_a"), "S", "I", 3}));
    ASSERT_TRUE(ipc->wait_for_proxy_calls(1));
}

// The ids 0xFFFF and 0 are the two ends of the 16-bit range; both must come through as ordinary
// values.
TEST_F(Registry_client, providers_reach_the_inter_process_path_unchanged)
{
    connect_client();
    daemon.send(protocol::method::create_service_proxy,
                payload(protocol::Create_service_proxy{Endpoint::from_string("auds://provider_a"), "S", "I", 0xFFFF}));
    daemon.send(protocol::method::create_service_proxy,
                payload(protocol::Create_service_proxy{Endpoint::from_string("tcp://10.0.0.2#30501"), "S", "*", 0}));
    ASSERT_TRUE(ipc->wait_for_proxy_calls(2));
    const auto calls = ipc->proxy_calls();
    EXPECT_EQ(calls[0].provider, "auds://provider_a");
    EXPECT_EQ(calls[0].service_id, "S");
    EXPECT_EQ(calls[0].instance_id, "I");
    EXPECT_EQ(calls[0].registration_id, 0xFFFF);
    // The text differs from the one sent because Endpoint writes the part after the percent sign
    // even where the input left it out.
    EXPECT_EQ(calls[1].provider, "tcp://10.0.0.2%0#30501");
    EXPECT_EQ(calls[1].instance_id, "*");
    EXPECT_EQ(calls[1].registration_id, 0);
}

TEST_F(Registry_client, find_notifications_go_to_the_first_subscriber_only)
{
    connect_client();
    Finds first;
    Finds second;
    // Sent by no daemon in practice; without a subscriber it is ignored.
    daemon.send(protocol::method::find_notification, ids("early", "1"));
    barrier();
    on_client_thread([&] {
        registry->subscribe_find_notification(first.callback());
        // The second subscription is dropped without a frame, so the request below follows the
        // first subscription directly.
        registry->subscribe_find_notification(second.callback());
        registry->request_service_proxy("after", "subscribing");
    });
    expect_frame(protocol::method::subscribe_find_notification, {});
    expect_frame(protocol::method::request_service_proxy, ids("after", "subscribing"));

    daemon.send(protocol::method::find_notification, ids("S", "*"));
    daemon.send(protocol::method::find_notification, ids("S", "I"));
    ASSERT_TRUE(first.wait_for(2));
    // Waiting for the first subscriber says nothing about the second, so its emptiness is checked
    // after the barrier.
    barrier();
    EXPECT_EQ(first.seen(), (std::vector<std::string>{"S/*", "S/I"}));
    EXPECT_TRUE(second.seen().empty());
}

// A handle is given up by its owner alone. A message from the daemon naming the same registration
// must not take it away.
TEST_F(Registry_client, unregister_service_from_the_daemon_changes_nothing)
{
    connect_client();
    on_client_thread([this] { registry->register_service("S", "I", registrations.keep("kept")); });
    expect_frame(protocol::method::register_service, ids("S", "I"));
    daemon.send(protocol::method::register_service_result,
                payload(protocol::Register_service_result{"S", "I", 4, true}));
    ASSERT_TRUE(registrations.wait_for(1));

    // This one matches the held registration exactly, id included; the next matches nothing the
    // client knows.
    daemon.send(protocol::method::unregister_service, payload(protocol::Unregister_service{"S", "I", 4}));
    daemon.send(protocol::method::unregister_service, payload(protocol::Unregister_service{"other", "1", 9}));
    barrier();
    EXPECT_TRUE(registrations.holds_handle(0));
    on_client_thread([this] { registrations.release(0); });
    // The withdrawal still goes out, so the earlier message left the handle fully working.
    expect_frame(protocol::method::unregister_service, payload(protocol::Unregister_service{"S", "I", 4}));
    EXPECT_FALSE(log->contains("daemon connection: failed (communication syntax error)"));
}

TEST_F(Registry_client, stop_closes_the_connection_and_drops_unanswered_registrations)
{
    connect_client();
    // Left unanswered on purpose: the stop must drop this callback, not call it with an empty
    // handle.
    on_client_thread([this] { registry->register_service("S", "I", registrations.keep("pending")); });
    expect_frame(protocol::method::register_service, ids("S", "I"));

    auto stopped = on_client_thread([this] { return component->stop(); });
    ASSERT_EQ(stopped.wait_for(long_wait), std::future_status::ready);
    EXPECT_NO_THROW(stopped.get());
    // The inter-process path is stopped along with the connection, and once only.
    EXPECT_EQ(ipc->stop_calls(), 1);
    EXPECT_TRUE(daemon.wait_for_close());

    // Without a connection every operation is dropped.
    Finds finds;
    on_client_thread([&] {
        registry->register_service("S", "J", registrations.keep("after stop"));
        registry->request_service_proxy("S", "J");
        registry->subscribe_find_notification(finds.callback());
    });
    // Covers both registrations, the one pending at the stop and the one made after it.
    EXPECT_EQ(registrations.count(), 0u);
    EXPECT_EQ(log->terminations(), 0);
    // A close that the client itself asked for must not be reported as a lost connection.
    EXPECT_FALSE(log->contains("daemon connection: failed (connection closed)"));
}

// The component and the registry pointer share one client, so the connection ends with whichever
// of the two is released last.
TEST_F(Registry_client, releasing_the_component_leaves_the_client_serving)
{
    connect_client();
    // The component hands out the client the fixture already holds, not a second object.
    EXPECT_EQ(on_client_thread([this] { return component->get_registry().get(); }), registry.get());
    on_client_thread([this] { component.reset(); });
    EXPECT_FALSE(ipc->was_destroyed());
    on_client_thread([this] { registry->request_service_proxy("S", "I"); });
    expect_frame(protocol::method::request_service_proxy, ids("S", "I"));
    // This is the last owner. Releasing it ends the inter-process path and closes the connection.
    on_client_thread([this] { registry.reset(); });
    EXPECT_TRUE(ipc->was_destroyed());
    EXPECT_TRUE(daemon.wait_for_close());
}

TEST(Registry_client_factory, refuses_missing_layers)
{
    const auto endpoint = unique_endpoint("unused");
    auto log = std::make_shared<Log_record>();
    Client_stack stack(log);
    // One argument is null at a time and the other is valid, so each exception can be put down to
    // one missing layer.
    EXPECT_THROW(create_proxy_component(endpoint, nullptr, stack.logger), oz::com::Invalid_argument_exception);
    EXPECT_THROW(create_proxy_component(endpoint, stack.rpc->get_connection_factory(), nullptr),
                 oz::com::Invalid_argument_exception);
}

} // namespace
} // namespace oz::com::registry::test
