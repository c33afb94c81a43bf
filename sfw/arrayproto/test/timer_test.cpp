/*
 * Tests a one-shot timer that calls a notifier after a fixed delay and hands over the value given
 * when it was armed. A recording notifier collects the expiries under a mutex, and the tests wait
 * on its condition variable. Where an expiry must not happen, a second, longer timer marks the
 * moment by which it would have shown up.
 */
#include "sfw/arrayproto/TimerObj.h"

#include <nx/testing/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace Wexa::Zrb;
using Clock = std::chrono::steady_clock;

// Records each expiry: the user info, whether the timer still said running,
// and when.
struct Recorder : ITimerNotifier {
    struct Expiry {
        int info;
        bool running;
        Clock::time_point at;
    };
    void timerFired(ITimer* timer) override
    {
        // Value and running state are read before any re-arming, since retrigger() changes both.
        const int info = timer->getUserInfo().convert<int>();
        const bool running = timer->isRunning();
        if (rearmWith != 0) {
            const int next = rearmWith;
            // Cleared before the timer is armed again; otherwise the next expiry would re-arm too
            // and the timer would never come to rest.
            rearmWith = 0;
            timer->retrigger(next);
        }
        // Locked only after retrigger() has returned, so the recorder never calls into the timer
        // while holding its own mutex.
        std::lock_guard lock(mutex);
        expiries.push_back({info, running, Clock::now()});
        changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        return nx::testing::wait_until(mutex, changed, [&] { return expiries.size() >= count; });
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return expiries.size();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Expiry> expiries;
    std::atomic<int> rearmWith{0};
};

TEST(ArrayTimer, ExpiresOnceAfterTheDelay)
{
    Recorder recorder;
    TimerObj timer(&recorder, 200);
    EXPECT_FALSE(timer.isRunning());
    // Taken before arming, so the measured time can only be longer than the real delay and the
    // lower bound holds on a slow machine.
    const auto armed = Clock::now();
    timer.retrigger(7);
    EXPECT_TRUE(timer.isRunning());
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_GE(recorder.expiries[0].at - armed, std::chrono::milliseconds(200));
    EXPECT_EQ(recorder.expiries[0].info, 7);
    EXPECT_FALSE(recorder.expiries[0].running) << "cleared before the notifier runs";
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(timer.getDelay(), 200);
    EXPECT_EQ(timer.getNotifier(), &recorder);
}

TEST(ArrayTimer, RetriggerMovesTheExpiry)
{
    Recorder recorder;
    TimerObj timer(&recorder, 300);
    timer.retrigger(1);
    // Half the delay has passed when the timer is armed again. Had the first arming survived, it
    // would fire about 150 ms later with value 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto rearmed = Clock::now();
    timer.retrigger(2);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_GE(recorder.expiries[0].at - rearmed, std::chrono::milliseconds(300));
    EXPECT_EQ(recorder.expiries[0].info, 2);
    // A marker timer armed now expires well after a second expiry could have.
    Recorder marker;
    TimerObj clock(&marker, 400);
    clock.retrigger(0);
    ASSERT_TRUE(marker.waitFor(1));
    EXPECT_EQ(recorder.count(), 1u);
}

TEST(ArrayTimer, StoppedAndDestroyedTimersStaySilent)
{
    Recorder recorder;
    Recorder marker;
    TimerObj clock(&marker, 400);
    {
        TimerObj stopped(&recorder, 100);
        stopped.stop();  // idle: nothing happens
        stopped.retrigger(1);
        stopped.stop();
        EXPECT_FALSE(stopped.isRunning());
        auto destroyed = std::make_unique<TimerObj>(&recorder, 100);
        destroyed->retrigger(2);
        // Destroyed while still armed, which must cancel the pending expiry.
        destroyed.reset();
        clock.retrigger(0);
        // The marker's 400 ms outlast both 100 ms delays while the stopped timer still exists, so
        // its silence comes from stop() and not from its destructor.
        ASSERT_TRUE(marker.waitFor(1));
    }
    EXPECT_EQ(recorder.count(), 0u);
}

TEST(ArrayTimer, RetriggerFromInsideTheNotifierArmsAgain)
{
    Recorder recorder;
    // The first expiry, with value 4, arms the timer again with 5; the second finds nothing left
    // to re-arm.
    recorder.rearmWith = 5;
    TimerObj timer(&recorder, 50);
    timer.retrigger(4);
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.expiries[0].info, 4);
    EXPECT_EQ(recorder.expiries[1].info, 5);
}

TEST(ArrayTimer, RetriggerAndStopFromTwoThreads)
{
    // Every arming ends in at most one expiry, and the last arming ends in
    // an expiry or a stop.
    Recorder recorder;
    // A delay of 1 ms lets expiries fall between the calls of both threads.
    TimerObj timer(&recorder, 1);
    std::atomic<bool> go{false};
    std::thread arming([&] {
        // Both threads spin until released together, so that their loops overlap.
        while (!go) {
        }
        for (int i = 1; i <= 2000; ++i) {
            timer.retrigger(i);
        }
    });
    std::thread stopping([&] {
        while (!go) {
        }
        for (int i = 0; i < 2000; ++i) {
            timer.stop();
        }
    });
    go = true;
    arming.join();
    stopping.join();
    // The last arming may still be pending if the stopping thread finished first; it must then
    // expire without further help.
    if (timer.isRunning()) {
        ASSERT_TRUE(nx::testing::eventually([&] { return !timer.isRunning(); }));
        ASSERT_TRUE(recorder.waitFor(1));
    }
    timer.stop();
    std::lock_guard lock(recorder.mutex);
    std::map<int, int> perArming;
    for (const auto& e : recorder.expiries) {
        // Every arming passes a different value, so a value counted twice means that one arming
        // expired twice.
        EXPECT_EQ(++perArming[e.info], 1) << "arming " << e.info << " expired twice";
        EXPECT_FALSE(e.running);
    }
}

}  // namespace
