// The task executor on real threads and the steady clock: due times,
// fixed delays, rejection at capacity, order of due tasks, Stop (also from
// one of its own tasks) and a wall-clock jump under libfaketime.

#include "wexa/scheduled_task_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/common.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace wexa_executor_test {

using namespace std::chrono_literals;
using Executor = wexa::ScheduledTaskExecutor<void>;
using Clock = std::chrono::steady_clock;

// How late a task may run (ms): a thread woken at its due time on two
// loaded cores may get the processor a few time slices later; a wait on the
// wall clock, a due time counted twice or looks seconds apart are later
// still (and an early run is never allowed).
constexpr long kLate = 300;

template <typename F>
void ExpectDomainError(F&& call, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const std::domain_error& e) {
        EXPECT_EQ(e.what(), text);
    }
}

// Run stamps of a task, read under a lock.
class Stamps {
public:
    void Add()
    {
        std::lock_guard lock(m_mutex);
        m_stamps.push_back(Clock::now());
    }
    std::vector<Clock::time_point> Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_stamps;
    }
    std::size_t Size() const { return Get().size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_stamps;
};

long Ms(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

TEST(ScheduledTaskExecutor, LifecycleErrors)
{
    Executor executor(4, 1);
    const std::string not_running = "ScheduledTaskExecutor is not running";
    ExpectDomainError([&] { executor.ScheduleWithFixedDelay([] {}, 1ms); }, not_running);
    ExpectDomainError([&] { (void)executor.Schedule(std::function<void()>([] {}), 1ms); }, not_running);
    ExpectDomainError([&] { executor.Schedule(std::packaged_task<void()>([] {}), 1ms); }, not_running);
    executor.Start();
    ExpectDomainError([&] { executor.Start(); }, "ScheduledTaskExecutor is already running");
    EXPECT_THROW((void)executor.Schedule(std::function<void()>(), 1ms), std::invalid_argument);
    EXPECT_THROW(executor.Schedule(std::packaged_task<void()>(), 1ms), std::invalid_argument);
    executor.Stop();
    executor.Stop();
    EXPECT_FALSE(executor.IsRunning());
    ExpectDomainError([&] { executor.ScheduleWithFixedDelay([] {}, 1ms); }, not_running);
    ExpectDomainError([&] { executor.Start(); }, "ScheduledTaskExecutor cannot start again after Stop");
}

TEST(ScheduledTaskExecutor, FullQueueRejectsAtOnce)
{
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{4096}}) {
        Executor executor(capacity, 1);
        executor.Start();
        std::vector<std::future<void>> pending;
        for (std::size_t i = 0; i < capacity; ++i) {
            pending.push_back(executor.Schedule(std::function<void()>([] {}), 60s));
        }
        for (int form = 0; form < 3; ++form) {
            const auto before = Clock::now();
            try {
                if (form == 0) {
                    (void)executor.Schedule(std::function<void()>([] {}), 1ms);
                } else if (form == 1) {
                    executor.Schedule(std::packaged_task<void()>([] {}), 1ms);
                } else {
                    executor.ScheduleWithFixedDelay([] {}, 1ms);
                }
                ADD_FAILURE() << "item " << capacity + 1 << " accepted";
            } catch (const wexa::RejectExecutionError& e) {
                EXPECT_STREQ(e.what(), "Scheduling rejected, ScheduledTaskExecutor is already at maximum capacity");
            }
            EXPECT_LT(Ms(Clock::now() - before), 500) << "a refusal never waits";
        }
        executor.Stop();
        for (auto& future : pending) {
            try {
                future.get();
                ADD_FAILURE() << "a dropped task ran";
            } catch (const std::future_error& e) {
                EXPECT_EQ(e.code(), std::future_errc::broken_promise);
            }
        }
    }
}

TEST(ScheduledTaskExecutor, OneShotRunsAtItsDueTime)
{
    Executor executor(16, 1);
    executor.Start();
    Clock::time_point ran;
    const auto queued = Clock::now();
    auto future = executor.Schedule(std::function<void()>([&] { ran = Clock::now(); }), 500ms);
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    future.get();
    EXPECT_GE(Ms(ran - queued), 500);
    EXPECT_LT(Ms(ran - queued), 500 + kLate) << "due times hold within " << kLate << " ms";

    auto failing = executor.Schedule(std::function<void()>([] { throw std::runtime_error("task failed"); }), 0ms);
    ASSERT_EQ(failing.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(ScheduledTaskExecutor, ADelayPastTheClocksRangeIsDueNeverAndANegativeOneIsRefused)
{
    Executor executor(16, 1);
    executor.Start();
    std::atomic<int> early{0};
    const auto far = Executor::Microseconds(std::numeric_limits<long>::max());
    auto never = executor.Schedule(std::function<void()>([&] { ++early; }), far);
    executor.ScheduleWithFixedDelay([&] { ++early; }, far);
    // A later task due in 300 ms runs; the far ones have not by then.
    auto later = executor.Schedule(std::function<void()>([] {}), 300ms);
    ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(early.load(), 0);
    EXPECT_EQ(never.wait_for(0ms), std::future_status::timeout);
    const auto negative = Executor::Microseconds(-1);
    EXPECT_THROW(executor.Schedule(std::function<void()>([] {}), negative), std::invalid_argument);
    EXPECT_THROW(executor.Schedule(std::packaged_task<void()>([] {}), negative), std::invalid_argument);
    EXPECT_THROW(executor.ScheduleWithFixedDelay([] {}, negative), std::invalid_argument);
    executor.Stop();
}

TEST(ScheduledTaskExecutor, FixedDelayCountsFromTheEndOfEachRun)
{
    Executor executor(16, 1);
    executor.Start();
    Stamps starts;
    const auto scheduled = Clock::now();
    executor.ScheduleWithFixedDelay(
        [&] {
            starts.Add();
            std::this_thread::sleep_for(100ms);
        },
        300ms);
    ASSERT_TRUE(nx::testing::eventually([&] { return starts.Size() >= 3; }));
    executor.Stop();
    const auto s = starts.Get();
    EXPECT_GE(Ms(s[0] - scheduled), 300);
    EXPECT_LT(Ms(s[0] - scheduled), 300 + kLate);
    for (std::size_t i = 1; i < s.size(); ++i) {
        EXPECT_GE(Ms(s[i] - s[i - 1]), 400) << i;
        EXPECT_LT(Ms(s[i] - s[i - 1]), 400 + kLate) << i;
    }
}

TEST(ScheduledTaskExecutor, FixedDelayTaskKeepsItsScheduleWhenItThrowsOrTheQueueIsFull)
{
    nx::testing::Log_capture log;
    // Capacity 1: the periodic task holds the only slot, also while it runs.
    Executor executor(1, 1);
    executor.Start();
    std::atomic<int> runs{0};
    executor.ScheduleWithFixedDelay(
        [&] {
            ++runs;
            throw std::runtime_error("sensor offline");
        },
        20ms);
    EXPECT_THROW((void)executor.Schedule(std::function<void()>([] {}), 0ms), wexa::RejectExecutionError);
    ASSERT_TRUE(nx::testing::eventually([&] { return runs.load() >= 5; }));
    EXPECT_THROW((void)executor.Schedule(std::function<void()>([] {}), 0ms), wexa::RejectExecutionError);
    executor.Stop();
    EXPECT_GE(log.count("ScheduledTaskExecutor periodic task failed, next run as scheduled. Reason:sensor offline"),
              5u);
}

TEST(ScheduledTaskExecutor, TasksDueInOnePassRunInTheOrderTheyFellDue)
{
    Executor executor(16, 1);
    executor.Start();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](std::string name) {
        return std::function<void()>([&, name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
        });
    };
    // The one worker is held while all of these fall due.
    auto blocker = executor.Schedule(std::function<void()>([released] { released.wait(); }), 0ms);
    std::vector<std::future<void>> done;
    done.push_back(executor.Schedule(note("late"), 60ms));
    done.push_back(executor.Schedule(note("early"), 10ms));
    for (int i = 0; i < 5; ++i) {
        done.push_back(executor.Schedule(note("same" + std::to_string(i)), 30ms));
    }
    std::this_thread::sleep_for(150ms);
    release.set_value();
    for (auto& future : done) {
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"early", "same0", "same1", "same2", "same3", "same4", "late"}));
}

TEST(ScheduledTaskExecutor, StopJoinsWaitingWorkersAndLogsEach)
{
    nx::testing::Log_capture log;
    Executor executor(16, 2);
    executor.Start();
    auto dropped = executor.Schedule(std::function<void()>([] {}), 60s);
    // Whether a worker already waits or has yet to look, it ends the same way.
    executor.Stop();
    EXPECT_EQ(log.count("ScheduledTaskExecutor has been interrupted"), 2u);
    EXPECT_EQ(log.count("Waiting for ScheduledTaskExecutor worker to close"), 2u);
    EXPECT_EQ(log.count("ScheduledTaskExecutor worker closed"), 2u);
    EXPECT_THROW(dropped.get(), std::future_error);
    // A second Stop finds no worker left to join and writes nothing.
    const auto written = log.records().size();
    executor.Stop();
    EXPECT_EQ(log.records().size(), written);
    EXPECT_EQ(log.count("Waiting for ScheduledTaskExecutor worker to close"), 2u);
}

TEST(ScheduledTaskExecutor, StopOrDestructionFromItsOwnTaskReturns)
{
    // The flags outlive the test's frame: the worker that ran the task
    // finishes after the test has gone on.
    {
        Executor executor(16, 2);
        executor.Start();
        const auto stopped = std::make_shared<std::atomic<bool>>(false);
        (void)executor.Schedule(std::function<void()>([&executor, stopped] {
                                    executor.Stop();
                                    stopped->store(true);
                                }),
                                0ms);
        ASSERT_TRUE(nx::testing::eventually([&] { return stopped->load(); }))
            << "Stop in a task waited for its own thread";
        EXPECT_FALSE(executor.IsRunning());
        executor.Stop();
    }
    {
        // The task owns the executor and lets it go: its worker ends on its
        // own afterwards, with nothing of the executor left to touch.
        auto owner = std::make_shared<std::unique_ptr<Executor>>(std::make_unique<Executor>(16, 1));
        (*owner)->Start();
        const auto gone = std::make_shared<std::atomic<bool>>(false);
        // Only once this thread's Schedule call has returned may the task
        // take the executor away.
        const auto scheduled = std::make_shared<std::atomic<bool>>(false);
        (void)(*owner)->Schedule(std::function<void()>([owner, gone, scheduled] {
                                     if (nx::testing::eventually([&] { return scheduled->load(); })) {
                                         owner->reset();
                                     }
                                     gone->store(true);
                                 }),
                                 0ms);
        scheduled->store(true);
        ASSERT_TRUE(nx::testing::eventually([&] { return gone->load(); }));
        EXPECT_FALSE(*owner);
    }
}

// A task calls Start while another thread's Stop holds the executor's lock
// and joins the task's worker: Start refuses at once. Waiting for the lock,
// the task waited for the Stop, which waited for the task. In a fresh
// process, so that such a pair of threads goes with it.
TEST(ScheduledTaskExecutor, StartFromItsOwnTaskMeetsAStopOnAnotherThread)
{
    const std::string problem = nx::testing::run_in_fresh_process(
        [] {
            // Shared with the threads, which outlive this body when they
            // never end.
            struct Meeting {
                Executor executor{16, 1};
                nx::testing::Gate held;
                std::promise<std::string> refusal;
                std::promise<void> stopped;
            };
            const auto m = std::make_shared<Meeting>();
            m->executor.Start();
            auto refusal = m->refusal.get_future();
            auto stopped = m->stopped.get_future();
            (void)m->executor.Schedule(std::function<void()>([m] {
                                           (void)m->held.pass();
                                           try {
                                               m->executor.Start();
                                               m->refusal.set_value("started");
                                           } catch (const std::domain_error& e) {
                                               m->refusal.set_value(e.what());
                                           }
                                       }),
                                       0ms);
            if (!m->held.wait_held()) {
                return std::string("the task never ran");
            }
            std::thread([m] {
                m->executor.Stop();
                m->stopped.set_value();
            }).detach();
            // Set under the lock, which the Stop then holds until its join.
            if (!nx::testing::eventually([&] { return !m->executor.IsRunning(); })) {
                return std::string("the Stop never began");
            }
            m->held.open();
            if (refusal.wait_for(nx::testing::default_timeout) != std::future_status::ready ||
                stopped.wait_for(nx::testing::default_timeout) != std::future_status::ready) {
                return std::string("deadlock: the task's Start and the Stop wait for each other");
            }
            const std::string text = refusal.get();
            return text == "ScheduledTaskExecutor cannot start again after Stop" ? std::string() : "Start: " + text;
        },
        std::chrono::seconds(90));
    EXPECT_EQ(problem, "");
}

// Producers on three threads (one of them a task that queues itself again)
// and a task held in flight on one worker, while another thread stops the
// executor: the Stop returns once the held task ends, every producer stops
// with a refusal rather than a wait, and every future a producer got is
// answered (run, or dropped as a broken promise): none is left pending.
TEST(ScheduledTaskExecutor, ProducersAndATaskInFlightMeetTheStop)
{
    const int rounds = nx::testing::rounds(20, 200);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Executor executor(64, 2);
        executor.Start();
        nx::testing::Gate held;
        std::atomic<bool> later_refused{false};
        auto in_flight = executor.Schedule(std::function<void()>([&] {
                                               held.pass();
                                               // Scheduling from a task that outlived the Stop's start.
                                               try {
                                                   (void)executor.Schedule(std::function<void()>([] {}), 0ms);
                                               } catch (const std::exception&) {
                                                   later_refused.store(true);
                                               }
                                           }),
                                           0ms);
        ASSERT_TRUE(held.wait_held());

        executor.ScheduleWithFixedDelay([] {}, 0ms);
        std::mutex futures_mutex;
        std::vector<std::future<void>> futures;
        std::atomic<int> refused{0};
        std::vector<std::thread> producers;
        for (int p = 0; p < 3; ++p) {
            producers.emplace_back([&, p] {
                for (;;) {
                    try {
                        auto future = executor.Schedule(
                            std::function<void()>([&executor, p] {
                                if (p == 0) {
                                    try {
                                        (void)executor.Schedule(std::function<void()>([] {}), 0ms);
                                    } catch (const std::exception&) {
                                    }
                                }
                            }),
                            0ms);
                        std::lock_guard lock(futures_mutex);
                        futures.push_back(std::move(future));
                    } catch (const wexa::RejectExecutionError&) {
                        std::this_thread::yield();
                    } catch (const std::domain_error&) {
                        ++refused;
                        return;
                    } catch (const wexa::InterruptionError&) {
                        ++refused;
                        return;
                    }
                }
            });
        }
        ASSERT_TRUE(nx::testing::eventually([&] {
            std::lock_guard lock(futures_mutex);
            return futures.size() >= 8;
        }));

        auto stopped = std::async(std::launch::async, [&] { executor.Stop(); });
        // The held task keeps the Stop from returning until it ends.
        ASSERT_TRUE(nx::testing::eventually([&] { return !executor.IsRunning(); }));
        held.open();
        ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "Stop stayed behind its own workers";
        for (auto& producer : producers) {
            producer.join();
        }
        EXPECT_EQ(refused.load(), 3);
        EXPECT_TRUE(later_refused.load());
        in_flight.get();
        for (auto& future : futures) {
            ASSERT_EQ(future.wait_for(0ms), std::future_status::ready) << "a queued task was neither run nor dropped";
            try {
                future.get();
            } catch (const std::future_error& e) {
                EXPECT_EQ(e.code(), std::future_errc::broken_promise);
            }
        }
    }
}

// libfaketime moves the wall clock of a fresh run of this program by a day
// while tasks wait; the steady clock, and so every due time, stays.
std::string FindLibfaketime()
{
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                             "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1",
                             "/usr/lib/faketime/libfaketimeMT.so.1"}) {
        if (nx::testing::exists(path)) {
            return path;
        }
    }
    return {};
}

TEST(ScheduledTaskExecutor, AWallClockJumpStallsNothing)
{
    const std::string library = FindLibfaketime();
    if (library.empty()) {
        NX_SKIP_MISSING("libfaketime (Debian package faketime) is not installed");
    }
    const nx::testing::Temp_dir dir("wexa_faketime_");
    const std::string stamp = dir.write("faketime", "+0\n");
    const char* asan = std::getenv("ASAN_OPTIONS");
    nx::testing::Child_process::Options options;
    options.add_environment = {
        "LD_PRELOAD=" + library,
        "FAKETIME_TIMESTAMP_FILE=" + stamp,
        "FAKETIME_NO_CACHE=1",
        "FAKETIME_DONT_FAKE_MONOTONIC=1",
        "WEXA_FAKETIME_STAMP=" + stamp,
        // The sanitizer runtime need not be the first library here.
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0",
    };
    auto child = nx::testing::start_test_case("ScheduledTaskExecutor.DISABLED_WallClockJumpChild", options);
    ASSERT_TRUE(child->wait_for_exit(60s));
    EXPECT_EQ(child->exit_code(), 0) << child->output() << child->errors();
    EXPECT_NE(child->output().find("wall clock moved back"), std::string::npos) << child->output();
}

TEST(ScheduledTaskExecutor, DISABLED_WallClockJumpChild)
{
    const char* stamp = std::getenv("WEXA_FAKETIME_STAMP");
    ASSERT_NE(stamp, nullptr);
    Executor executor(16, 1);
    executor.Start();
    std::atomic<int> ticks{0};
    executor.ScheduleWithFixedDelay([&] { ++ticks; }, 50ms);
    Clock::time_point ran;
    const auto queued = Clock::now();
    auto future = executor.Schedule(std::function<void()>([&] { ran = Clock::now(); }), 600ms);

    std::this_thread::sleep_for(100ms);
    const auto wall_before = std::chrono::system_clock::now();
    nx::testing::write_file(stamp, "-1d\n");
    const auto jump = wall_before - std::chrono::system_clock::now();
    ASSERT_GT(jump, 23h) << "libfaketime did not move the wall clock";
    std::printf("wall clock moved back %ld s\n",
                static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(jump).count()));

    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_GE(Ms(ran - queued), 600);
    EXPECT_LT(Ms(ran - queued), 600 + kLate);
    const int before = ticks.load();
    EXPECT_TRUE(nx::testing::eventually([&] { return ticks.load() - before >= 3; }, 5s))
        << "the periodic task stalled after the jump";
    executor.Stop();
}

} // namespace wexa_executor_test
