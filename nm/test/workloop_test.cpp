#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>
#include "nx/testing/gate.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "workloop.h"

namespace oz::udpnm {
namespace {

using namespace std::chrono_literals;

TEST(Workloop, suspended_tasks_do_not_run_and_woken_ones_do)
{
    NmWorkloop workloop(2, 1);
    std::atomic<int> runs{0};
    const auto handle = workloop.add_task([&] { ++runs; }, false);
    workloop.start();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 0);
    workloop.wakeup_task(handle);
    EXPECT_TRUE(nx::testing::eventually([&] { return runs.load() >= 3; }));
    workloop.suspend_task(handle);
    std::this_thread::sleep_for(10ms); // a run under way may still finish
    const int after = runs.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), after);
    workloop.stop();
}

TEST(Workloop, a_wakeup_before_start_is_kept)
{
    NmWorkloop workloop(1, 1);
    std::atomic<int> runs{0};
    const auto handle = workloop.add_task([&] { ++runs; }, false);
    workloop.wakeup_task(handle);
    workloop.start();
    EXPECT_TRUE(nx::testing::eventually([&] { return runs.load() >= 1; }));
}

// A wake-up that arrives while the task runs outlives a suspend made later in
// that run: what woke it (a request queued for the run) is seen by one more
// run. A suspend without such a wake-up still holds.
TEST(Workloop, a_wakeup_during_a_run_outlives_its_suspend)
{
    NmWorkloop workloop(1, 1);
    std::atomic<int> runs{0};
    NmTaskHandle handle;
    handle = workloop.add_task(
        [&] {
            if (++runs == 1)
                workloop.wakeup_task(handle);
            workloop.suspend_task(handle);
        },
        true);
    workloop.start();
    EXPECT_TRUE(nx::testing::eventually([&] { return runs.load() >= 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 2);
    workloop.stop();
}

TEST(Workloop, empty_handles_and_repeated_calls_change_nothing)
{
    NmWorkloop workloop(1, 1);
    std::atomic<int> runs{0};
    const auto handle = workloop.add_task([&] { ++runs; }, true);
    workloop.wakeup_task({});
    workloop.suspend_task({});
    workloop.wakeup_task(handle);
    EXPECT_EQ(workloop.state(), NmWorkloopState::Idle);
    workloop.start();
    EXPECT_EQ(workloop.state(), NmWorkloopState::Running);
    EXPECT_TRUE(nx::testing::eventually([&] { return runs.load() >= 2; }));
    workloop.stop();
    EXPECT_EQ(workloop.state(), NmWorkloopState::Idle);
    const int after = runs.load();
    workloop.start(); // no restart after stop
    EXPECT_EQ(workloop.state(), NmWorkloopState::Idle);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runs.load(), after);
}

// A stop meets a run under way (held inside the task): it returns only
// after that run has ended, and no run starts after it.
TEST(Workloop, a_stop_waits_for_the_run_under_way_and_none_follows)
{
    NmWorkloop workloop(2, 0);
    nx::testing::Gate gate;
    std::atomic<int> runs{0};
    std::atomic<bool> run_ended{false};
    workloop.add_task(
        [&] {
            if (++runs != 1)
                return;
            gate.pass();
            run_ended = true;
        },
        true);
    std::atomic<int> other_runs{0};
    workloop.add_task([&] { ++other_runs; }, true); // keeps the other thread busy
    workloop.start();
    ASSERT_TRUE(gate.wait_held());
    std::atomic<bool> stopped{false};
    std::atomic<bool> ended_before_stop_returned{false};
    std::thread stopper([&] {
        workloop.stop();
        ended_before_stop_returned = run_ended.load();
        stopped = true;
    });
    // A stop that does not wait for the run under way returns here.
    nx::testing::eventually([&] { return stopped.load(); }, 200ms);
    gate.open();
    stopper.join();
    EXPECT_TRUE(ended_before_stop_returned.load());
    EXPECT_EQ(workloop.state(), NmWorkloopState::Idle);
    const int after = runs.load() + other_runs.load();
    std::this_thread::sleep_for(20ms); // a thread left running would run again here
    EXPECT_EQ(runs.load() + other_runs.load(), after);
}

// More tasks than threads: each task still runs at most once per period and
// never on two threads at once.
TEST(Workloop, tasks_keep_their_period_and_never_overlap)
{
    constexpr int tasks = 6;
    constexpr auto period = 20ms;
    NmWorkloop workloop(3, 20);
    struct Record {
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::mutex lock;
        std::vector<std::chrono::steady_clock::time_point> starts;
    };
    std::vector<Record> records(tasks);
    for (auto& record : records) {
        workloop.add_task(
            [&record] {
                if (record.inside.fetch_add(1) != 0)
                    record.overlapped = true;
                {
                    std::lock_guard lock(record.lock);
                    record.starts.push_back(std::chrono::steady_clock::now());
                }
                std::this_thread::sleep_for(2ms);
                record.inside.fetch_sub(1);
            },
            true);
    }
    workloop.start();
    std::this_thread::sleep_for(200ms);
    workloop.stop();
    for (auto& record : records) {
        EXPECT_FALSE(record.overlapped.load());
        ASSERT_GE(record.starts.size(), 5u);
        // Runs keep to their schedule: a late start does not move the next
        // one, so single gaps may be shorter, the cadence is not.
        const auto runs = static_cast<long>(record.starts.size() - 1);
        EXPECT_GE((record.starts.back() - record.starts.front()) / runs, period - 1ms);
        for (std::size_t i = 1; i < record.starts.size(); ++i)
            EXPECT_GE(record.starts[i] - record.starts[i - 1], period / 2);
    }
}

// Wake-ups and suspensions from the tasks themselves and from other threads
// at the same time, while the workloop stops and starts: nothing waits for a
// pool thread while holding a lock, so this ends.
TEST(Workloop, wakeups_from_tasks_and_other_threads_do_not_deadlock)
{
    for (int round = 0; round < nx::testing::rounds(5, 50); ++round) {
        NmWorkloop workloop(2, 0);
        std::vector<NmTaskHandle> handles(4);
        std::atomic<int> runs{0};
        for (std::size_t i = 0; i < handles.size(); ++i)
            handles[i] = workloop.add_task(
                [&, i] {
                    ++runs;
                    workloop.suspend_task(handles[i]);
                    workloop.wakeup_task(handles[(i + 1) % handles.size()]);
                },
                false);
        workloop.start();
        std::atomic<bool> done{false};
        std::thread poker([&] {
            while (!done)
                for (auto handle : handles)
                    workloop.wakeup_task(handle);
        });
        EXPECT_TRUE(nx::testing::eventually([&] { return runs.load() > 100; }));
        done = true;
        poker.join();
        workloop.stop();
    }
}

} // namespace
} // namespace oz::udpnm
