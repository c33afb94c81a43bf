// Local processes against the event websockets of a server in this
// process, while a well-behaved websocket client and HTTP clients are
// served: the server's threads and descriptors stay within a few of its
// idle figures during the attack and come back to them after it. And a
// process that holds thousands of descriptors beside two local programs:
// neither is locked out of its share.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/server.h"
#include "nx/testing/child_process.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "event/test/descriptor_holder.h"
#include "server/test/raw_http.h"

#ifndef NX_WS_PEER
#error "NX_WS_PEER: the path of the websocket peer script is a build setting"
#endif

namespace ara::rest {
namespace {

using namespace std::chrono_literals;

struct Attack_row {
    const char* name;
    // Each made by its own hostile peer at the server's port ("{port}" in
    // what they send).
    std::vector<nx::testing::Hostile_attack> attacks;
    std::chrono::seconds lasting;
};

// A websocket upgrade of the event protocol, as a client's first message.
const std::string kUpgrade = "GET / HTTP/1.1\\r\\nHost: 127.0.0.1:{port}\\r\\nUpgrade: websocket\\r\\n"
                             "Connection: Upgrade\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\n"
                             "Sec-WebSocket-Version: 13\\r\\n\\r\\n";

std::vector<Attack_row> rows()
{
    nx::testing::Hostile_attack upgrading{.connections = 4, .send = kUpgrade, .churn = true, .processes = 3};
    nx::testing::Hostile_attack silent{.connections = 4, .churn = true, .processes = 3};
    return {
        // Processes of one user (this test's) that connect and go as fast
        // as they can, half after their upgrade, half before sending a byte.
        {"churn", {upgrading, silent}, 3s},
    };
}

std::string replaced(std::string text, const std::string& name, const std::string& value)
{
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
    }
    return text;
}

// A server of an instance of its own on a dynamic port, whose observers
// accept every subscription, and the checks that a client is served.
class EventAttackServer : public ::testing::Test {
protected:
    // `settings`: more keys of the instance, each followed by a comma.
    void start(const std::string& id, const std::string& settings = "")
    {
        const std::string file = m_dir.write(
            id + ".json", R"([{"id":")" + id + R"(",)" + settings +
                              R"("event_loop_interval":20,"bindings":[{"host":"127.0.0.1","use_dynamic_port":true,)"
                              R"("dynamic_port_min":40000,"dynamic_port_max":60000}]}])");
        m_server.emplace(id, file, [](const ServerRequest&, ServerReply& reply) { reply.Send(std::string("hello")); });
        m_server->ObserveSubscriptions([](ServerEvent) {},
                                       [](ServerEvent& event, SubscriptionState state) {
                                           event.SetSubscriptionState(state);
                                       });
        m_port = config::ConfigurationManagerType<config::Configuration>::Instance().Get(id).GetBindings().at(0).GetPort();
        m_run = m_server->Start(StartupPolicy::kDetached);
    }
    void TearDown() override
    {
        if (m_server) {
            m_server->Stop(ShutdownPolicy::kForced).get();
            m_server.reset();
        }
    }

    // A websocket client of the event protocol, connected.
    std::unique_ptr<nx::testing::Child_process> websocket_client()
    {
        auto client = std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{"/usr/bin/python3", NX_WS_PEER, std::to_string(m_port)});
        EXPECT_TRUE(nx::testing::eventually([&] { return client->output().find("ready\n") != std::string::npos; }, 20s))
            << client->output() << client->errors();
        return client;
    }

    // The client's subscription to `uri` answered, and a GET answered, each
    // within the bound.
    bool served(nx::testing::Child_process& client, const std::string& uri)
    {
        const auto start = std::chrono::steady_clock::now();
        client.write(R"(send {"event":")" + uri + R"(","type":"subscribe"})" + "\nrecv 1\n");
        const std::string answer = R"({"event":")" + uri + R"(","status":"ok","type":"subscribe"})";
        const bool subscribed = nx::testing::eventually(
            [&] { return client.output().find(answer) != std::string::npos; }, kServedWithin);
        EXPECT_TRUE(subscribed) << uri << ": " << client.output();
        const auto reply = test::get(m_port, "/hello", "127.0.0.1:" + std::to_string(m_port));
        EXPECT_EQ(reply.status(), 200) << uri;
        EXPECT_LT(std::chrono::steady_clock::now() - start, kServedWithin) << uri;
        return subscribed && reply.status() == 200;
    }

    static constexpr auto kServedWithin = 5s;
    nx::testing::Temp_dir m_dir{"restsrv_attack_"};
    std::optional<Server> m_server;
    std::future<void> m_run;
    std::uint16_t m_port = 0;
};

class EventAttackTest : public EventAttackServer, public ::testing::WithParamInterface<Attack_row> {
protected:
    void SetUp() override { start(std::string("events_attack_") + GetParam().name); }
};

TEST_P(EventAttackTest, another_client_is_served_and_threads_and_descriptors_stay_near_idle)
{
    const Attack_row& row = GetParam();
    const auto connected = websocket_client();
    nx::testing::Child_process& client = *connected;
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(served(client, "/before"));
    // Idle: the server serving that one client, the hostile peers not yet
    // made (each holds three pipes of this process while it runs).
    const auto idle = nx::testing::process_usage(::getpid());
    ASSERT_TRUE(idle);
    constexpr int kThreadsNear = 2;
    constexpr int kDescriptorsNear = 4;
    const int descriptors_near = kDescriptorsNear + 3 * static_cast<int>(row.attacks.size());
    int most_threads = idle->threads;
    int most_descriptors = idle->descriptors;
    {
        std::vector<std::unique_ptr<nx::testing::Hostile_peer>> peers;
        int churners = 0;
        for (auto attack : row.attacks) {
            attack.target = "tcp:127.0.0.1:" + std::to_string(m_port);
            attack.send = replaced(attack.send, "{port}", std::to_string(m_port));
            churners += attack.connections * attack.processes;
            peers.push_back(std::make_unique<nx::testing::Hostile_peer>(attack));
        }
        for (auto& peer : peers) {
            ASSERT_EQ(peer->wait_ready(), "");
        }
        const auto ends = std::chrono::steady_clock::now() + row.lasting;
        for (int round = 0; std::chrono::steady_clock::now() < ends; ++round) {
            ASSERT_TRUE(served(client, "/during" + std::to_string(round)));
            // The churners' connections come and go: each holds a socket of
            // the server's for a moment, none holds a thread (each peer
            // holds a reader thread of this process).
            const auto now = nx::testing::process_usage(::getpid());
            ASSERT_TRUE(now);
            most_threads = std::max(most_threads, now->threads);
            most_descriptors = std::max(most_descriptors, now->descriptors);
            EXPECT_LE(now->threads, idle->threads + kThreadsNear + static_cast<int>(peers.size())) << round;
            EXPECT_LE(now->descriptors, idle->descriptors + descriptors_near + churners) << round;
        }
        for (auto& peer : peers) {
            const auto figures = peer->figures();
            ASSERT_TRUE(figures);
            EXPECT_GT(figures->churned, 0);
        }
    }
    // The churners have gone: what they held is given back.
    std::optional<nx::testing::Process_usage> after;
    EXPECT_TRUE(nx::testing::eventually([&] {
        after = nx::testing::process_usage(::getpid());
        return after && after->threads <= idle->threads + kThreadsNear &&
            after->descriptors <= idle->descriptors + kDescriptorsNear;
    })) << "threads " << idle->threads << " -> " << (after ? after->threads : -1) << ", descriptors "
        << idle->descriptors << " -> " << (after ? after->descriptors : -1);
    EXPECT_TRUE(served(client, "/after"));
    std::cout << "[ figures  ] " << row.name << ": threads " << idle->threads << " -> " << most_threads
              << ", descriptors " << idle->descriptors << " -> " << most_descriptors << std::endl;
    client.write("quit\n");
    EXPECT_TRUE(client.wait_for_exit(20s));
}

INSTANTIATE_TEST_SUITE_P(Attacks, EventAttackTest, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

using EventLookupAttackTest = EventAttackServer;

// A local process that holds 6,000 descriptors, more than one lookup of a
// client's process reads, beside two local programs started after it, with
// websockets limited per client: while the first program holds its whole
// share of subscriptions, the second is served. A lookup that gives up
// before it reaches a program leaves that program its own connection's
// share, never the address that every local program shares.
TEST_F(EventLookupAttackTest, a_process_holding_thousands_of_descriptors_locks_no_local_program_out)
{
    start("events_attack_descriptors", R"("ws_connection_limit":4,"max_client_subscriptions":2,)");
    const auto holder = test::hold_descriptors(6000);
    ASSERT_EQ(test::holding(*holder), "holding 6000\n") << holder->errors();
    const auto first = websocket_client();
    const auto second = websocket_client();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(served(*first, "/first0"));
    ASSERT_TRUE(served(*first, "/first1"));
    first->write(R"(send {"event":"/first2","type":"subscribe"})" "\nrecv 1\n");
    EXPECT_TRUE(nx::testing::eventually(
        [&] { return first->output().find(R"("data":"Subscription limit reached","event":"/first2")") != std::string::npos; },
        kServedWithin))
        << first->output();
    EXPECT_TRUE(served(*second, "/second0"));
    for (const auto* client : {&first, &second}) {
        (*client)->write("quit\n");
        EXPECT_TRUE((*client)->wait_for_exit(20s));
    }
    holder->close_stdin();
    EXPECT_TRUE(holder->wait_for_exit());
}

} // namespace
} // namespace ara::rest
