// Event websockets through a real server and a python3 websockets client:
// observers that stop the server or set observers again, ServerEvent used
// from many threads at once, Invalid offered once for every subscription of
// a closed websocket.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/server.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

#ifndef NX_WS_PEER
#error "NX_WS_PEER: the path of the websocket peer script is a build setting"
#endif

namespace ara::rest {
namespace {

using namespace std::chrono_literals;

const Server::Handler answer_hello = [](const ServerRequest&, ServerReply& reply) {
    reply.Send(std::string("hello"));
};

std::string subscribe(const std::string& uri)
{
    return R"(send {"event":")" + uri + R"(","type":"subscribe"})";
}

// One server on a dynamic port, and python peers connected to it.
class EventServerTest : public ::testing::Test {
protected:
    Server& start(const std::string& id)
    {
        const std::string file = m_dir.write(
            id + ".json", R"([{"id":")" + id +
                              R"(","event_loop_interval":20,"bindings":[{"host":"127.0.0.1","use_dynamic_port":true,)"
                              R"("dynamic_port_min":40000,"dynamic_port_max":60000}]}])");
        m_server.emplace(id, file, answer_hello);
        m_server->ObserveState([this](Server::State state) { m_state.store(state); });
        m_port = config::ConfigurationManagerType<config::Configuration>::Instance().Get(id).GetBindings().at(0).GetPort();
        m_run = m_server->Start(StartupPolicy::kDetached);
        return *m_server;
    }

    std::unique_ptr<nx::testing::Child_process> peer()
    {
        auto child = std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{"/usr/bin/python3", NX_WS_PEER, std::to_string(m_port)});
        EXPECT_TRUE(nx::testing::eventually([&] { return child->output().find("ready\n") != std::string::npos; }, 20s))
            << child->output() << child->errors();
        return child;
    }

    static bool says(nx::testing::Child_process& child, const std::string& text)
    {
        return nx::testing::eventually([&] { return child.output().find(text) != std::string::npos; }, 20s);
    }

    nx::testing::Temp_dir m_dir{"restsrv_events_"};
    std::optional<Server> m_server;
    std::future<void> m_run;
    std::atomic<Server::State> m_state{Server::State::Stopped};
    std::uint16_t m_port = 0;
};

TEST_F(EventServerTest, an_observer_may_stop_the_server)
{
    Server& server = start("events_stop");
    std::atomic<int> subscriptions{0};
    server.ObserveSubscriptions(
        [&](ServerEvent) {
            ++subscriptions;
            // On the event thread the stop goes on by itself.
            EXPECT_THROW(server.Stop(ShutdownPolicy::kForced).get(), LogicException);
        },
        [](ServerEvent& event, SubscriptionState state) { event.SetSubscriptionState(state); });
    auto client = peer();
    client->write(subscribe("/a") + "\nrecv 1\n");
    EXPECT_TRUE(nx::testing::eventually([&] { return m_state.load() == Server::State::Stopped; }, 20s));
    EXPECT_EQ(subscriptions.load(), 1);
    client->write("quit\n");
}

TEST_F(EventServerTest, an_observer_may_set_the_observers_again)
{
    Server& server = start("events_again");
    std::mutex lock;
    std::vector<ServerEvent> kept;
    const ServerEvent::StateHandler accept = [](ServerEvent& event, SubscriptionState state) {
        event.SetSubscriptionState(state);
    };
    std::atomic<int> replaced{0};
    server.ObserveSubscriptions(
        [&](ServerEvent event) {
            server.ObserveSubscriptions(
                [&](ServerEvent later) {
                    ++replaced;
                    std::lock_guard guard(lock);
                    kept.push_back(std::move(later));
                },
                accept);
            std::lock_guard guard(lock);
            kept.push_back(std::move(event));
        },
        accept);
    auto client = peer();
    client->write(subscribe("/a") + "\nrecv 1\n" + subscribe("/b") + "\nrecv 1\n");
    EXPECT_TRUE(says(*client, R"({"event":"/b","status":"ok","type":"subscribe"})")) << client->output();
    EXPECT_EQ(replaced.load(), 1);
    client->write("quit\n");
}

TEST_F(EventServerTest, events_are_used_from_many_threads_and_offered_invalid_once_on_close)
{
    Server& server = start("events_threads");
    std::mutex lock;
    std::vector<ServerEvent> kept;
    std::atomic<int> invalid{0};
    server.ObserveSubscriptions(
        [&](ServerEvent event) {
            std::lock_guard guard(lock);
            kept.push_back(std::move(event));
        },
        [&](ServerEvent& event, SubscriptionState state) {
            if (state == SubscriptionState::kInvalid) {
                ++invalid;
            }
            event.SetSubscriptionState(state);
        });
    auto client = peer();
    client->write(subscribe("/a") + "\nrecv 1\n" + subscribe("/b") + "\nrecv 1\n");
    ASSERT_TRUE(says(*client, R"({"event":"/b","status":"ok","type":"subscribe"})")) << client->output();

    // Concurrent notifications may take one another's place; each future
    // completes and at least one message arrives per event.
    client->write("count 400\n");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 50; ++n) {
                std::unique_lock guard(lock);
                ServerEvent& event = kept[static_cast<std::size_t>(t % 2)];
                guard.unlock();
                auto done = event.Notify("n" + std::to_string(n));
                EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
                event.GetHash();
                event.GetSubscriptionState();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(says(*client, "count ")) << client->output();
    const auto at = client->output().find("count ");
    const int received = std::stoi(client->output().substr(at + 6));
    EXPECT_GE(received, 2);
    EXPECT_LE(received, 200);
    EXPECT_NE(kept[0].GetHash(), 0U);

    client->write("quit\n");
    EXPECT_TRUE(client->wait_for_exit(20s));
    EXPECT_TRUE(nx::testing::eventually([&] { return invalid.load() >= 2; }, 20s));
    // After the stop the registry offers nothing more.
    server.Stop().get();
    EXPECT_EQ(invalid.load(), 2);
}

} // namespace
} // namespace ara::rest
