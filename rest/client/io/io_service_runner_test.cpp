// The client's event loop: one thread from construction to Stop, a handler
// that throws does not end it, and stopping from its own thread neither
// joins itself nor blocks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include "io/io_service_runner.h"

namespace ara::rest::impl {
namespace {

// Upper bound for waits that should end almost at once: a lost completion fails the test instead
// of hanging it, and a passing run does not spend this time.
constexpr auto kBound = std::chrono::seconds(20);

TEST(IOServiceRunner, RunsUntilStoppedAndStopsTwiceQuietly)
{
    IOServiceRunner runner;
    EXPECT_TRUE(runner.IsRunning());
    EXPECT_FALSE(runner.IsIOThread());
    std::promise<bool> on_loop;
    // The runner's constructor stores the thread's id before it returns, so a handler posted
    // afterwards compares against the final value.
    runner.GetIOService().post([&] { on_loop.set_value(runner.IsIOThread()); });
    auto seen = on_loop.get_future();
    ASSERT_EQ(seen.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(seen.get());
    std::promise<bool> any;
    // This flag is thread-local and set by the loop's thread itself, so it reads true inside the
    // handler and false on the test's thread, whichever runner is asked.
    runner.GetIOService().post([&] { any.set_value(IOServiceRunner::OnAnyIOThread()); });
    EXPECT_TRUE(any.get_future().get());
    EXPECT_FALSE(IOServiceRunner::OnAnyIOThread());
    runner.Stop();
    EXPECT_FALSE(runner.IsRunning());
    // By now the service is stopped and the thread is joined and no longer joinable, so the second
    // call finds nothing left to do.
    runner.Stop();
    EXPECT_FALSE(runner.IsRunning());
}

// The exception leaves run(), is logged in RunIOService, and the loop calls run() again because a
// throw does not mark the service stopped. The second handler can complete only through that new
// run().
TEST(IOServiceRunner, AThrowingHandlerKeepsTheLoop)
{
    IOServiceRunner runner;
    runner.GetIOService().post([] { throw std::runtime_error("handler failed"); });
    std::promise<void> later;
    runner.GetIOService().post([&] { later.set_value(); });
    EXPECT_EQ(later.get_future().wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(runner.IsRunning());
}

TEST(IOServiceRunner, StoppingWaitsForTheRunningHandlerAndDropsQueuedOnes)
{
    IOServiceRunner runner;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    std::atomic<bool> queued_ran{false};
    // Shared, so the handler holds its own copy of the future and waits on it without touching the
    // promise's one-time get_future.
    auto gate = release.get_future().share();
    runner.GetIOService().post([&, gate] {
        entered.set_value();
        gate.wait();
        finished = true;
    });
    runner.GetIOService().post([&] { queued_ran = true; });
    ASSERT_EQ(entered.get_future().wait_for(kBound), std::future_status::ready);
    auto stopper = std::async(std::launch::async, [&] { runner.Stop(); });
    // The timeout shows Stop held in its join while the handler sits at the gate. The 50 ms also
    // give Stop time to mark the service stopped before the gate opens; otherwise the loop could
    // go on to the queued handler.
    EXPECT_EQ(stopper.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(stopper.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(queued_ran);
}

TEST(IOServiceRunner, DestroyedFromItsOwnHandlerItEndsWithoutJoiningItself)
{
    auto runner = std::make_unique<IOServiceRunner>();
    std::promise<void> posted;
    std::promise<void> done;
    // The handler resets the unique_ptr on the loop's thread, so the post goes through a plain
    // pointer read beforehand.
    IOServiceRunner* raw = runner.get();
    raw->GetIOService().post([&] {
        // The post that brought this handler may still be waking the loop's
        // thread on the posting side: the loop goes only once it has returned.
        posted.get_future().wait();
        // Runs the destructor on the loop's own thread: Stop skips the join there and the
        // destructor detaches. The thread's shared hold on the loop block keeps the service alive
        // until this handler has returned.
        runner.reset();
        done.set_value();
    });
    posted.set_value();
    EXPECT_EQ(done.get_future().wait_for(kBound), std::future_status::ready);
}

TEST(IOServiceRunner, DestroyedWithoutStopItJoins)
{
    // Declared outside the block so that it outlives the runner and can be read after the
    // destructor has stopped and joined the thread.
    std::atomic<bool> ran{false};
    {
        IOServiceRunner runner;
        std::promise<void> done;
        runner.GetIOService().post([&] {
            ran = true;
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(kBound), std::future_status::ready);
    }
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace ara::rest::impl
