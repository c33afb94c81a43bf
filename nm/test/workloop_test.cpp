#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>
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
    // The run under way when the suspend came may still begin (however late
    // its thread gets the processor); none after it, where a suspend that
    // did not hold would run some fifty times.
    const int at_suspend = runs.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(runs.load(), at_suspend + 1);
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

// What each run of a task saw of the clock: when it began and when it ended.
struct Runs {
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::vector<std::chrono::steady_clock::time_point> ends;

    std::size_t count()
    {
        std::lock_guard guard(lock);
        return ends.size();
    }
};

// The schedule's promises, which hold however late the threads come: a run
// never comes before its turn, so the i-th run begins at least i periods
// after the start; and a run that caught up after a late one is the only
// extra, so no three runs begin within one period. The run after the
// previous one ended is the earliest the loop can decide on, which makes
// `end[i - 1] + period < start[i + 2]` hold on the clock the test reads.
void expect_schedule_kept(Runs& runs, std::chrono::steady_clock::time_point started,
                          std::chrono::milliseconds period)
{
    std::lock_guard guard(runs.lock);
    // The first run that breaks each promise is named; the rest would only
    // repeat it.
    for (std::size_t i = 0; i < runs.starts.size(); ++i)
        if (runs.starts[i] - started < static_cast<long>(i) * period) {
            ADD_FAILURE() << "run " << i << " came early";
            break;
        }
    for (std::size_t i = 1; i + 2 < runs.starts.size(); ++i)
        if (runs.starts[i + 2] - runs.ends[i - 1] <= period) {
            ADD_FAILURE() << "runs " << i << " to " << i + 2 << " began within one period";
            break;
        }
}

// More tasks than threads: each task keeps its period and never runs on two
// threads at once, also when one of its runs outlasts the period.
TEST(Workloop, tasks_keep_their_period_and_never_overlap)
{
    constexpr int tasks = 6;
    constexpr auto period = 20ms;
    NmWorkloop workloop(3, 20);
    struct Record {
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        Runs runs;
    };
    std::vector<Record> records(tasks);
    for (std::size_t t = 0; t < records.size(); ++t) {
        auto& record = records[t];
        workloop.add_task(
            [&record, period, t] {
                if (record.inside.fetch_add(1) != 0)
                    record.overlapped = true;
                std::size_t run = 0;
                {
                    std::lock_guard lock(record.runs.lock);
                    run = record.runs.starts.size();
                    record.runs.starts.push_back(std::chrono::steady_clock::now());
                }
                // Now and then a run of the first task outlasts its period:
                // the threads free at its next due time must leave it to the
                // one running it.
                std::this_thread::sleep_for(t == 0 && run % 4 == 3 ? period * 3 / 2 : 2ms);
                {
                    std::lock_guard lock(record.runs.lock);
                    record.runs.ends.push_back(std::chrono::steady_clock::now());
                }
                record.inside.fetch_sub(1);
            },
            true);
    }
    const auto started = std::chrono::steady_clock::now();
    workloop.start();
    EXPECT_TRUE(nx::testing::eventually([&] {
        return std::all_of(records.begin(), records.end(), [](Record& record) { return record.runs.count() >= 10; });
    }));
    workloop.stop();
    for (auto& record : records) {
        EXPECT_FALSE(record.overlapped.load());
        expect_schedule_kept(record.runs, started, period);
    }
}

// A run that starts late by less than a period does not move the schedule:
// the next one comes at its old time, sooner than a period after the late
// one, so the channel's timers keep their pace. A stall of several periods
// is made up by one run at once, then the period again from there: the
// runs it missed are dropped, not sent in a burst.
TEST(Workloop, a_late_run_is_caught_up_once_and_a_stall_is_not)
{
    constexpr auto period = 80ms;
    constexpr std::size_t late_attempts = 4;
    // Every third run from run 2 on holds the thread for one and a half
    // periods, so that the run after it starts half a period late; the run
    // after the last of them stalls the task for five.
    const auto held = [](std::size_t run) { return run >= 2 && (run - 2) % 3 == 0 && run < 2 + 3 * late_attempts; };
    constexpr std::size_t stall = 2 + 3 * late_attempts;
    NmWorkloop workloop(1, 80);
    Runs runs;
    workloop.add_task(
        [&] {
            const auto start = std::chrono::steady_clock::now();
            std::size_t run = 0;
            {
                std::lock_guard lock(runs.lock);
                run = runs.starts.size();
                runs.starts.push_back(start);
            }
            if (held(run))
                std::this_thread::sleep_until(start + period * 3 / 2);
            else if (run == stall)
                std::this_thread::sleep_until(start + period * 5);
            std::lock_guard lock(runs.lock);
            runs.ends.push_back(std::chrono::steady_clock::now());
        },
        true);
    const auto started = std::chrono::steady_clock::now();
    workloop.start();
    EXPECT_TRUE(nx::testing::eventually([&] { return runs.count() >= stall + 4; }));
    workloop.stop();
    expect_schedule_kept(runs, started, period);

    std::lock_guard lock(runs.lock);
    ASSERT_GE(runs.starts.size(), stall + 4);
    // Caught up: the run two after a held one is due two periods after the
    // held one began. A loop that restarts the period from every late run
    // puts it a period after the held one ended (two and a half periods at
    // least); load may delay single attempts by half a period, not all.
    bool caught_up = false;
    for (std::size_t run = 2; run < stall; ++run)
        if (held(run) && runs.starts[run + 2] - runs.starts[run] < period * 5 / 2)
            caught_up = true;
    EXPECT_TRUE(caught_up) << "no late run was caught up";
    // After the stall one run at once, the next a whole period after it
    // (and so after the stall's end): a loop that ran every missed run
    // would run four at once here.
    EXPECT_GT(runs.starts[stall + 2] - runs.ends[stall], period);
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
