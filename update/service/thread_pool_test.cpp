// The workers' queue of the service: the queued tasks of a connection that
// ended leave it at once, unrun; a full queue and a stopped pool refuse a
// post at once, the task destroyed before the post returns.
#include "service/thread_pool.h"

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/gate.h"
#include "nx/testing/wait.h"

namespace {

using ara::ucm::mt::Thread_pool;

// A task that counts its run and holds `alive` while it exists.
std::function<void()> counted(std::atomic<int>& runs, std::shared_ptr<int> alive)
{
    return [&runs, alive = std::move(alive)] { ++runs; };
}

// The one worker held in a task of connection 5 until the gate opens.
void hold_the_worker(Thread_pool& pool, nx::testing::Gate& gate)
{
    pool.start(1);
    ASSERT_TRUE(pool.post(5, [&gate] { gate.pass(); }));
    ASSERT_TRUE(gate.wait_held());
}

TEST(Ucm_thread_pool, DropTakesOutOnlyTheQueuedTasksOfThatConnection)
{
    Thread_pool pool;
    nx::testing::Gate gate;
    ASSERT_NO_FATAL_FAILURE(hold_the_worker(pool, gate));
    std::atomic<int> runs_of_5{0};
    std::atomic<int> others{0};
    auto alive = std::make_shared<int>();
    const std::weak_ptr<int> of_5 = alive;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.post(5, counted(runs_of_5, alive)));
    }
    alive.reset();
    ASSERT_TRUE(pool.post(6, counted(others, std::make_shared<int>())));
    ASSERT_TRUE(pool.post(0, counted(others, std::make_shared<int>())));
    ASSERT_TRUE(pool.post(6, counted(others, std::make_shared<int>())));

    EXPECT_EQ(pool.drop(5), 3U);
    EXPECT_TRUE(of_5.expired()) << "what the dropped tasks held is freed at once";
    EXPECT_EQ(pool.queued(), 3U);
    EXPECT_EQ(pool.drop(0), 0U) << "a task of no known connection is never dropped";
    EXPECT_EQ(pool.drop(7), 0U);
    EXPECT_EQ(pool.queued(), 3U);

    gate.open();
    EXPECT_TRUE(nx::testing::eventually([&] { return others.load() == 3; }));
    EXPECT_EQ(runs_of_5.load(), 0);
    pool.stop();
}

// Posts that arrive together at the bound: exactly the bound's worth is
// queued, the rest refused at once and destroyed before their post returns.
// Once the worker takes a task, a post is queued again.
TEST(Ucm_thread_pool, PastItsBoundAPostIsRefusedAtOnce)
{
    constexpr std::size_t bound = 8;
    constexpr int posters = 24;
    Thread_pool pool(bound);
    nx::testing::Gate gate;
    ASSERT_NO_FATAL_FAILURE(hold_the_worker(pool, gate));
    std::atomic<int> runs{0};
    std::atomic<int> accepted{0};
    std::atomic<int> refused_and_kept{0};
    std::latch start(posters);
    std::vector<std::thread> threads;
    for (int t = 0; t < posters; ++t) {
        threads.emplace_back([&, t] {
            auto alive = std::make_shared<int>();
            const std::weak_ptr<int> task_alive = alive;
            start.arrive_and_wait();
            if (pool.post(static_cast<std::uint64_t>(t + 10), counted(runs, std::move(alive)))) {
                ++accepted;
            } else if (!task_alive.expired()) {
                ++refused_and_kept;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(accepted.load(), static_cast<int>(bound));
    EXPECT_EQ(refused_and_kept.load(), 0);
    EXPECT_EQ(pool.queued(), bound);

    gate.open();
    EXPECT_TRUE(nx::testing::eventually([&] { return runs.load() == static_cast<int>(bound); }));
    EXPECT_TRUE(pool.post(1, counted(runs, std::make_shared<int>())));
    EXPECT_TRUE(nx::testing::eventually([&] { return runs.load() == static_cast<int>(bound) + 1; }));
    pool.stop();
}

TEST(Ucm_thread_pool, AStoppedPoolRefusesAPost)
{
    std::atomic<int> runs{0};
    for (const bool started_once : {false, true}) {
        Thread_pool pool;
        if (started_once) {
            pool.start(1);
            pool.stop();
        }
        auto alive = std::make_shared<int>();
        const std::weak_ptr<int> task_alive = alive;
        EXPECT_FALSE(pool.post(1, counted(runs, std::move(alive)))) << started_once;
        EXPECT_TRUE(task_alive.expired()) << "the refused task is not kept: " << started_once;
    }
    EXPECT_EQ(runs.load(), 0);
}

} // namespace
