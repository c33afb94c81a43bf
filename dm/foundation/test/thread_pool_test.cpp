#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/journal.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "oz/dm/foundation/thread_pool.h"
#include "test_rounds.h"

namespace oz::dm::foundation {
namespace {

using Level = ara::log::LogLevel;
using Task = std::move_only_function<void()>;

TEST(Thread_pool, a_second_start_logs_and_keeps_the_workers)
{
    nx::testing::Log_capture log;
    Thread_pool<Task> pool;
    pool.start(1);
    pool.start(1);
    EXPECT_TRUE(log.contains_prefix(Level::kError, "Thread pool is already started start thread_pool.h "));

    // One worker: two tasks that would both block if they ran in parallel
    // finish one after the other.
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    nx::testing::Journal order;
    for (int i = 0; i < 3; ++i) {
        pool.post_task([&, i] {
            overlap += running.fetch_add(1) > 0 ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            order.add(std::to_string(i));
            --running;
        });
    }
    ASSERT_TRUE(order.wait_for_size(3));
    EXPECT_EQ(order.lines(), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(overlap.load(), 0);
}

TEST(Thread_pool, start_with_zero_creates_no_worker_and_tasks_posted_before_start_run_later)
{
    Thread_pool<std::function<void()>> pool;
    std::promise<std::thread::id> ran;
    pool.post_task({}); // an empty task is taken and skipped
    pool.post_task([&] { ran.set_value(std::this_thread::get_id()); });
    pool.start(0);
    auto result = ran.get_future();
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    pool.start(2);
    EXPECT_NE(result.get(), std::this_thread::get_id());
}

TEST(Thread_pool, stop_waits_for_the_running_task_and_queued_tasks_die_unrun)
{
    std::promise<bool> never_run;
    auto broken = never_run.get_future();
    std::atomic<bool> finished{false};
    std::promise<void> started;
    {
        Thread_pool<Task> pool;
        pool.start(1);
        pool.post_task([&] {
            started.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
        pool.post_task([promise = std::move(never_run)]() mutable { promise.set_value(true); });
        started.get_future().wait();
        pool.stop();
        EXPECT_TRUE(finished.load());
        EXPECT_EQ(broken.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
    // Destroying the pool destroyed the queued task with its promise.
    EXPECT_THROW(broken.get(), std::future_error);
}

TEST(Thread_pool, destruction_of_a_started_pool_joins_its_workers)
{
    std::atomic<bool> done{false};
    std::promise<void> started;
    {
        Thread_pool<Task> pool;
        pool.start(3);
        pool.post_task([&] {
            started.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done = true;
        });
        started.get_future().wait();
    }
    EXPECT_TRUE(done.load());
}

// Posters on several threads meet three workers and then a stop: every task
// is run once or, queued when the workers left, destroyed unrun; none is lost
// and none runs twice or after stop returned. The stop comes once the first
// task runs, which is held until the stop has begun (the stopping thread
// asleep in it): a task runs as the stop comes, whatever the scheduler did.
TEST(Thread_pool, posts_of_several_threads_meet_the_workers_and_the_stop)
{
    constexpr int posters = 4;
    const int per_poster = nx::testing::rounds(300, 3000);
    std::atomic<int> ran{0};
    std::atomic<int> dropped{0};
    std::atomic<int> posted{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> after_stop{0};
    std::atomic<bool> first_run{true};
    std::atomic<bool> first_running{false};
    std::atomic<pid_t> stopping_thread{0};
    // Counts its task once: run, or destroyed without having run.
    struct Token {
        std::atomic<int>* dropped;
        bool used = false;
        explicit Token(std::atomic<int>& counter) : dropped(&counter) {}
        Token(Token&& other) noexcept : dropped(other.dropped), used(other.used) { other.used = true; }
        Token& operator=(Token&&) = delete;
        ~Token()
        {
            if (!used) {
                ++*dropped;
            }
        }
    };
    {
        Thread_pool<Task> pool;
        pool.start(3);
        std::vector<std::thread> threads;
        for (int t = 0; t < posters; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < per_poster; ++i) {
                    pool.post_task([&, token = Token(dropped)]() mutable {
                        token.used = true;
                        if (first_run.exchange(false)) {
                            first_running = true;
                            // Bounded: the stop comes once this task runs
                            // and half the tasks are posted.
                            EXPECT_TRUE(nx::testing::eventually([&] {
                                return stopping_thread.load() != 0 && nx::testing::thread_sleeps(stopping_thread);
                            })) << "the stop never began";
                        }
                        if (stopped.load()) {
                            ++after_stop;
                        }
                        ++ran;
                    });
                    ++posted;
                }
            });
        }
        ASSERT_TRUE(nx::testing::eventually(
            [&] { return first_running.load() && posted.load() >= posters * per_poster / 2; }));
        stopping_thread = ::gettid();
        pool.stop();
        stopped = true;
        for (auto& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(ran.load() + dropped.load(), posters * per_poster);
    EXPECT_EQ(after_stop.load(), 0);
    EXPECT_GT(ran.load(), 0);
}

} // namespace
} // namespace oz::dm::foundation
