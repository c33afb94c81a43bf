#include "oz/com/static_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "test_support.h"

namespace oz::com {
namespace {

using test::Gate;

// Posts a task that blocks the pool thread until the returned gate opens, and
// waits until it is running.
std::shared_ptr<Gate> block_pool(static_thread_pool& pool)
{
    auto release = std::make_shared<Gate>();
    auto started = std::make_shared<Gate>();
    pool.post([release, started] {
        started->open();
        release->wait();
    });
    EXPECT_TRUE(started->wait());
    return release;
}

TEST(Static_thread_pool, runs_tasks_in_posting_order_on_one_thread)
{
    static_thread_pool pool(1, nullptr);
    std::mutex mutex;
    std::vector<int> order;
    Gate done;
    for (int i = 0; i < 100; ++i) {
        pool.post([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            if (i == 99) {
                done.open();
            }
        });
    }
    ASSERT_TRUE(done.wait());
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(order.size(), 100U);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(Static_thread_pool, never_runs_a_task_inside_post)
{
    static_thread_pool pool(1, nullptr);
    auto release = block_pool(pool);

    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    EXPECT_FALSE(ran.load());

    // Posting from a task of the pool itself is queued too.
    Gate inner_done;
    std::atomic<bool> outer_finished{false};
    std::atomic<bool> inner_saw_outer_finished{false};
    pool.post([&] {
        pool.post([&] {
            inner_saw_outer_finished = outer_finished.load();
            inner_done.open();
        });
        outer_finished = true;
    });
    release->open();
    ASSERT_TRUE(inner_done.wait());
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(inner_saw_outer_finished.load());
}

TEST(Static_thread_pool, knows_its_own_threads)
{
    static_thread_pool pool(3, nullptr);
    EXPECT_EQ(pool.num_threads(), 3U);
    EXPECT_FALSE(pool.running_in_this_thread());
    std::atomic<bool> inside{false};
    Gate done;
    pool.post([&] {
        inside = pool.running_in_this_thread();
        done.open();
    });
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(inside.load());
}

std::atomic<int> g_creator_calls{0};

std::thread counting_creator(static_thread_pool::Loop_function loop, static_thread_pool* pool)
{
    ++g_creator_calls;
    return std::thread(loop, pool);
}

TEST(Static_thread_pool, makes_its_workers_through_the_given_creator)
{
    g_creator_calls = 0;
    static_thread_pool pool(2, &counting_creator);
    EXPECT_EQ(g_creator_calls.load(), 2);
    Gate done;
    pool.post([&] { done.open(); });
    EXPECT_TRUE(done.wait());
}

TEST(Static_thread_pool, pool_without_workers_runs_only_on_attached_thread)
{
    static_thread_pool pool(0, nullptr);
    EXPECT_EQ(pool.num_threads(), 0U);
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    Gate done;
    pool.post([&] {
        ran_on = std::this_thread::get_id();
        ran = true;
        done.open();
    });
    EXPECT_FALSE(done.wait_for(test::short_watch));

    std::thread helper([&] { pool.attach(); });
    EXPECT_TRUE(done.wait());
    EXPECT_EQ(ran_on, helper.get_id());
    EXPECT_EQ(pool.num_threads(), 1U);

    pool.wait();
    helper.join(); // attach returns once the pool has stopped
}

TEST(Static_thread_pool, attach_from_a_pool_thread_or_after_stop_returns_at_once)
{
    static_thread_pool pool(1, nullptr);
    Gate done;
    pool.post([&] {
        pool.attach();
        done.open();
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(pool.num_threads(), 1U);

    pool.stop();
    pool.attach();
    EXPECT_EQ(pool.num_threads(), 1U);
}

TEST(Static_thread_pool, wait_on_idle_pool_stops_it_and_drops_later_posts)
{
    static_thread_pool pool(2, nullptr);
    pool.wait();

    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<bool> ran{false};
    pool.post([&ran, token = std::move(token)] { ran = true; });
    // Dropped at once, not kept until the pool goes.
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ran.load());
}

TEST(Static_thread_pool, wait_runs_outstanding_work_before_it_stops)
{
    static_thread_pool pool(2, nullptr);
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) {
        pool.post([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++ran;
        });
    }
    pool.wait();
    EXPECT_EQ(ran.load(), 50);
}

TEST(Static_thread_pool, wait_from_a_task_returns_and_pool_stops_when_work_is_done)
{
    static_thread_pool pool(1, nullptr);
    std::atomic<bool> wait_returned{false};
    std::atomic<bool> follow_up_ran{false};
    pool.post([&] {
        pool.wait(); // marks the pool finishing; must not join itself
        wait_returned = true;
        // Still accepted: the pool stops only once nothing is outstanding.
        pool.post([&] { follow_up_ran = true; });
    });
    pool.wait(); // joins once both tasks are done
    EXPECT_TRUE(wait_returned.load());
    EXPECT_TRUE(follow_up_ran.load());

    std::atomic<bool> late_ran{false};
    pool.post([&] { late_ran = true; });
    EXPECT_FALSE(late_ran.load());
}

TEST(Static_thread_pool, stop_drops_queued_tasks_and_is_idempotent)
{
    static_thread_pool pool(1, nullptr);
    auto release = block_pool(pool);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) {
        pool.post([&] { ++ran; });
    }
    pool.stop();
    pool.stop();
    release->open();
    pool.wait();
    EXPECT_EQ(ran.load(), 0);
}

TEST(Static_thread_pool, destruction_releases_tasks_that_never_ran)
{
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    {
        static_thread_pool pool(1, nullptr);
        auto release = block_pool(pool);
        pool.post([token = std::move(token)] {});
        pool.stop();
        release->open();
    }
    EXPECT_TRUE(watch.expired());
}

TEST(Static_thread_pool, many_producers_all_tasks_run_once)
{
    constexpr int producers = 4;
    constexpr int per_producer = 2000;
    std::atomic<int> ran{0};
    {
        static_thread_pool pool(3, nullptr);
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&] {
                for (int i = 0; i < per_producer; ++i) {
                    pool.post([&] { ++ran; });
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        pool.wait();
    }
    EXPECT_EQ(ran.load(), producers * per_producer);
}

TEST(Static_thread_pool, concurrent_wait_and_join_return_once_stopped)
{
    static_thread_pool pool(2, nullptr);
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) {
        pool.post([&] { ++ran; });
    }
    std::thread a([&] { pool.wait(); });
    std::thread b([&] { pool.wait(); });
    a.join();
    b.join();
    pool.join();
    EXPECT_EQ(ran.load(), 20);
}

// A post inside a deferral scope queues its task at once but wakes the
// sleeping thread only when the outermost scope ends, so the poster can
// still release what the woken thread needs first.
TEST(Static_thread_pool, deferred_wakeups_wake_the_sleeper_when_the_outermost_scope_ends)
{
    static_thread_pool pool(1, nullptr);
    Gate warmed;
    pool.post([&] { warmed.open(); });
    ASSERT_TRUE(warmed.wait());
    // Long enough for the thread to be asleep on the empty queue.
    std::this_thread::sleep_for(test::short_watch);

    Gate ran;
    {
        static_thread_pool::Deferred_wakeups outer;
        {
            static_thread_pool::Deferred_wakeups inner;
            pool.post([&] { ran.open(); });
        }
        EXPECT_FALSE(ran.wait_for(test::short_watch)) << "woken before the outermost scope ended";
    }
    EXPECT_TRUE(ran.wait());
    // Outside any scope, a post wakes at once again.
    Gate later;
    pool.post([&] { later.open(); });
    EXPECT_TRUE(later.wait());
}

// A thread woken by a post inside a deferral scope is no longer among the
// sleepers, yet still asleep until the scope ends: stopping the pool inside
// the scope must wake it too, or joining waits for the scope.
TEST(Static_thread_pool, stop_inside_a_deferral_scope_wakes_the_thread_whose_wakeup_waits)
{
    static_thread_pool pool(1, nullptr);
    Gate warmed;
    pool.post([&] { warmed.open(); });
    ASSERT_TRUE(warmed.wait());
    // Long enough for the thread to be asleep on the empty queue.
    std::this_thread::sleep_for(test::short_watch);

    Gate joined;
    std::thread joiner;
    {
        static_thread_pool::Deferred_wakeups scope;
        pool.post([] {});
        pool.stop();
        joiner = std::thread([&] {
            pool.join();
            joined.open();
        });
        EXPECT_TRUE(joined.wait()) << "the stopped pool's thread slept until the scope ended";
    }
    joiner.join();
}

} // namespace
} // namespace oz::com
