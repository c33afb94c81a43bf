#include "thread_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace thread_handler {
namespace {

using namespace std::chrono_literals;

TEST(Thread_handler, runs_joins_stops_and_updates)
{
    ThreadHandler handler;
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i) {
        handler.StartThread([&] { ++finished; });
    }
    EXPECT_TRUE(nx::testing::eventually([&] { return finished == 3; }));

    // Two long tasks that end when asked; updates reach them in id order.
    std::atomic<bool> stop_a{false};
    std::atomic<bool> stop_b{false};
    std::mutex order_mutex;
    std::vector<int> order;
    std::atomic<int> stops{0};
    handler.StartThread([&] { while (!stop_a) std::this_thread::sleep_for(1ms); },
                        [&] { ++stops; stop_a = true; },
                        [&] { std::lock_guard lock(order_mutex); order.push_back(1); });
    handler.StartThread([&] { while (!stop_b) std::this_thread::sleep_for(1ms); },
                        [&] { ++stops; stop_b = true; },
                        [&] { std::lock_guard lock(order_mutex); order.push_back(2); });
    handler.StartThread([] {}, {}, {}); // no callbacks: skipped
    handler.UpdateThreads();
    {
        std::lock_guard lock(order_mutex);
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
    }
    handler.Stop();
    EXPECT_EQ(stops, 2);
    EXPECT_TRUE(stop_a && stop_b);

    bool ran = false;
    handler.StartThread([&] { ran = true; });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ran);
}

// Starts from several threads while workers end and the cleaner joins them,
// updates among them, and a Stop that meets starts in progress: once Stop
// returned, every task that began has ended (the long ones through their
// stop callback), later starts run nothing, and the handler goes at once.
TEST(Thread_handler, starts_updates_and_a_stop_from_several_threads_meet)
{
    auto handler = std::make_unique<ThreadHandler>();
    const int rounds = nx::testing::rounds(200, 2000);
    std::atomic<int> began{0};
    std::atomic<int> ended{0};
    std::atomic<int> updates{0};
    std::atomic<int> submitted{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> after_stop{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < rounds; ++i) {
                    auto stop = std::make_shared<std::atomic<bool>>(false);
                    const bool long_task = i % 7 == 0;
                    handler->StartThread(
                        [&, stop, long_task] {
                            after_stop += stopped ? 1 : 0;
                            ++began;
                            while (long_task && !*stop) {
                                std::this_thread::sleep_for(1ms);
                            }
                            ++ended;
                        },
                        [stop] { *stop = true; }, [&] { ++updates; });
                    ++submitted;
                }
            });
        }
        threads.emplace_back([&] {
            while (submitted < 3 * rounds) {
                handler->UpdateThreads();
            }
        });
        // The stop comes while the starters are still at it.
        ASSERT_TRUE(nx::testing::eventually([&] { return submitted >= rounds; }));
        handler->Stop();
        stopped = true;
        EXPECT_EQ(began.load(), ended.load());
    }
    EXPECT_EQ(after_stop, 0);
    EXPECT_GT(updates, 0);
    EXPECT_GE(began, rounds);
    handler.reset();
}

TEST(Thread_handler, stop_without_threads_returns_at_once)
{
    ThreadHandler handler;
    handler.Stop();
    EXPECT_NE(ThreadHandler::Instance(), nullptr);
    EXPECT_EQ(ThreadHandler::Instance(), ThreadHandler::Instance());
}

} // namespace
} // namespace thread_handler
