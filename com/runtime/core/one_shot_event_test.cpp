/*
 * Checks One_shot_event from both sides: one set wakes threads in untimed and timed waits and
 * makes earlier writes visible to them, while timed waits on an unset event return false at their
 * limit. The first test starts its waiters, confirms that none got through, then writes, sets and
 * joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "nx/com/one_shot_event.h"

namespace {

using namespace std::chrono_literals;
using nx::com::One_shot_event;

// Threads asleep in every kind of wait, on clocks of both kinds, all wake up
// on one set and see what the setter wrote before it.
TEST(One_shot_event_test, OneSetReleasesEveryKindOfWaiter)
{
    One_shot_event event;
    // A plain int on purpose: the waiters may read it without a lock because set orders the write
    // before their return from the wait.
    int written = 0;
    std::atomic<int> released{0};
    std::atomic<int> saw_the_write{0};
    const auto waiting = [&](auto wait) {
        return std::thread([&, wait] {
            const bool set = wait();
            released.fetch_add(1);
            if (set && written == 42) {
                saw_the_write.fetch_add(1);
            }
        });
    };
    std::vector<std::thread> waiters;
    for (int round = 0; round < 2; ++round) {
        waiters.push_back(waiting([&] {
            event.wait();
            return true;
        }));
        // Adding the longest duration to the current time would overflow, so the wait must cope
        // with such a limit.
        waiters.push_back(waiting([&] { return event.wait_for(std::chrono::hours::max()); }));
        waiters.push_back(waiting([&] { return event.wait_for(60s); }));
        waiters.push_back(waiting([&] { return event.wait_until(std::chrono::system_clock::now() + 60s); }));
        waiters.push_back(waiting([&] { return event.wait_until(std::chrono::steady_clock::time_point::max()); }));
    }
    // Gives the waiters time to fall asleep, so that set has to wake them.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(released.load(), 0);
    EXPECT_FALSE(event.is_set());
    written = 42;
    event.set();
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(saw_the_write.load(), static_cast<int>(waiters.size()));
    EXPECT_TRUE(event.is_set());
    // Once set, no wait sleeps, and a second set changes nothing.
    event.set();
    event.wait();
    EXPECT_TRUE(event.wait_for(0s));
    EXPECT_TRUE(event.wait_until(std::chrono::steady_clock::time_point::min()));
}

TEST(One_shot_event_test, TimedWaitsEndAtTheirLimitWhileUnset)
{
    One_shot_event event;
    EXPECT_FALSE(event.wait_for(0s));
    EXPECT_FALSE(event.wait_for(-5s));
    EXPECT_FALSE(event.wait_until(std::chrono::system_clock::now() - 1s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.wait_for(30ms));
    EXPECT_FALSE(event.wait_until(std::chrono::system_clock::now() + 30ms));
    // The two waits run one after the other, so 30 + 30 = 60 ms must pass.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    EXPECT_FALSE(event.is_set());
}

} // namespace
