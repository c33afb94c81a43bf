// Two processes' worth of connector and inter-process component, talking
// over a real UNIX socket: the provider P offers svc/1, the consumer C uses it.

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "ipc_process.h"

namespace oz::com::bridge::ipc::test {
namespace {

// Runs two Process objects against each other over UNIX sockets in a temporary directory and
// checks calls, events, withdrawal and shutdown end to end. The fixture's tests first offer a
// skeleton at the provider, then have the consumer require it, and only then use the consumer's
// proxy dispatcher. Results are recorded on other threads in a Skeleton, Proxy_client or
// Reply_record, so a test waits on the matching signal before it reads them. Two tests do without
// the fixture: one stops a component that has no connections, the other compares descriptor
// counts.
constexpr std::uint16_t required_disconnected = 0x0603;
constexpr std::uint16_t reply_handle_invalid = 0x1002;

class Ipc_path : public ::testing::Test {
protected:
    Ipc_path()
        : provider(std::make_unique<Process>(Endpoint(dir.file("p.sock"), false))),
          consumer(std::make_unique<Process>(Endpoint(dir.file("c.sock"), false)))
    {}
    // Takes the consumer down while the provider still runs, the same order in which the members
    // would be destroyed anyway.
    ~Ipc_path() override
    {
        consumer.reset();
        provider.reset();
    }

    // Keeps the handle: releasing it withdraws the call.
    std::shared_ptr<nx::com::runtime::Method_call> call(std::uint16_t method, Bytes bytes, Reply_record* record)
    {
        // A null record gives an empty Reply_handler, which is what makes the call
        // fire-and-forget.
        auto future = consumer->proxy_dispatcher()->call_method(
            method, payload_of(0, std::move(bytes)),
            record != nullptr ? record->handler() : oz::com::connector::Reply_handler{});
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(future.wait_for(long_wait), std::future_status::ready);
        return future.get();
    }

    // Comes before the processes because their socket paths are taken from it, and so that the
    // directory is removed after both are gone.
    Temp_dir dir;
    std::unique_ptr<Process> provider;
    std::unique_ptr<Process> consumer;
};

TEST_F(Ipc_path, method_call_gets_its_reply)
{
    provider->offer();
    consumer->require(provider->endpoint());

    Reply_record first;
    Reply_record second;
    const auto a = call(echo_method, {1, 2, 3}, &first);
    // An empty argument is the edge case here: payload_of leaves the view unset for it, and the
    // reply must still come, with code 0 and no bytes.
    const auto b = call(echo_method, {}, &second);
    ASSERT_TRUE(first.wait_for(1));
    ASSERT_TRUE(second.wait_for(1));
    EXPECT_EQ(first.seen(), (std::vector<std::pair<std::uint8_t, Bytes>>{{0, {1, 2, 3}}}));
    EXPECT_EQ(second.seen(), (std::vector<std::pair<std::uint8_t, Bytes>>{{0, {}}}));
    EXPECT_EQ(consumer->log().count(reply_handle_invalid), 0u);
}

TEST_F(Ipc_path, fire_and_forget_reaches_the_skeleton_without_reply)
{
    auto& skeleton = provider->offer();
    consumer->require(provider->endpoint());

    // The skeleton looks for a missing reply handler before it looks at the method id, so this
    // lands in fire_and_forget and is not echoed.
    const auto ignored = call(echo_method, {9, 8}, nullptr);
    ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.fire_and_forget.size() == 1; }));
    EXPECT_EQ(skeleton.fire_and_forget.front(), (Bytes{9, 8}));
    // A call with a reply behind it still works, so nothing odd came back.
    Reply_record record;
    const auto handle = call(echo_method, {1}, &record);
    ASSERT_TRUE(record.wait_for(1));
    EXPECT_EQ(consumer->log().count(reply_handle_invalid), 0u);
}

TEST_F(Ipc_path, releasing_a_call_withdraws_it_at_the_provider)
{
    auto& skeleton = provider->offer();
    consumer->require(provider->endpoint());

    Reply_record record;
    auto handle = call(held_method, {5}, &record);
    // The skeleton must hold the call before the handle is released, so that the cancel meets a
    // call in progress.
    ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.held.size() == 1; }));
    handle.reset();
    // The provider lets go of the skeleton's call once the cancel is in.
    ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.released_calls == 1; }));

    // A late answer of the skeleton goes nowhere.
    provider->on_loop([&] { skeleton.answer(0, 0, payload_of(0, {1})); });
    Reply_record after;
    // This echo starts after the late answer was given, so by the time its reply is here a
    // forwarded late answer should have shown up in record too.
    const auto next = call(echo_method, {2}, &after);
    ASSERT_TRUE(after.wait_for(1));
    consumer->drain();
    EXPECT_TRUE(record.seen().empty());
    // The provider's 254 answer found its pending entry.
    EXPECT_EQ(consumer->log().count(reply_handle_invalid), 0u);
}

TEST_F(Ipc_path, events_with_update_on_subscription)
{
    auto& skeleton = provider->offer();
    auto& client = consumer->require(provider->endpoint());

    consumer->proxy_dispatcher()->subscribe_event(0, true);
    // Compares only the latest state, so other states reported on the way to subscribed do no
    // harm.
    ASSERT_TRUE(client.signal.wait([&] {
        return !client.event_states.empty() &&
            client.event_states.back() == std::make_pair(std::uint16_t{0}, Event_state::subscribed);
    }));
    // The current value comes with the subscription.
    ASSERT_TRUE(client.signal.wait([&] { return !client.samples.empty(); }));
    EXPECT_EQ(client.samples.front().event_id, 0);
    EXPECT_EQ(client.samples.front().bytes, (Bytes{0x42}));

    // Pushed only after the first sample has arrived, so the counts 2 and 3 below tell which
    // sample is which.
    provider->skeleton_dispatcher()->update_event(0, {payload_of(0, {7, 7})});
    ASSERT_TRUE(client.signal.wait([&] { return client.samples.size() == 2; }));
    EXPECT_EQ(client.samples.back().bytes, (Bytes{7, 7}));
    EXPECT_FALSE(client.samples.back().requested);

    // Answered by the skeleton's request_event_update with current_value, so the third sample is
    // 0x42 again and not the 7, 7 just pushed. The requested flag tells the two kinds apart.
    consumer->proxy_dispatcher()->request_event_update(0);
    ASSERT_TRUE(client.signal.wait([&] { return client.samples.size() == 3; }));
    EXPECT_EQ(client.samples.back().bytes, (Bytes{0x42}));
    EXPECT_TRUE(client.samples.back().requested);

    // The last subscriber leaving reaches the skeleton in the other process.
    consumer->proxy_dispatcher()->unsubscribe_event(0);
    ASSERT_TRUE(skeleton.signal.wait([&] {
        return !skeleton.subscriptions.empty() &&
            skeleton.subscriptions.back() == std::make_pair(std::uint16_t{0}, Event_state::not_subscribed);
    }));
}

TEST_F(Ipc_path, provider_going_away_ends_pending_calls_with_255)
{
    auto& skeleton = provider->offer();
    auto& client = consumer->require(provider->endpoint());

    Reply_record record;
    const auto handle = call(held_method, {1}, &record);
    ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.held.size() == 1; }));

    provider->stop_ipc();
    ASSERT_TRUE(record.wait_for(1));
    // The skeleton still holds its reply handler and never uses it, so this 255 with no bytes
    // comes from the loss of the connection.
    EXPECT_EQ(record.seen(), (std::vector<std::pair<std::uint8_t, Bytes>>{{255, {}}}));
    EXPECT_TRUE(client.wait_for_state(Service_state::disconnected));
    EXPECT_EQ(consumer->log().count(required_disconnected), 1u);
    // Losing the provider is logged, but it must not count as a fatal incident.
    EXPECT_EQ(consumer->log().terminations(), 0);
}

TEST_F(Ipc_path, stop_completes_every_call_in_flight)
{
    auto& skeleton = provider->offer();
    consumer->require(provider->endpoint());

    Reply_record first;
    Reply_record second;
    const auto a = call(held_method, {1}, &first);
    const auto b = call(held_method, {2}, &second);
    ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.held.size() == 2; }));

    // The handles a and b are still alive here, so the replies below result from the stop and not
    // from a withdrawal.
    consumer->stop_ipc();
    ASSERT_TRUE(first.wait_for(1));
    ASSERT_TRUE(second.wait_for(1));
    EXPECT_EQ(first.seen().front().first, 255);
    EXPECT_EQ(second.seen().front().first, 255);
    // The provider hears the consumer leave and lets the skeleton's calls go.
    ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.released_calls == 2; }));
    provider->stop_ipc();
}

TEST_F(Ipc_path, one_connection_carries_several_instances)
{
    provider->offer("1");
    provider->offer("2");
    consumer->require(provider->endpoint(), "1");
    consumer->require(provider->endpoint(), "2");

    Reply_record one;
    Reply_record two;
    // Indexes 0 and 1 follow the order of the require calls. The futures are kept to the end
    // because they own the call handles, and releasing a handle would withdraw its call.
    auto future_one = consumer->proxy_dispatcher(0)->call_method(echo_method, payload_of(0, {1}), one.handler());
    auto future_two = consumer->proxy_dispatcher(1)->call_method(echo_method, payload_of(0, {2}), two.handler());
    ASSERT_TRUE(one.wait_for(1));
    ASSERT_TRUE(two.wait_for(1));
    EXPECT_EQ(one.seen().front().second, (Bytes{1}));
    EXPECT_EQ(two.seen().front().second, (Bytes{2}));
    // Only one socket was accepted at the provider.
    EXPECT_EQ(provider->log().count(0x0003), 1u);
}

TEST(Ipc_component, without_connections_stops_at_once_and_failed_listening_is_fatal)
{
    oz::com::service::testing::Io_thread loop;
    auto log = std::make_shared<Incident_log>();
    auto buffers = std::make_shared<oz::com::Payload_buffer_manager>();
    auto net = oz::com::service::net::create_component(loop.io(), nullptr, buffers, log);
    auto rpc = oz::com::service::rpc::create_component(net->get_socket_factory(), log, buffers, loop.io());
    auto ipc = create_component(rpc->get_acceptor_factory(), rpc->get_connection_factory(), {}, {}, {}, log,
                                std::make_shared<Loop_executor>(loop.io()));
    // The directory does not exist, so the socket can't be bound there.
    const Endpoint nowhere("/nonexistent-dir-for-ipc-test/x.sock", false);
    loop.run([&] {
        ipc->start(nowhere);
        auto stopped = ipc->stop();
        // A wait of zero seconds only asks whether the future is ready already. A real wait on the
        // loop's own thread would block the very work it waits for.
        EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        // Released on the loop and in reverse order of creation: ipc was given factories of rpc,
        // and rpc the socket factory of net.
        ipc.reset();
        rpc.reset();
        net.reset();
    });
    EXPECT_EQ(log->details(0x0100), std::vector<std::string>{nowhere.to_string()});
    EXPECT_EQ(log->terminations(), 1);
}

TEST(Ipc_path_resources, no_descriptor_is_left_behind)
{
    // Taken before any directory, loop or socket exists, to be compared once the inner scope has
    // destroyed them all.
    const auto before = open_fd_count();
    {
        Temp_dir dir;
        Process provider(Endpoint(dir.file("p.sock"), false));
        Process consumer(Endpoint(dir.file("c.sock"), false));
        provider.offer();
        consumer.require(provider.endpoint());
        Reply_record record;
        // One complete call makes sure that the connection between the two really was in use
        // before the shutdown.
        auto future = consumer.proxy_dispatcher()->call_method(echo_method, payload_of(0, {1}), record.handler());
        ASSERT_TRUE(record.wait_for(1));
        consumer.shut_down();
        provider.shut_down();
    }
    EXPECT_EQ(open_fd_count(), before);
}

} // namespace
} // namespace oz::com::bridge::ipc::test
