/*
 * Checks the ordering, shutdown and lifetime rules of Strand on small thread pools. Tasks go in
 * through internal_post(), run() takes one at a time, and wait_until_finished() or destruction
 * ends the strand. Gates force the interleavings that matter: a blocked worker lets a test queue
 * its tasks before one of them starts. Flags are atomic because pool threads write them and the
 * test thread reads them. Where a flag must end up false, the check comes after a step that would
 * have let the unwanted task run.
 */
#include "oz/com/strand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace oz::com {
namespace {

using test::Gate;

// Occupies one worker of the pool and returns once that worker is really blocked. On a one-thread
// pool nothing else then runs until the caller opens the returned gate, or the gate's bounded wait
// times out. Both gates are shared because the job outlives this call.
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

// Collects entries from several strands. One strand orders its own tasks, but two strands may run
// at the same time, hence the mutex.
class Recorder {
public:
    void add(std::string entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    std::vector<std::string> entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy made under the lock, so the caller can compare it without holding the
        // mutex.
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

TEST(Strand, runs_one_task_at_a_time_in_posting_order_on_a_wide_pool)
{
    static_thread_pool pool(4, nullptr);
    Strand strand(pool);
    std::atomic<int> in_flight{0};
    std::atomic<int> overlaps{0};
    // A plain vector suffices: run() locks the strand's mutex before and after each task, so each
    // push_back is visible to the next task.
    std::vector<int> order; // guarded by the strand itself
    Gate done;
    constexpr int count = 500;
    for (int i = 0; i < count; ++i) {
        strand.internal_post([&, i] {
            // fetch_add returns the value before the addition, so anything but 0 means another
            // task is still between its two counter updates.
            if (in_flight.fetch_add(1) != 0) {
                ++overlaps;
            }
            order.push_back(i);
            in_flight.fetch_sub(1);
            if (i == count - 1) {
                done.open();
            }
        });
    }
    ASSERT_TRUE(done.wait());
    // The last task opens done from inside its own body, so this also waits for that task to
    // return.
    strand.wait_until_finished();
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

// With the only worker blocked, all six tasks are queued before one runs. run() takes a single
// task and then posts itself again behind the other strand's job: a1 runs, a goes behind b, b1
// runs, b goes behind a, and so on. A strand that emptied its queue in one go would give a1, a2,
// a3 first.
TEST(Strand, two_strands_on_one_thread_take_turns)
{
    static_thread_pool pool(1, nullptr);
    Strand a(pool);
    Strand b(pool);
    Recorder recorder;
    auto release = block_pool(pool);
    for (int i = 1; i <= 3; ++i) {
        a.internal_post([&, i] { recorder.add("a" + std::to_string(i)); });
        b.internal_post([&, i] { recorder.add("b" + std::to_string(i)); });
    }
    release->open();
    a.wait_until_finished();
    b.wait_until_finished();
    EXPECT_EQ(recorder.entries(), (std::vector<std::string>{"a1", "b1", "a2", "b2", "a3", "b3"}));
}

TEST(Strand, task_posted_from_own_task_runs_after_it)
{
    static_thread_pool pool(3, nullptr);
    Strand strand(pool);
    std::atomic<bool> outer_running{false};
    std::atomic<bool> overlapped{false};
    Gate done;
    strand.internal_post([&] {
        outer_running = true;
        // Posted while the outer task still runs. If a spare worker started it early, it would
        // read outer_running as true.
        strand.internal_post([&] {
            overlapped = outer_running.load();
            done.open();
        });
        // Give a second pool thread every chance to start the inner task.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        outer_running = false;
    });
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(overlapped.load());
}

TEST(Strand, knows_when_it_runs_on_the_calling_thread)
{
    static_thread_pool pool(2, nullptr);
    Strand strand(pool);
    Strand other(pool);
    std::atomic<bool> own{false};
    // Starts as true so that the final false proves the task stored an answer.
    std::atomic<bool> other_claimed{true};
    Gate done;
    strand.internal_post([&] {
        own = strand.running_in_this_thread();
        other_claimed = other.running_in_this_thread();
        done.open();
    });
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(own.load());
    EXPECT_FALSE(other_claimed.load());
    EXPECT_FALSE(strand.running_in_this_thread());
}

// Closing with tasks pending leads to state_draining, and the strand stops only when its count
// reaches 0. The nested post arrives while its poster is still counted, so the drain covers it
// too.
TEST(Strand, wait_until_finished_runs_what_was_posted_then_drops_new_posts)
{
    static_thread_pool pool(2, nullptr);
    Strand strand(pool);
    std::atomic<int> ran{0};
    std::atomic<bool> accepted_while_draining{false};
    for (int i = 0; i < 10; ++i) {
        strand.internal_post([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++ran;
        });
    }
    // Posted from a task while the strand drains: still accepted.
    strand.internal_post([&] { strand.internal_post([&] { accepted_while_draining = true; }); });
    strand.wait_until_finished();
    EXPECT_EQ(ran.load(), 10);
    EXPECT_TRUE(accepted_while_draining.load());

    std::atomic<bool> late{false};
    strand.internal_post([&] { late = true; });
    // Lets the pool finish its work first, so a wrongly accepted task would have set late by the
    // check.
    pool.wait();
    EXPECT_FALSE(late.load());
}

// The running task is itself part of the count, so waiting for 0 here could never succeed.
// wait_until_finished() sees that it is on the strand's own thread, closes the strand and returns.
TEST(Strand, wait_until_finished_from_own_task_does_not_wait_for_itself)
{
    static_thread_pool pool(1, nullptr);
    Strand strand(pool);
    Gate done;
    strand.internal_post([&] {
        strand.wait_until_finished();
        done.open();
    });
    EXPECT_TRUE(done.wait());
}

TEST(Strand, destruction_waits_for_running_task_and_discards_queued_ones)
{
    static_thread_pool pool(2, nullptr);
    auto strand = std::make_unique<Strand>(pool);
    Gate started;
    Gate release;
    std::atomic<bool> running_finished{false};
    strand->internal_post([&] {
        started.open();
        release.wait();
        running_finished = true;
    });
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<bool> queued_ran{false};
    // The queued task becomes the sole owner of the token, so watch expires only when that task is
    // destroyed, run or not.
    strand->internal_post([&queued_ran, token = std::move(token)] { queued_ran = true; });
    // Destruction must begin after the first task has started; otherwise that task could be
    // discarded as well.
    ASSERT_TRUE(started.wait());

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        strand.reset();
        destroyed = true;
    });
    // Nobody opens release yet, so this times out after short_watch and gives the destroyer time
    // to return too early.
    EXPECT_FALSE(release.wait_for(test::short_watch));
    EXPECT_FALSE(destroyed.load());
    release.open();
    destroyer.join();
    EXPECT_TRUE(running_finished.load());
    EXPECT_FALSE(queued_ran.load());
    EXPECT_TRUE(watch.expired());
}

// The pool stays blocked until both tasks are queued and the local reference is gone, which leaves
// holder with the last one. The destructor then runs inside the task, does not wait for itself,
// and the second task is discarded with the queue.
TEST(Strand, may_be_released_from_inside_its_own_task)
{
    static_thread_pool pool(1, nullptr);
    auto release = block_pool(pool);
    auto strand = std::make_shared<Strand>(pool);
    std::atomic<bool> next_ran{false};
    Gate done;
    // The task drops the last reference to its strand; run() must not touch
    // it afterwards (ASan watches this).
    strand->internal_post([&, holder = std::make_shared<std::shared_ptr<Strand>>(strand)]() mutable {
        holder->reset();
        done.open();
    });
    strand->internal_post([&] { next_ran = true; });
    strand.reset();
    release->open();
    ASSERT_TRUE(done.wait());
    pool.wait();
    EXPECT_FALSE(next_ran.load());
}

// Here the strand dies when run() clears the finished task, not in the task's body. That happens
// while the alive flag is still registered, so run() learns of it and returns.
TEST(Strand, may_be_released_by_the_captures_of_its_own_task)
{
    static_thread_pool pool(1, nullptr);
    Gate done;
    {
        auto strand = std::make_shared<Strand>(pool);
        auto* raw = strand.get();
        raw->internal_post([strand = std::move(strand), &done] { done.open(); });
    }
    ASSERT_TRUE(done.wait());
    pool.wait();
}

// The dropped run job leaves the strand's count at 1 for good, so the destructor's wait can end
// only because the pool is quiescent.
TEST(Strand, destruction_after_pool_stopped_does_not_hang)
{
    static_thread_pool pool(1, nullptr);
    auto release = block_pool(pool);
    auto strand = std::make_unique<Strand>(pool);
    std::atomic<bool> ran{false};
    strand->internal_post([&] { ran = true; }); // its run job stays queued
    pool.stop();
    release->open();
    pool.wait();
    strand.reset();
    EXPECT_FALSE(ran.load());
}

TEST(Strand, posting_to_a_stopped_pool_is_dropped_silently)
{
    static_thread_pool pool(1, nullptr);
    pool.wait();
    Strand strand(pool);
    std::atomic<bool> ran{false};
    strand.internal_post([&] { ran = true; });
    strand.wait_until_finished();
    EXPECT_FALSE(ran.load());
}

// Each strand has one producer, so its posting order is exactly 0 to 999. Four strands share three
// workers, which makes them move between threads.
TEST(Strand, many_strands_many_producers_keep_per_strand_order)
{
    static_thread_pool pool(3, nullptr);
    constexpr int strands = 4;
    constexpr int per_strand = 1000;
    std::vector<std::unique_ptr<Strand>> list;
    std::vector<std::vector<int>> seen(strands);
    for (int s = 0; s < strands; ++s) {
        list.push_back(std::make_unique<Strand>(pool));
    }
    std::vector<std::thread> producers;
    for (int s = 0; s < strands; ++s) {
        producers.emplace_back([&, s] {
            for (int i = 0; i < per_strand; ++i) {
                list[s]->internal_post([&, s, i] { seen[s].push_back(i); });
            }
        });
    }
    // Joined before the strands are closed, since a post that reaches a stopped strand is dropped.
    for (auto& producer : producers) {
        producer.join();
    }
    for (auto& strand : list) {
        strand->wait_until_finished();
    }
    for (int s = 0; s < strands; ++s) {
        ASSERT_EQ(seen[s].size(), static_cast<std::size_t>(per_strand));
        for (int i = 0; i < per_strand; ++i) {
            ASSERT_EQ(seen[s][i], i);
        }
    }
}

} // namespace
} // namespace oz::com
