#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/journal.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "oz/dm/foundation/protected_queue.h"
#include "oz/dm/foundation/timer.h"

namespace oz::dm::foundation {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Expiries are never early; how late they may be is a band wide enough for a
// sanitized build on a loaded machine.
constexpr auto late_band = 150ms;

// Milliseconds since the recorder was made, one entry per handler call.
class Calls {
public:
    void add()
    {
        std::lock_guard lock(mutex);
        times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin));
    }
    std::vector<std::chrono::milliseconds> get() const
    {
        std::lock_guard lock(mutex);
        return times;
    }
    std::size_t size() const { return get().size(); }
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = nx::testing::default_timeout) const
    {
        return nx::testing::eventually([&] { return size() >= count; }, timeout);
    }
    void restart_clock() { origin = Clock::now(); }

private:
    mutable std::mutex mutex;
    Clock::time_point origin = Clock::now();
    std::vector<std::chrono::milliseconds> times;
};

void expect_in_band(std::chrono::milliseconds actual, std::chrono::milliseconds expected, const char* what)
{
    EXPECT_GE(actual, expected) << what;
    EXPECT_LT(actual, expected + late_band) << what;
}

TEST(Timer, a_timeout_of_zero_expires_at_once_and_one_shot_runs_once)
{
    Calls calls;
    Timer timer;
    timer.set_handler([&] { calls.add(); }, 0);
    ASSERT_TRUE(calls.wait_for(1));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_FALSE(timer.is_running());

    // start without a handler: a 0 ms period, nothing called, idle again.
    Timer bare;
    bare.start();
    EXPECT_TRUE(nx::testing::eventually([&] { return !bare.is_running(); }));
}

TEST(Timer, start_on_an_armed_timer_postpones_the_expiry_by_a_full_period)
{
    Calls calls;
    Timer timer;
    timer.set_handler([&] { calls.add(); }, 100);
    std::this_thread::sleep_for(60ms);
    calls.restart_clock();
    timer.start();
    ASSERT_TRUE(calls.wait_for(1));
    expect_in_band(calls.get()[0], 100ms, "expiry after the restart");
}

TEST(Timer, set_handler_replaces_the_handler_and_stop_or_reset_drop_the_expiry)
{
    Calls old_calls;
    Calls new_calls;
    Timer timer;
    timer.set_handler([&] { old_calls.add(); }, 50);
    timer.set_handler([&] { new_calls.add(); }, 50);
    ASSERT_TRUE(new_calls.wait_for(1));
    EXPECT_EQ(old_calls.size(), 0u);

    Calls dropped;
    Timer stopped;
    stopped.set_handler([&] { dropped.add(); }, 30);
    stopped.stop();
    Timer reset;
    reset.set_handler([&] { dropped.add(); }, 30);
    reset.reset();
    EXPECT_FALSE(reset.is_running());
    std::this_thread::sleep_for(90ms);
    EXPECT_EQ(dropped.size(), 0u);
}

// The thread is woken only for an expiry earlier than the end of its current
// wait: one set while it waits for a later one, also after a stop, must
// still come on time.
TEST(Timer, an_expiry_earlier_than_the_current_wait_comes_on_time)
{
    for (const bool stopped_first : {false, true}) {
        Calls calls;
        Timer timer;
        timer.set_handler([&] { calls.add(); }, 5000);
        std::this_thread::sleep_for(20ms);
        if (stopped_first) {
            timer.stop();
        }
        calls.restart_clock();
        timer.set_handler([&] { calls.add(); }, 30);
        ASSERT_TRUE(calls.wait_for(1)) << "stopped first: " << stopped_first;
        expect_in_band(calls.get()[0], 30ms, stopped_first ? "after a stop" : "while armed");
    }
}

TEST(Timer, a_one_shot_handler_sees_the_timer_idle_and_may_arm_it_again)
{
    Calls calls;
    Timer timer;
    std::atomic<bool> running_in_handler{true};
    timer.set_handler(
        [&] {
            running_in_handler = timer.is_running();
            calls.add();
            if (calls.size() == 1) {
                timer.start();
            }
        },
        40);
    ASSERT_TRUE(calls.wait_for(2));
    EXPECT_FALSE(running_in_handler.load());
    EXPECT_GE(calls.get()[1] - calls.get()[0], 40ms);
}

TEST(Timer, cyclic_expiries_fall_on_whole_periods_and_a_slow_handler_skips_boundaries)
{
    const struct {
        std::chrono::milliseconds handler_time;
        std::chrono::milliseconds expected[3];
    } cases[] = {
        {30ms, {100ms, 200ms, 300ms}},
        {150ms, {100ms, 300ms, 500ms}},
    };
    for (const auto& c : cases) {
        Calls calls;
        Timer timer;
        calls.restart_clock();
        timer.set_handler(
            [&] {
                calls.add();
                std::this_thread::sleep_for(c.handler_time);
                if (calls.size() == 3) {
                    timer.stop();
                }
            },
            100, true);
        ASSERT_TRUE(calls.wait_for(3));
        std::this_thread::sleep_for(250ms);
        const auto times = calls.get();
        ASSERT_EQ(times.size(), 3u) << "stop from the handler ends the cycle";
        for (int i = 0; i < 3; ++i) {
            expect_in_band(times[i], c.expected[i], "cyclic expiry");
        }
    }
}

TEST(Timer, user_flag_is_stored_only_and_destruction_ends_an_armed_timer)
{
    Calls calls;
    {
        Timer timer;
        timer.set_user_flag(true);
        EXPECT_TRUE(timer.user_flag());
        timer.set_handler([&] { calls.add(); }, 30);
        timer.terminate();
        timer.terminate(); // finds no thread, returns at once
        EXPECT_FALSE(timer.is_running());
    }
    std::unique_ptr<Timer_if> armed = std::make_unique<Timer>();
    armed->set_handler([&] { calls.add(); }, 30);
    armed.reset();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(calls.size(), 0u);
}

// Another thread stops or ends a cyclic timer while its handler runs (held
// at a gate): a stop returns at once and no expiry follows the running one;
// a termination returns only after the running handler has, and nothing is
// called after it.
TEST(Timer, a_stop_or_a_termination_of_another_thread_meets_the_running_handler)
{
    for (const bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "terminate" : "stop");
        nx::testing::Journal journal;
        Calls calls;
        Timer timer;
        std::future<void> other;
        nx::testing::Gate gate;
        timer.set_handler(
            [&] {
                calls.add();
                gate.pass();
                journal.add("handler returns");
            },
            10, true);
        ASSERT_TRUE(gate.wait_held());
        other = std::async(std::launch::async, [&] {
            if (terminate) {
                timer.terminate();
            } else {
                timer.stop();
            }
            journal.add("returned");
        });
        if (terminate) {
            // Inside terminate: the flag is down, the join under way.
            ASSERT_TRUE(nx::testing::eventually([&] { return !timer.is_running(); }));
        } else {
            ASSERT_TRUE(journal.wait_for("returned"));
        }
        gate.open();
        other.get();
        ASSERT_TRUE(journal.wait_for("handler returns"));
        EXPECT_EQ(journal.lines(), terminate ? (std::vector<std::string>{"handler returns", "returned"})
                                             : (std::vector<std::string>{"returned", "handler returns"}));
        EXPECT_FALSE(calls.wait_for(2, 100ms)) << "an expiry after the stop";
    }
}

// The threads of this process.
std::set<pid_t> threads_of_this_process()
{
    std::set<pid_t> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        threads.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
    }
    return threads;
}

// A cyclic timer of 0 ms whose handler has been taken away has nothing to
// call: its thread waits, armed, instead of expiring again and again with
// the mutex held, and every operation still goes through. In a fresh
// process, which ends with a timer that would spin for ever.
TEST(Timer, a_cyclic_timer_of_zero_without_a_handler_waits_and_holds_up_no_operation)
{
    const std::string outcome = nx::testing::run_in_fresh_process(
        []() -> std::string {
            const auto before = threads_of_this_process();
            Timer timer;
            pid_t thread = 0;
            for (const pid_t tid : threads_of_this_process()) {
                if (!before.contains(tid)) {
                    thread = tid;
                }
            }
            if (thread == 0) {
                return "the timer's thread was not found";
            }
            // Its handler runs back to back until it is taken away.
            std::atomic<int> calls{0};
            timer.set_handler([&] { ++calls; }, 0, true);
            if (!nx::testing::eventually([&] { return calls.load() > 0; })) {
                return "the handler of a cyclic timer of 0 ms never ran";
            }
            timer.set_handler({}, 0, true);
            // Asleep over several looks, not caught asleep in passing.
            const bool waits = nx::testing::eventually([&] {
                for (int look = 0; look < 5; ++look) {
                    if (!nx::testing::thread_sleeps(thread)) {
                        return false;
                    }
                    std::this_thread::sleep_for(2ms);
                }
                return true;
            });
            if (!waits) {
                return "the timer's thread never waits";
            }
            if (!timer.is_running()) {
                return "the timer is no longer armed";
            }
            timer.stop();
            timer.start();
            std::promise<void> called;
            timer.set_handler([&] { called.set_value(); }, 10);
            if (called.get_future().wait_for(10s) != std::future_status::ready) {
                return "the timer armed again did not expire";
            }
            timer.set_handler({}, 0, true);
            timer.terminate();
            return "";
        },
        60s);
    EXPECT_EQ(outcome, "");
}

TEST(Protected_queue, hands_elements_over_in_order_and_stop_releases_waiters)
{
    Protected_queue<int*> queue;
    int a = 1;
    int b = 2;
    queue.push(&a);
    queue.push(&b);
    EXPECT_EQ(queue.pop(), &a);
    EXPECT_EQ(queue.pop(), &b);

    std::atomic<int*> received{&a};
    std::thread consumer([&] { received = queue.pop(); });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(queue.is_stopped());
    queue.stop();
    consumer.join();
    EXPECT_EQ(received.load(), nullptr);
    EXPECT_TRUE(queue.is_stopped());
    queue.push(&a);
    EXPECT_EQ(queue.pop(), nullptr) << "a stopped queue hands out nothing";
}

} // namespace
} // namespace oz::dm::foundation
