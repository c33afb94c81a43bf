#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "dem/thread_pools/dem_thread_pool_manager.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace oz::dm::dem {
namespace {

using namespace std::chrono_literals;

// A gate that counted tasks wait on, so a test decides when they finish.
struct Gate {
    std::promise<void> open_promise;
    std::shared_future<void> opened = open_promise.get_future().share();
    void open() { open_promise.set_value(); }
};

class Dem_thread_pools_test : public ::testing::Test {
protected:
    Dem_thread_pools_test() { pools.bind(&state); }

    void set_state(Dem_state value) { state.store(value, std::memory_order_release); }

    // Runs wait_for_counted_tasks on its own thread.
    std::future<void> wait_async()
    {
        return std::async(std::launch::async, [this] { pools.wait_for_counted_tasks(); });
    }

    std::atomic<Dem_state> state{Dem_state::running};
    Dem_thread_pool_manager pools;
};

TEST_F(Dem_thread_pools_test, tasks_posted_before_start_run_after_it)
{
    std::promise<void> ran;
    auto done = ran.get_future();
    pools.pool(0).post_task({task_id::monitor_report, [&ran] { ran.set_value(); }, true});
    EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
    pools.start_pools();
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST_F(Dem_thread_pools_test, a_throwing_counted_task_is_logged_and_still_counted)
{
    nx::testing::Log_capture log;
    pools.start_pools();
    pools.pool(1).post_task({42, [] { throw std::runtime_error("broken"); }, true});
    ASSERT_TRUE(nx::testing::eventually([&] { return log.contains_text("!!! Task that failed has id = 42"); }));
    set_state(Dem_state::preparing_for_shutdown);
    auto waited = wait_async();
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
}

TEST_F(Dem_thread_pools_test, barrier_waits_for_counted_tasks_of_every_pool)
{
    pools.start_pools();
    Gate gate;
    std::atomic<bool> finished{false};
    pools.pool(1).post_task({task_id::capture,
                             [&finished, opened = gate.opened] {
                                 opened.wait();
                                 finished = true;
                             },
                             true});
    // A not-counted task never holds the barrier.
    Gate never;
    pools.pool(2).post_task({task_id::dtc_status_getter, [opened = never.opened] { opened.wait(); }, false});
    set_state(Dem_state::preparing_for_shutdown);
    auto waited = wait_async();
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
    gate.open();
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(finished);
    never.open();
}

// The count falls to zero after the shutdown state was entered but before
// the marker is posted: that must not release the next waiter early.
TEST_F(Dem_thread_pools_test, zero_crossing_before_the_marker_does_not_release)
{
    pools.start_pools();
    set_state(Dem_state::preparing_for_shutdown);
    std::promise<void> ran;
    auto first_done = ran.get_future();
    pools.pool(1).post_task({task_id::capture, [&ran] { ran.set_value(); }, true});
    ASSERT_EQ(first_done.wait_for(10s), std::future_status::ready);
    // The worker lowers the count just after the body returned.
    std::this_thread::sleep_for(20ms);

    Gate gate;
    pools.pool(1).post_task({task_id::capture, [opened = gate.opened] { opened.wait(); }, true});
    auto waited = wait_async();
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
    gate.open();
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
}

TEST_F(Dem_thread_pools_test, count_reaching_zero_while_running_does_not_release)
{
    pools.start_pools();
    pools.drain_pool(); // the count went to zero in state running
    Gate gate;
    pools.pool(0).post_task({task_id::monitor_report, [opened = gate.opened] { opened.wait(); }, true});
    set_state(Dem_state::preparing_for_shutdown);
    auto waited = wait_async();
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
    gate.open();
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
}

TEST_F(Dem_thread_pools_test, barrier_is_one_shot_until_rearmed)
{
    pools.start_pools();
    set_state(Dem_state::preparing_for_shutdown);
    pools.wait_for_counted_tasks();
    EXPECT_THROW(pools.wait_for_counted_tasks(), std::future_error);
    pools.rearm();
    auto waited = wait_async();
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
}

TEST_F(Dem_thread_pools_test, drain_runs_everything_queued_on_pool_0_before_it)
{
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) {
        pools.pool(0).post_task({task_id::monitor_report, [&order, i] { order.push_back(i); }, true});
    }
    pools.start_pools();
    pools.drain_pool();
    ASSERT_EQ(order.size(), 50U);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

// A stop strands nobody: what is still queued, and whatever is posted to the
// stopped pool, is destroyed unrun when the stop returns, so that a
// requester waiting on its promise gets broken_promise at once instead of
// waiting until the pool itself goes.
TEST_F(Dem_thread_pools_test, stop_drops_queued_tasks_and_breaks_their_promises)
{
    pools.start_pools();
    Gate gate;
    pools.pool(0).post_task({task_id::monitor_report, [opened = gate.opened] { opened.wait(); }, true});
    auto queued_task = [](std::promise<int>& answer, std::atomic<bool>& ran) {
        return Dem_task{task_id::dtc_status_getter,
                        [&ran, promise = std::move(answer)]() mutable {
                            ran = true;
                            promise.set_value(1);
                        },
                        true};
    };
    std::promise<int> answer;
    auto future = answer.get_future();
    std::atomic<bool> ran{false};
    pools.pool(0).post_task(queued_task(answer, ran));
    // Pool 0 sets its stop flag at once and then waits for the busy worker,
    // which sees the flag when the gate opens and takes no further task.
    std::thread opener([&] {
        std::this_thread::sleep_for(300ms);
        gate.open();
    });
    pools.pool(0).stop();
    opener.join();
    EXPECT_FALSE(ran);
    ASSERT_EQ(future.wait_for(0ms), std::future_status::ready) << "the queued task still holds its promise";
    EXPECT_THROW(future.get(), std::future_error);

    std::promise<int> late;
    auto late_future = late.get_future();
    pools.pool(0).post_task(queued_task(late, ran));
    EXPECT_FALSE(ran);
    ASSERT_EQ(late_future.wait_for(0ms), std::future_status::ready) << "a task posted after the stop is kept";
    EXPECT_THROW(late_future.get(), std::future_error);

    // The dropped tasks were counted: they no longer hold the barrier.
    set_state(Dem_state::shut_down);
    pools.pool(1).stop();
    pools.pool(2).stop();
    auto waited = wait_async();
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
}

TEST_F(Dem_thread_pools_test, starting_twice_is_refused)
{
    nx::testing::Log_capture log;
    pools.pool(0).start(1);
    pools.pool(0).start(1);
    EXPECT_EQ(log.count("Thread pool is already started"), 1U);
}

// Many posters keep counted tasks coming on all pools while the control
// thread enters the shutdown state and waits: every task posted before the
// wait began must have finished when it returns.
TEST_F(Dem_thread_pools_test, barrier_never_releases_early_under_load)
{
    const int rounds = nx::testing::rounds(30, 1000);
    for (int round = 0; round < rounds; ++round) {
        std::atomic<Dem_state> round_state{Dem_state::running};
        Dem_thread_pool_manager manager;
        manager.bind(&round_state);
        manager.start_pools();
        std::atomic<int> posted{0};
        std::atomic<int> finished{0};
        std::atomic<bool> stop_posting{false};
        auto poster = [&](unsigned pool) {
            while (!stop_posting.load()) {
                posted.fetch_add(1);
                manager.pool(pool).post_task({task_id::capture, [&finished] { finished.fetch_add(1); }, true});
                std::this_thread::yield();
            }
        };
        std::thread a(poster, 1);
        std::thread b(poster, 2);
        std::this_thread::sleep_for(2ms);
        round_state.store(Dem_state::preparing_for_shutdown, std::memory_order_release);
        stop_posting = true;
        a.join();
        b.join();
        // Alternate between a count that may already have reached zero in the
        // shutdown state and one still held by a slow task.
        if (round % 2 == 0) {
            std::this_thread::sleep_for(1ms);
        }
        posted.fetch_add(1);
        manager.pool(1).post_task({task_id::capture,
                                   [&finished] {
                                       std::this_thread::sleep_for(1ms);
                                       finished.fetch_add(1);
                                   },
                                   true});
        const int posted_before = posted.load();
        manager.wait_for_counted_tasks();
        ASSERT_EQ(finished.load(), posted_before) << "round " << round;
        manager.stop_pools();
    }
}

} // namespace
} // namespace oz::dm::dem
