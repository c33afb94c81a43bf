/*
 * Exercises timers through the public factory in two settings. Where the thread matters, Io_thread
 * runs the loop, and timers are started and destroyed through its run method so that these calls
 * happen on the loop thread. Elsewhere the test calls run or poll on the io_context itself, which
 * fixes the order of start, expiry, cancel and completion.
 */
#include "oz/com/service/chrono/timer.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "nx/testing/wait.h"

namespace oz::com::service::chrono {
namespace {

using namespace std::chrono_literals;

using nx::testing::default_timeout;

// An io_service run by its own thread, like the runtime's worker.
class Io_thread {
public:
    // The work guard keeps run() from returning while no handler is queued. The thread starts in
    // the body, once the members it uses are built.
    Io_thread() : m_io(std::make_shared<asio::io_context>()), m_work(asio::make_work_guard(*m_io))
    {
        m_thread = std::thread([this] { m_io->run(); });
    }
    ~Io_thread() { stop(); }

    // Ends the loop without waiting for handlers still queued. The joinable check turns a second
    // call, such as the destructor's after an explicit stop, into a no-op.
    void stop()
    {
        if (m_thread.joinable()) {
            m_work.reset();
            m_io->stop();
            m_thread.join();
        }
    }

    // Runs `task` on the loop thread and waits for it.
    template <typename Task>
    void run(Task task)
    {
        std::promise<void> done;
        asio::post(*m_io, [&] {
            task();
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(default_timeout), std::future_status::ready);
    }

    // Waits until every handler posted so far has run.
    void drain()
    {
        // One thread runs the handlers in the order they were posted, so once this empty task has
        // run the earlier ones are done.
        run([] {});
    }

    const std::shared_ptr<asio::io_context>& io() const { return m_io; }
    std::thread::id id() const { return m_thread.get_id(); }

private:
    std::shared_ptr<asio::io_context> m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::thread m_thread;
};

std::shared_ptr<Timer_factory> make_factory(const std::shared_ptr<asio::io_context>& io)
{
    auto component = create_component(io, nullptr);
    // The factory stays usable after the component is gone.
    return component->get_timer_factory();
}

TEST(Timer, component_hands_out_one_factory)
{
    auto io = std::make_shared<asio::io_context>();
    auto component = create_component(io, nullptr);
    auto first = component->get_timer_factory();
    auto second = component->get_timer_factory();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
}

TEST(Timer, zero_duration_fires_on_next_loop_turn_not_inside_start)
{
    Io_thread loop;
    auto timer = make_factory(loop.io())->create_timer();
    std::promise<std::thread::id> fired;
    bool fired_inside_start = true;
    // Outlives the task below: the callback sets it on a later loop turn,
    // after the task's own frame is gone.
    bool called = false;
    // Started from the loop thread itself: the callback must still wait for
    // a later turn.
    loop.run([&] {
        timer->start(0ms, [&called, &fired] {
            called = true;
            fired.set_value(std::this_thread::get_id());
        });
        fired_inside_start = called;
    });
    EXPECT_FALSE(fired_inside_start);
    auto future = fired.get_future();
    ASSERT_EQ(future.wait_for(default_timeout), std::future_status::ready);
    EXPECT_EQ(future.get(), loop.id());
    // Destroys the timer on the loop thread and returns only after the callback has finished, so
    // nothing uses the locals once they go.
    loop.run([&] { timer.reset(); });
}

TEST(Timer, zero_duration_from_another_thread_waits_for_the_loop)
{
    auto io = std::make_shared<asio::io_context>();
    auto timer = make_factory(io)->create_timer();
    int calls = 0;
    // Nothing runs the loop yet, so both starts come before any completion. The second start
    // replaces the first, across the two overloads: the result is 10, where 11 would mean that
    // both callbacks ran.
    timer->start(0ms, [&] { ++calls; });
    timer->start(0s, [&] { calls += 10; });
    EXPECT_EQ(calls, 0);
    io->run();
    EXPECT_EQ(calls, 10);
}

TEST(Timer, restart_calls_only_the_second_callback_once)
{
    Io_thread loop;
    auto timer = make_factory(loop.io())->create_timer();
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::promise<void> done;
    const auto begin = std::chrono::steady_clock::now();
    loop.run([&] {
        timer->start(10ms, [&] { ++first; });
        timer->start(50ms, [&] {
            ++second;
            done.set_value();
        });
    });
    ASSERT_EQ(done.get_future().wait_for(default_timeout), std::future_status::ready);
    // Measured from before the start, so a slow machine cannot break the bound; only a callback
    // that comes too early can.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
    // Leaves time for a surviving first timer or a repeated second call to show before the counts
    // are read.
    std::this_thread::sleep_for(50ms);
    loop.drain();
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 1);
    loop.run([&] { timer.reset(); });
}

TEST(Timer, cancel_after_expiry_before_completion_runs_drops_callback)
{
    auto io = std::make_shared<asio::io_context>();
    auto timer = make_factory(io)->create_timer();
    bool called = false;
    timer->start(1ms, [&] { called = true; });
    std::this_thread::sleep_for(20ms); // expired, but the loop has not run
    // An expired wait that the loop has not collected yet can still be cancelled; run() then
    // delivers its completion with an error.
    timer->cancel();
    io->run();
    EXPECT_FALSE(called);
    timer->cancel(); // idle: nothing happens
}

// Both timers expire in the same loop turn; whichever callback runs first
// silences the other, even if the other's completion is already queued.
TEST(Timer, queued_completion_of_cancelled_or_destroyed_timer_does_not_call)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "cancel");
        auto io = std::make_shared<asio::io_context>();
        auto factory = make_factory(io);
        std::unique_ptr<Timer> a = factory->create_timer();
        std::unique_ptr<Timer> b = factory->create_timer();
        int calls = 0;
        // Counts its own call, then silences the other timer. Without the liveness token both
        // completions, queued together as successful, would call back and the count would reach 2.
        auto silence = [&](std::unique_ptr<Timer>& other) {
            ++calls;
            if (destroy) {
                other.reset();
            } else if (other) {
                other->cancel();
            }
        };
        a->start(0ms, [&] { silence(b); });
        b->start(0ms, [&] { silence(a); });
        std::this_thread::sleep_for(5ms);
        io->run();
        EXPECT_EQ(calls, 1);
    }
}

TEST(Timer, destroying_running_timer_drops_callback)
{
    auto io = std::make_shared<asio::io_context>();
    auto factory = make_factory(io);
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> weak_witness = witness;
    bool called = false;
    {
        auto timer = factory->create_timer();
        // The callback takes over the only strong reference to the witness, so the weak pointer
        // tells when the callback itself is destroyed.
        timer->start(0ms, [&called, witness = std::move(witness)] { called = true; });
    }
    io->run();
    EXPECT_FALSE(called);
    // The pending completion released the callback.
    EXPECT_TRUE(weak_witness.expired());
}

TEST(Timer, start_from_own_callback_arms_next_period)
{
    Io_thread loop;
    auto timer = make_factory(loop.io())->create_timer();
    std::promise<void> done;
    int rounds = 0;
    std::function<void()> tick = [&] {
        if (++rounds == 3) {
            done.set_value();
            return;
        }
        // start takes an rvalue, so a copy is passed and tick stays usable for the next round.
        // Rounds 1 and 2 rearm the timer, round 3 ends the chain.
        timer->start(1ms, std::function<void()>(tick));
    };
    loop.run([&] { timer->start(1ms, std::function<void()>(tick)); });
    ASSERT_EQ(done.get_future().wait_for(default_timeout), std::future_status::ready);
    loop.drain();
    EXPECT_EQ(rounds, 3);
    loop.run([&] { timer.reset(); });
}

TEST(Timer, extreme_durations_saturate)
{
    auto io = std::make_shared<asio::io_context>();
    auto timer = make_factory(io)->create_timer();
    bool called = false;
    timer->start(std::chrono::seconds::max(), [&] { called = true; });
    // poll() runs what is ready and returns, where run() would block on so distant an expiry. Had
    // the conversion to nanoseconds wrapped, the delay would be minus one second and the callback
    // would run here.
    io->poll();
    timer->start(std::chrono::milliseconds::max(), [&] { called = true; });
    io->poll();
    EXPECT_FALSE(called);
    // Negative durations are already expired.
    timer->start(std::chrono::seconds::min(), [&] { called = true; });
    io->run();
    EXPECT_TRUE(called);
}

TEST(Timer, timer_keeps_io_service_alive)
{
    auto io = std::make_shared<asio::io_context>();
    std::weak_ptr<asio::io_context> weak_io = io;
    // From here the timer alone can keep the loop alive once io is reset: the component and the
    // factory are gone when this statement ends.
    auto timer = make_factory(io)->create_timer();
    io.reset();
    EXPECT_FALSE(weak_io.expired());
    timer->start(std::chrono::seconds(100), [] {});
    // Destroyed with a wait still pending, which must not hold the loop either.
    timer.reset();
    EXPECT_TRUE(weak_io.expired());
}

} // namespace
} // namespace oz::com::service::chrono
