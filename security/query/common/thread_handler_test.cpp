#include "thread_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "nx/testing/wait.h"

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

TEST(Thread_handler, stop_without_threads_returns_at_once)
{
    ThreadHandler handler;
    handler.Stop();
    EXPECT_NE(ThreadHandler::Instance(), nullptr);
    EXPECT_EQ(ThreadHandler::Instance(), ThreadHandler::Instance());
}

} // namespace
} // namespace thread_handler
