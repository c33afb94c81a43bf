// The registry thread: refused before a configuration, running between Open
// and Close, and opened again after a Close; a channel needs its websocket.

#include "event/event_channel_registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ara/rest/config/configuration.h"
#include "ara/rest/exception.h"
#include "ara/rest/error_code.h"
#include "ara/rest/event/message_factory.h"
#include "event/event_channel.h"
#include "event/subscription_states.h"
#include "http/test/test_server.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"

namespace ara::rest::event {
namespace {

TEST(EventChannelRegistryTest, runs_only_between_an_open_after_configure_and_a_close)
{
    EventChannelRegistry registry([](const ServerRequest&, ServerReply&) {}, [](std::error_code) {});
    EXPECT_FALSE(registry.IsRunning());
    try {
        registry.Open();
        ADD_FAILURE() << "opened without a configuration";
    } catch (const ConfigurationException& e) {
        EXPECT_STREQ(e.what(), "EventChannelRegistry has not been configured");
    }
    EXPECT_FALSE(registry.IsRunning());

    config::Configuration configuration("registry_test");
    configuration.SetEventLoopInterval(50);
    registry.Configure(configuration);
    for (int round = 0; round < 2; ++round) {
        registry.Open();
        EXPECT_TRUE(registry.IsRunning()) << round;
        EXPECT_FALSE(registry.OnRegistryThread());
        registry.Close();
        EXPECT_FALSE(registry.IsRunning()) << round;
    }
    // An open registry opened again restarts its thread.
    registry.Open();
    registry.Open();
    EXPECT_TRUE(registry.IsRunning());
}

// Websockets that close before the registry takes them (its thread busy,
// here not running at all) are let go once many wait: a client that
// upgrades and goes, again and again, leaves a bounded line behind, and
// one that stays open keeps its place in it.
TEST(EventChannelRegistryTest, arrivals_that_closed_before_they_were_taken_go_once_many_wait)
{
    std::mutex lock;
    std::vector<std::weak_ptr<EventChannel>> made;
    test::Test_server server(test::test_configuration(), [](const ServerRequest&, ServerReply&) {});
    EventChannelRegistry registry([](const ServerRequest&, ServerReply&) {}, [](std::error_code) {});
    server.handler().SetWebsocketHandler([&](impl::RequestHandler::WebsocketSession session) {
        auto channel = std::make_shared<EventChannel>("application/json", session.remote_address,
                                                      session.server_id, [](std::error_code) {},
                                                      session.websocket, session.remote_port);
        {
            std::lock_guard guard(lock);
            made.push_back(channel);
        }
        registry.Add(std::move(channel));
    });
    const auto alive = [&] {
        std::lock_guard guard(lock);
        return std::count_if(made.begin(), made.end(), [](const auto& weak) { return !weak.expired(); });
    };
    const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n";
    test::Raw_client staying(server.port());
    ASSERT_TRUE(staying.send(upgrade));
    ASSERT_EQ(staying.read_reply(false).status_line, "HTTP/1.1 101 Switching Protocol");
    constexpr int kClients = 5 * static_cast<int>(EventChannelRegistry::kArrivalsSwept);
    for (int n = 0; n < kClients; ++n) {
        test::Raw_client going(server.port());
        ASSERT_TRUE(going.send(upgrade)) << n;
        ASSERT_EQ(going.read_reply(false).status_line, "HTTP/1.1 101 Switching Protocol") << n;
    }
    // Each close reaches its websocket on the server's thread a moment
    // later: one sweep may find a few still open.
    EXPECT_TRUE(nx::testing::eventually([&] {
        std::lock_guard guard(lock);
        return made.size() == kClients + 1U;
    }));
    EXPECT_LE(alive(), static_cast<long>(2 * EventChannelRegistry::kArrivalsSwept));
    std::lock_guard guard(lock);
    EXPECT_FALSE(made.front().expired()) << "the open one was let go";
}

// A text message as a client sends it: masked (with a mask of zeros).
std::string client_text(const std::string& text)
{
    return std::string{'\x81', static_cast<char>(0x80 | text.size()), 0, 0, 0, 0} + text;
}

// Reads until `text` has come, within the client's receive time-out.
bool comes(test::Raw_client& client, const std::string& text)
{
    std::string read;
    while (read.find(text) == std::string::npos) {
        const int c = client.get();
        if (c < 0) {
            return false;
        }
        read.push_back(static_cast<char>(c));
    }
    return true;
}

// A Close on the registry thread (from an observer) ends its loop after the
// pass under way; an Open after it, on that thread or on another, starts the
// next thread, which takes the channels over once that pass has ended.
TEST(EventChannelRegistryTest, opened_again_after_a_close_on_its_own_thread)
{
    // Fresh: an Open that ends the process ends only that run.
    const std::string problem = nx::testing::run_in_fresh_process([]() -> std::string {
        for (const bool open_there : {true, false}) {
            const std::string row = open_there ? "opened on its thread: " : "opened on another thread: ";
            config::Configuration configuration = test::test_configuration();
            configuration.SetEventLoopInterval(20);
            test::Test_server server(configuration, [](const ServerRequest&, ServerReply&) {});
            EventChannelRegistry registry([](const ServerRequest&, ServerReply&) {}, [](std::error_code) {});
            registry.Configure(configuration);
            std::mutex lock;
            std::condition_variable changed;
            std::vector<std::thread::id> observed_on;
            pid_t closed_on = 0;
            registry.SetCallbacks(
                [&](ServerEvent) {
                    std::lock_guard guard(lock);
                    observed_on.push_back(std::this_thread::get_id());
                    if (observed_on.size() == 1) {
                        closed_on = ::gettid();
                        registry.Close();
                        if (open_there) {
                            registry.Open();
                        }
                    }
                    changed.notify_all();
                },
                [](ServerEvent& event, SubscriptionState state) { event.SetSubscriptionState(state); });
            server.handler().SetWebsocketHandler([&](impl::RequestHandler::WebsocketSession session) {
                registry.Add(std::make_shared<EventChannel>("application/json", session.remote_address,
                                                            session.server_id, [](std::error_code) {},
                                                            session.websocket, session.remote_port));
            });
            registry.Open();
            test::Raw_client client(server.port());
            client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
            if (client.read_reply(false).status_line != "HTTP/1.1 101 Switching Protocol") {
                return row + "no websocket";
            }
            client.send(client_text(R"({"event":"/a","type":"subscribe"})"));
            if (!nx::testing::wait_until(lock, changed, [&] { return !observed_on.empty(); })) {
                return row + "the first subscribe was not served";
            }
            if (!open_there) {
                registry.Open();
            }
            if (!comes(client, R"("event":"/a","status":"ok")")) {
                return row + "the first subscribe was not answered";
            }
            // The thread that closed may serve more in its pass; once it
            // has ended, only the next one can.
            if (!nx::testing::eventually(
                    [&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(closed_on)); })) {
                return row + "the thread that closed did not end";
            }
            client.send(client_text(R"({"event":"/b","type":"subscribe"})"));
            if (!comes(client, R"("event":"/b","status":"ok")")) {
                return row + "the next thread did not serve the channel";
            }
            if (!registry.IsRunning()) {
                return row + "not running after the Open";
            }
            std::lock_guard guard(lock);
            if (observed_on.size() != 2 || observed_on[0] == observed_on[1]) {
                return row + "the second subscribe was not served by the next thread";
            }
        }
        return "";
    });
    EXPECT_EQ(problem, "");
}

TEST(EventChannelTest, a_channel_without_a_websocket_is_refused)
{
    try {
        EventChannel channel("application/json", "127.0.0.1", "channel_test", {}, nullptr, 1);
        ADD_FAILURE() << "a channel without a websocket was made";
    } catch (const NullWebsocket& e) {
        EXPECT_STREQ(e.what(), "Websocket is null");
    }
}

// No message kind reaches a default state's request side through the
// registry; called, it refuses the request and reports the misuse.
TEST(SubscriptionStatesTest, a_default_state_refuses_requests_and_an_unsubscribe_response_is_logged)
{
    nx::testing::Log_capture log;
    std::vector<std::error_code> errors;
    DefaultDataState data([&](std::error_code error) { errors.push_back(error); });
    Pointer<EventMessage> reply =
        data.OnRequest(nullptr, MessageFactory::Instance().MakeUnsubscriptionRequest("/a"));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->GetMessageType(), MessageType::Error);
    const auto& error = static_cast<const ErrorMessage&>(*reply);
    EXPECT_EQ(error.GetURI(), "/a");
    EXPECT_EQ(error.GetCode(), 405);
    EXPECT_EQ(error.GetMessage(), "Not Supported");
    EXPECT_EQ(errors, std::vector<std::error_code>{make_error_code(NetworkErrorCode::kMethodNotAllowed)});

    UnsubscribeState unsubscribe([&](std::error_code error) { errors.push_back(error); });
    unsubscribe.OnResponse(MessageFactory::Instance().MakeUnsubscriptionResponse("/b"));
    EXPECT_TRUE(log.wait_for("Unsubscribe response received for Uri:/b"));
    EXPECT_EQ(errors.size(), 1U);
}

} // namespace
} // namespace ara::rest::event
