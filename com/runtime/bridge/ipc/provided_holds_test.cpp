// What a consumer's connection holds at the provider that must not be cut:
// while it holds a subscription or a call waiting for its reply, its place
// is not handed to another user's newcomer.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_process.h"
#include "nx/testing/wait.h"
#include "protocol.h"
#include "provided_service_connection.h"

namespace oz::com::bridge::ipc::test {
namespace {

TEST(Provided_holds, a_consumer_is_held_for_each_subscription_and_each_call_waiting_for_its_reply)
{
    Temp_dir dir;
    Process provider(Endpoint(dir.file("p.sock"), false));
    auto& skeleton = provider.offer();
    const auto rpc = std::make_shared<Recording_connection>();
    std::unique_ptr<Provided_service_connection> connection;
    const auto deliver = [&](std::uint16_t method, Payload_bytes body) {
        provider.on_loop([&] { rpc->deliver(method, std::move(body)); });
        provider.drain();
    };
    provider.on_loop([&] {
        connection = std::make_unique<Provided_service_connection>(
            provider.connector()->get_service_dispatcher_factory(), provider.connector()->get_service_finder(), rpc,
            std::make_shared<Incident_log>());
        connection->start();
    });
    deliver(protocol::connect, protocol::encode(protocol::Connect{protocol::no_handle, 5, "svc", "1", 3, {0}}));
    ASSERT_TRUE(nx::testing::eventually([&] {
        std::lock_guard lock(rpc->sent_mutex);
        return std::any_of(rpc->sent.begin(), rpc->sent.end(),
                           [](const auto& frame) { return frame.first == protocol::start_offer; });
    }));
    EXPECT_EQ(rpc->held.load(), 0u) << "a service alone holds nothing";

    const auto subscribe = [](std::uint16_t event) {
        return std::make_pair(protocol::subscribe_event, protocol::encode(protocol::Subscribe_event{0, event, false}));
    };
    const auto unsubscribe = [](std::uint16_t event) {
        return std::make_pair(protocol::unsubscribe_event, protocol::encode(protocol::Event_request{0, event}));
    };
    const auto call = [](std::uint16_t id) {
        return std::make_pair(protocol::call_method, protocol::encode(protocol::Call_method{0, held_method, id, {}}));
    };
    struct Step {
        const char* what;
        std::pair<protocol::Method, Payload_bytes> message;
        std::size_t held;
    };
    const std::vector<Step> steps = {
        {"subscribe", subscribe(0), 1},
        {"subscribe again", subscribe(0), 1},
        {"subscribe to no event of the interface", subscribe(9), 1},
        {"subscribe to another", subscribe(1), 2},
        {"unsubscribe", unsubscribe(0), 1},
        {"unsubscribe again", unsubscribe(0), 1},
        {"call", call(7), 2},
        {"unsubscribe the other", unsubscribe(1), 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        deliver(step.message.first, step.message.second);
        EXPECT_EQ(rpc->held.load(), step.held);
    }
    ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.held.size() == 1; }));
    // The reply leaves from the skeleton's own thread.
    skeleton.answer(0, 0, payload_of(0, {1}));
    EXPECT_EQ(rpc->held.load(), 0u);

    // A subscription and a call held as the connection ends: its services
    // stop and give back what they held.
    deliver(subscribe(0).first, subscribe(0).second);
    deliver(call(8).first, call(8).second);
    ASSERT_TRUE(skeleton.signal.wait([&] { return skeleton.held.size() == 2; }));
    EXPECT_EQ(rpc->held.load(), 2u);
    provider.on_loop([&] { (void)connection->stop(); });
    provider.drain();
    EXPECT_TRUE(nx::testing::eventually([&] { return rpc->held.load() == 0; }));
    provider.on_loop([&] { connection.reset(); });
    provider.drain();
}

} // namespace
} // namespace oz::com::bridge::ipc::test
