/*
 * Checks that Thread_pool_view runs its tasks in parallel on a shared pool while tracking them as
 * a group of its own. Tasks enter through internal_post(), and wait_until_finished() or the
 * destructor closes the view and drains what was posted. Unlike a Strand, a destroyed view runs
 * its queued tasks instead of discarding them, unless the pool has stopped.
 */
#include "oz/com/thread_pool_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "test_support.h"

namespace oz::com {
namespace {

using test::Gate;

// Each task opens its own gate and then waits for the other's, so both see true only if they
// overlap. Run one after the other, the first would time out and store false.
TEST(Thread_pool_view, runs_tasks_in_parallel)
{
    static_thread_pool pool(2, nullptr);
    Thread_pool_view view(pool);
    Gate first_started;
    Gate second_started;
    std::atomic<bool> first_saw_second{false};
    std::atomic<bool> second_saw_first{false};
    view.internal_post([&] {
        first_started.open();
        first_saw_second = second_started.wait();
    });
    view.internal_post([&] {
        second_started.open();
        second_saw_first = first_started.wait();
    });
    view.wait_until_finished();
    EXPECT_TRUE(first_saw_second.load());
    EXPECT_TRUE(second_saw_first.load());
}

TEST(Thread_pool_view, destruction_waits_for_every_posted_task)
{
    static_thread_pool pool(2, nullptr);
    // Declared outside the view's scope because tasks still increment it while the destructor
    // drains.
    std::atomic<int> ran{0};
    {
        Thread_pool_view view(pool);
        for (int i = 0; i < 20; ++i) {
            view.internal_post([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 20);
}

// The task owns the only token. run_one() clears the job before the task counts as finished, so
// the capture must be gone when the wait returns.
TEST(Thread_pool_view, releases_task_captures_before_drain_completes)
{
    static_thread_pool pool(2, nullptr);
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    Thread_pool_view view(pool);
    view.internal_post([token = std::move(token)] {});
    view.wait_until_finished();
    EXPECT_TRUE(watch.expired());
}

TEST(Thread_pool_view, drops_posts_once_stopped)
{
    static_thread_pool pool(1, nullptr);
    Thread_pool_view view(pool);
    view.wait_until_finished(); // idle: stops at once
    std::atomic<bool> ran{false};
    view.internal_post([&] { ran = true; });
    pool.wait();
    EXPECT_FALSE(ran.load());
}

TEST(Thread_pool_view, knows_which_threads_run_its_tasks)
{
    static_thread_pool pool(2, nullptr);
    Thread_pool_view view(pool);
    Thread_pool_view other(pool);
    std::atomic<bool> own{false};
    // Starts as true, so a false result shows that the task really asked the other view.
    std::atomic<bool> other_claimed{true};
    view.internal_post([&] {
        own = view.running_in_this_thread();
        other_claimed = other.running_in_this_thread();
    });
    view.wait_until_finished();
    EXPECT_TRUE(own.load());
    EXPECT_FALSE(other_claimed.load());
    EXPECT_FALSE(view.running_in_this_thread());
}

// The calling task is included in the count, so a wait for 0 would block the pool's only thread on
// itself. The view is closed and the call returns at once.
TEST(Thread_pool_view, wait_until_finished_from_own_task_returns)
{
    static_thread_pool pool(1, nullptr);
    Thread_pool_view view(pool);
    Gate done;
    view.internal_post([&] {
        view.wait_until_finished();
        done.open();
    });
    EXPECT_TRUE(done.wait());
}

TEST(Thread_pool_view, shared_view_released_from_its_own_task_stays_alive_for_its_jobs)
{
    static_thread_pool pool(1, nullptr);
    auto view = std::make_shared<Thread_pool_view>(pool);
    // The extra shared_ptr layer lets the first task drop the very handle that this scope also
    // refers to. Whichever of the two handles goes last, the second task must still run.
    auto holder = std::make_shared<std::shared_ptr<Thread_pool_view>>(view);
    std::atomic<bool> second_ran{false};
    Gate done;
    view->internal_post([holder] { holder->reset(); });
    view->internal_post([&] {
        second_ran = true;
        done.open();
    });
    view.reset();
    ASSERT_TRUE(done.wait());
    pool.wait();
    EXPECT_TRUE(second_ran.load());
}

TEST(Thread_pool_view, destruction_after_pool_stopped_does_not_hang)
{
    static_thread_pool pool(1, nullptr);
    Gate started;
    Gate release;
    pool.post([&] {
        started.open();
        release.wait();
    });
    ASSERT_TRUE(started.wait());
    auto view = std::make_unique<Thread_pool_view>(pool);
    std::atomic<bool> ran{false};
    // The only worker is blocked, so this job is still queued when the pool stops. Its count stays
    // at 1, and the destructor's wait ends through the pool's quiescent() instead.
    view->internal_post([&] { ran = true; });
    pool.stop();
    release.open();
    view.reset();
    EXPECT_FALSE(ran.load());
}

TEST(Thread_pool_view, many_producers_drain_completely)
{
    static_thread_pool pool(3, nullptr);
    std::atomic<int> ran{0};
    {
        Thread_pool_view view(pool);
        std::vector<std::thread> producers;
        for (int p = 0; p < 4; ++p) {
            producers.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) {
                    view.internal_post([&] { ++ran; });
                }
            });
        }
        // Joining inside the scope puts all 4 x 1000 posts before the destructor closes the view;
        // a post after it had stopped would be dropped and the total would fall short.
        for (auto& producer : producers) {
            producer.join();
        }
    }
    EXPECT_EQ(ran.load(), 4000);
}

} // namespace
} // namespace oz::com
