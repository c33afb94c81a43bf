// The notification pool under a flood for one proxy: the waiting data of
// that proxy is coalesced (memory bounded, the newest applied last), and
// another proxy's notification is not held up behind its slow callback.

#include "proxy/notification_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_live{0};
std::atomic<int> g_most{0};

struct Payload {
    Payload() : bytes(10 * 1024, 'x')
    {
        const int now = ++g_live;
        int most = g_most.load();
        while (now > most && !g_most.compare_exchange_weak(most, now)) {
        }
    }
    ~Payload() { --g_live; }
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;
    std::string bytes;
};

TEST(WexaNotificationWorker, a_flood_for_one_proxy_is_coalesced_and_delays_no_other)
{
    int slow_proxy = 0;
    int other_proxy = 0;
    constexpr int kEvents = 20000;
    std::atomic<int> applied{0};
    std::atomic<int> last{-1};
    std::promise<void> other_ran;
    auto other_done = other_ran.get_future();
    std::chrono::steady_clock::duration other_wait{};
    for (int i = 0; i < kEvents; ++i) {
        auto payload = std::make_shared<Payload>();
        wexa::detail::PostNotificationTask({&slow_proxy, {}}, [payload, i, &applied, &last] {
            std::this_thread::sleep_for(2ms);  // the application's slow callback
            ++applied;
            last = i;
        });
        if (i == kEvents / 2) {
            const auto posted = std::chrono::steady_clock::now();
            wexa::detail::PostNotificationTask({&other_proxy, {}}, [&, posted] {
                other_wait = std::chrono::steady_clock::now() - posted;
                other_ran.set_value();
            });
        }
    }
    // At most the running and the waiting data of the slow proxy, and the
    // one being made, lived at once.
    EXPECT_LE(g_most.load(), 3);
    ASSERT_EQ(other_done.wait_for(30s), std::future_status::ready);
    // Behind the flood it would wait for 10,000 callbacks of 2 ms: 20 s.
    // Ahead of them it waits for the callback under way and for the thread
    // that posts, which on two loaded cores may take a few seconds.
    EXPECT_LT(other_wait, 5s);
    ASSERT_TRUE(wexa::detail::DrainNotificationTasks(30000));
    EXPECT_EQ(last.load(), kEvents - 1);
    EXPECT_LT(applied.load(), kEvents);
    EXPECT_GE(applied.load(), 1);
    EXPECT_EQ(g_live.load(), 0);
}

TEST(WexaNotificationWorker, the_tasks_of_one_proxy_never_overlap)
{
    int proxy = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    for (const char* event : {"a", "b", "c", "d"}) {
        wexa::detail::PostNotificationTask({&proxy, event}, [&] {
            if (++inside > 1) {
                ++overlaps;
            }
            std::this_thread::sleep_for(20ms);
            --inside;
        });
    }
    ASSERT_TRUE(wexa::detail::DrainNotificationTasks(30000));
    EXPECT_EQ(overlaps.load(), 0);
}

// A proxy's tasks for ever new keys (a server announcing new events) while
// its one running task is held: at most the bound of them wait, the rest
// are dropped at once (logged once) and count as done, another proxy is
// still served, and once the held task ends the kept ones run.
TEST(WexaNotificationWorker, new_keys_of_one_proxy_wait_up_to_a_bound)
{
    constexpr int kMost = static_cast<int>(wexa::detail::kMostWaitingPerProxy);
    // Shared with the pool's threads, which may outlive a failing case.
    struct Counts {
        std::atomic<int> live{0};
        std::atomic<int> ran{0};
        std::atomic<bool> other_ran{false};
        nx::testing::Gate held;
    };
    struct Counted {
        explicit Counted(std::shared_ptr<Counts> counts) : counts(std::move(counts)) { ++this->counts->live; }
        ~Counted() { --counts->live; }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
        std::shared_ptr<Counts> counts;
    };
    static int proxy = 0;
    static int other_proxy = 0;
    const auto counts = std::make_shared<Counts>();
    nx::testing::Log_capture log;
    {
        const std::unique_ptr<Counts, void (*)(Counts*)> opens(counts.get(), [](Counts* c) { c->held.open(); });
        wexa::detail::PostNotificationTask({&proxy, "held"}, [counts] { counts->held.pass(); });
        ASSERT_TRUE(counts->held.wait_held());
        for (int i = 0; i < kMost + 100; ++i) {
            wexa::detail::PostNotificationTask(
                {&proxy, "/events/" + std::to_string(i)},
                [counted = std::make_shared<Counted>(counts)] { ++counted->counts->ran; });
        }
        EXPECT_EQ(counts->live.load(), kMost) << "only the waiting ones are held";
        wexa::detail::PostNotificationTask({&other_proxy, {}}, [counts] { counts->other_ran = true; });
        EXPECT_TRUE(nx::testing::eventually([&] { return counts->other_ran.load(); }));
    }
    ASSERT_TRUE(wexa::detail::DrainNotificationTasks(30000));
    EXPECT_EQ(counts->ran.load(), kMost);
    EXPECT_EQ(counts->live.load(), 0);
    EXPECT_EQ(log.count("Notifications dropped"), 1U);
}

} // namespace
