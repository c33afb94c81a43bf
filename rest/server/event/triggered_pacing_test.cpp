// The update limit of a triggered event, through a real server and a
// python3 websockets subscriber that stamps every message it receives:
// notifications come much faster than the limit, the subscriber gets at
// most one per limit, and the last state is among what it gets, whether the
// event asks the handler for its data or is given the data with each
// notification.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/server.h"
#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

#ifndef NX_PACING_PEER
#error "NX_PACING_PEER: the path of the stamping websocket peer is a build setting"
#endif

// Named, not anonymous: the test program is built as one unit.
namespace ara::rest::triggered_pacing_test {

using namespace std::chrono_literals;

const std::string kPython = "/usr/bin/python3";

// One data message as the subscriber stamped it.
struct Received {
    double at = 0;  // monotonic seconds
    std::string data;
};

// The "data" text of the data messages of `uri` in the peer's lines.
std::vector<Received> data_messages(const std::string& output, const std::string& uri)
{
    std::vector<Received> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        const std::string key = R"("data":")";
        const auto data = line.find(key);
        if (space == std::string::npos || data == std::string::npos ||
            line.find(R"("event":")" + uri + R"(")") == std::string::npos) {
            continue;
        }
        const auto begin = data + key.size();
        found.push_back({std::stod(line.substr(0, space)), line.substr(begin, line.find('"', begin) - begin)});
    }
    return found;
}

class TriggeredPacing : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!nx::testing::exists(kPython)) {
            NX_SKIP_MISSING("python3 is not installed at " + kPython);
        }
        const std::string id = "restsrv_pacing";
        const std::string file = m_dir.write(
            id + ".json", R"([{"id":")" + id +
                              R"(","event_loop_interval":20,"bindings":[{"host":"127.0.0.1","use_dynamic_port":true,)"
                              R"("dynamic_port_min":40000,"dynamic_port_max":60000}]}])");
        // The event's data at the time of sending: the state now.
        m_server.emplace(id, file, [this](const ServerRequest&, ServerReply& reply) {
            reply.Send(std::to_string(m_state.load()));
        });
        m_server->ObserveSubscriptions(
            [this](ServerEvent event) {
                std::lock_guard guard(m_lock);
                m_events.push_back(std::move(event));
            },
            [](ServerEvent& event, SubscriptionState state) { event.SetSubscriptionState(state); });
        m_port = config::ConfigurationManagerType<config::Configuration>::Instance().Get(id).GetBindings().at(0).GetPort();
        m_run = m_server->Start(StartupPolicy::kDetached);
    }

    void TearDown() override
    {
        if (m_peer) {
            m_peer->close_stdin();
            m_peer->wait_for_exit(20s);
        }
        if (m_server) {
            m_server->Stop().get();
            m_server.reset();
        }
    }

    // The subscriber of `uri` with the update limit, and its event here.
    ServerEvent& subscribe(const std::string& uri, int limit_ms)
    {
        m_peer = std::make_unique<nx::testing::Child_process>(std::vector<std::string>{
            kPython, NX_PACING_PEER, std::to_string(m_port), uri, std::to_string(limit_ms)});
        EXPECT_TRUE(m_peer->wait_for_output("ready\n")) << m_peer->output() << m_peer->errors();
        EXPECT_TRUE(nx::testing::eventually([&] {
            std::lock_guard guard(m_lock);
            return !m_events.empty();
        }));
        std::lock_guard guard(m_lock);
        return m_events.at(0);
    }

    nx::testing::Temp_dir m_dir{"restsrv_pacing_"};
    std::atomic<int> m_state{0};
    std::mutex m_lock;
    std::vector<ServerEvent> m_events;
    std::optional<Server> m_server;
    std::future<void> m_run;
    std::uint16_t m_port = 0;
    std::unique_ptr<nx::testing::Child_process> m_peer;
};

TEST_P(TriggeredPacing, NotificationsFasterThanTheLimitGoOutAtMostOncePerLimitAndTheLastStateArrives)
{
    constexpr int kLimitMs = 400;
    ServerEvent& event = subscribe("/counter", kLimitMs);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(event.GetPolicy(), EventPolicy::kTriggered);
    EXPECT_EQ(event.GetDuration(), std::chrono::milliseconds(kLimitMs));

    // Forty changes, one every 25 ms: a second's worth, ten times the pace
    // the limit allows.
    constexpr int kChanges = 40;
    const auto began = std::chrono::steady_clock::now();
    for (int change = 1; change <= kChanges; ++change) {
        m_state.store(change);
        // With its data: a later notification replaces one still waiting for
        // the limit, so what goes out is the newest.
        const auto done = GetParam() ? event.Notify(std::to_string(change)) : event.Notify();
        static_cast<void>(done);
        std::this_thread::sleep_for(25ms);
    }
    const double changing = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The last state is not lost: it goes out once the limit lets it.
    const std::string last = std::to_string(kChanges);
    ASSERT_TRUE(nx::testing::eventually([&] {
        const auto received = data_messages(m_peer->output(), "/counter");
        return !received.empty() && received.back().data == last;
    })) << m_peer->output();
    // Nothing more follows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kLimitMs));
    const auto received = data_messages(m_peer->output(), "/counter");
    ASSERT_GE(received.size(), 2u) << m_peer->output();
    EXPECT_EQ(received.back().data, last) << m_peer->output();
    EXPECT_EQ(std::count_if(received.begin(), received.end(), [&](const Received& r) { return r.data == last; }), 1)
        << m_peer->output();

    // No more often than the limit: sent at least 400 ms apart, received
    // with the jitter of a loaded machine at most; and as many as the span
    // allows, not one per change: one per limit while the changes went on
    // (however long a loaded machine took to make them), and the last.
    const double limit = kLimitMs / 1000.0;
    for (std::size_t i = 1; i < received.size(); ++i) {
        EXPECT_GE(received[i].at - received[i - 1].at, limit / 2) << m_peer->output();
        EXPECT_GE(std::stoi(received[i].data), std::stoi(received[i - 1].data)) << m_peer->output();
    }
    const double span = received.back().at - received.front().at;
    EXPECT_LE(static_cast<double>(received.size()), span / limit + 2) << m_peer->output();
    EXPECT_LE(static_cast<double>(received.size()), changing / limit + 2)
        << "changes for " << changing << " s: " << m_peer->output();
}

INSTANTIATE_TEST_SUITE_P(Notifications, TriggeredPacing, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "with_data" : "by_handler"; });

} // namespace ara::rest::triggered_pacing_test
