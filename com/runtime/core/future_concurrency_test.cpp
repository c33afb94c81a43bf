/*
 * Stresses Future and Promise where two threads touch the same shared state at once. The race
 * helper lines both operations up on a barrier and joins before returning, so each test can then
 * check plain counters for exactly-once behaviour of continuations and cleanup handlers. Since
 * either side may win a round, the assertions have to hold for both orders. The last three tests
 * cover blocking instead: a waiter released by a value, by a destroyed promise, or before its
 * deadline.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "nx/com/future.h"
#include "test_rounds.h"

namespace {

using nx::com::Future;
using nx::com::Promise;

// Seconds per race by default; the long run gives rarer interleavings more
// chances.
const int rounds = nx::testing::rounds(200, 2000);

// Each round lets two threads start the racing operations together.
template <typename First, typename Second>
void race(First&& first, Second&& second)
{
    // Two parties are expected: the spawned thread and the caller. Neither operation begins until
    // both have arrived, which cancels out the cost of starting the thread.
    std::barrier start(2);
    std::thread other([&] {
        start.arrive_and_wait();
        second();
    });
    start.arrive_and_wait();
    first();
    // The join orders everything the second operation wrote before the caller's checks, so a plain
    // variable assigned there can be read without a lock. It also keeps the captured references
    // alive long enough.
    other.join();
}

TEST(Future_race_test, SetValueAgainstThenRunsContinuationExactlyOnce)
{
    for (int round = 0; round < rounds; ++round) {
        Promise<int> promise;
        Future<int> future = promise.get_future();
        std::atomic<int> runs{0};
        // Declared outside the lambda because then() runs on the other thread, while its result is
        // read here after the join.
        Future<int> result;
        race([&] { promise.set_value(round); },
             [&] {
                 result = future.then([&](Future<int> f) {
                     runs.fetch_add(1);
                     return f.get();
                 });
             });
        // If the value comes first, then() finds it ready; if then() comes first, set_value
        // triggers the continuation. In both orders it must have run by the time the two threads
        // are done.
        ASSERT_EQ(runs.load(), 1) << "round " << round;
        // Using the round number as the value would expose a result that was lost or mixed up on
        // the way.
        ASSERT_EQ(result.get(), round);
    }
}

TEST(Future_race_test, PromiseDestructionAgainstThenRunsContinuationExactlyOnce)
{
    for (int round = 0; round < rounds; ++round) {
        // Held by pointer so that reset() can run the destructor at a chosen moment, inside the
        // race.
        auto promise = std::make_unique<Promise<int>>();
        Future<int> future = promise->get_future();
        std::atomic<int> runs{0};
        Future<bool> result;
        race([&] { promise.reset(); },
             [&] {
                 result = future.then([&](Future<int> f) {
                     runs.fetch_add(1);
                     // The future handed to the continuation is already completed, with an error
                     // instead of a value, so get() throws. Only the broken_promise code yields
                     // true; a normal return or another future_error code yields false.
                     try {
                         f.get();
                     } catch (const std::future_error& e) {
                         return e.code() == std::future_errc::broken_promise;
                     }
                     return false;
                 });
             });
        ASSERT_EQ(runs.load(), 1) << "round " << round;
        ASSERT_TRUE(result.get());
    }
}

TEST(Future_race_test, ReleaseAgainstCompletionRunsCleanupExactlyOnce)
{
    for (int round = 0; round < rounds; ++round) {
        Promise<int> promise;
        std::atomic<int> cleanups{0};
        promise.set_cleanup([&] { cleanups.fetch_add(1); });
        auto future = std::make_unique<Future<int>>(promise.get_future());
        // Completion and release of the future both end the need for the handler, and whichever
        // comes second must not run it again.
        race([&] { promise.set_value(1); }, [&] { future.reset(); });
        ASSERT_EQ(cleanups.load(), 1) << "round " << round;
    }
}

TEST(Future_race_test, ReleaseOfThenResultAgainstCompletion)
{
    for (int round = 0; round < rounds; ++round) {
        Promise<int> promise;
        std::atomic<int> cleanups{0};
        std::atomic<int> runs{0};
        promise.set_cleanup([&] { cleanups.fetch_add(1); });
        // then() is called on the temporary future, so afterwards the result is the only future
        // left to release.
        auto result = std::make_unique<Future<int>>(promise.get_future().then([&](Future<int> f) {
            runs.fetch_add(1);
            return f.get();
        }));
        race([&] { promise.set_value(1); }, [&] { result.reset(); });
        ASSERT_EQ(cleanups.load(), 1) << "round " << round;
        // Dropping the result does not cancel the continuation: it still runs once when the value
        // arrives, even if nobody can read what it returns.
        ASSERT_EQ(runs.load(), 1) << "round " << round;
    }
}

TEST(Future_race_test, SetCleanupAgainstRelease)
{
    for (int round = 0; round < rounds; ++round) {
        Promise<int> promise;
        std::atomic<int> first{0};
        std::atomic<int> second{0};
        promise.set_cleanup([&] { first.fetch_add(1); });
        auto future = std::make_unique<Future<int>>(promise.get_future());
        // If the replacement wins, the release runs the second handler, giving 0 + 1. If the
        // release wins, the first handler has run and the late one must stay silent, giving 1 + 0.
        race([&] { promise.set_cleanup([&] { second.fetch_add(1); }); }, [&] { future.reset(); });
        // Exactly one of the two handlers ran, the other was dropped.
        ASSERT_EQ(first.load() + second.load(), 1) << "round " << round;
    }
}

TEST(Future_blocking_test, GetWakesOnCompletionFromAnotherThread)
{
    Promise<int> promise;
    Future<int> future = promise.get_future();
    std::thread producer([&] {
        // The pause makes it likely, though not certain, that the main thread is already blocked;
        // the expected result is the same either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        promise.set_value(3);
    });
    EXPECT_EQ(future.get(), 3);
    producer.join();
}

TEST(Future_blocking_test, BlockedWaitReceivesBrokenPromise)
{
    auto promise = std::make_unique<Promise<void>>();
    Future<void> future = promise->get_future();
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        promise.reset();
    });
    future.wait();
    // wait() returns normally for a broken promise, and the error surfaces only in get().
    EXPECT_THROW(future.get(), std::future_error);
    producer.join();
}

TEST(Future_blocking_test, WaitUntilReturnsAtCompletionBeforeADistantDeadline)
{
    Promise<void> promise;
    Future<void> future = promise.get_future();
    std::thread producer([&] { promise.set_value(); });
    // The status tells the outcomes apart: completion gives ready, whereas running into the 60
    // second deadline would give timeout.
    EXPECT_EQ(future.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60)),
              std::future_status::ready);
    producer.join();
}

} // namespace
