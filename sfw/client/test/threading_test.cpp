#include "sfw/client/MessageSyncInterface.h"
#include "sfw/client/MultiThreadingObject.h"
#include "sfw/client/UserStory.h"

#include "client_test_support.h"
#include "log_capture_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace {

using Wexa::Client::MultiThreadingObject;
using Guard = Wexa::Client::MultiThreadingObject::MultiThreadingObjectLockGuard;
using namespace std::chrono_literals;

TEST(MultiThreadingObjectTest, shutdown_waits_for_running_activities_and_refuses_new_ones_at_once)
{
    MultiThreadingObject object;
    auto first = std::make_unique<Guard>(&object);
    auto second = std::make_unique<Guard>(&object);
    ASSERT_TRUE(first->tryEnter());
    ASSERT_TRUE(second->tryEnter());
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        object.shutdown();
        returned = true;
    });
    // Refused from the moment shutdown began, although two are still inside.
    ASSERT_TRUE(nx::testing::eventually([&] { return object.Disposing(); }));
    Guard late(&object);
    EXPECT_FALSE(late.tryEnter());
    first.reset();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);
    second.reset();
    ASSERT_TRUE(nx::testing::eventually([&] { return returned.load(); }));
    stopper.join();
    EXPECT_EQ(object.activityCount(), 0u);
    object.startup();
    Guard again(&object);
    EXPECT_TRUE(again.tryEnter());
}

TEST(MultiThreadingObjectTest, a_refused_guard_does_not_count_down_and_a_guard_counts_once)
{
    MultiThreadingObject object;
    Guard inside(&object);
    ASSERT_TRUE(inside.tryEnter());
    EXPECT_TRUE(inside.tryEnter());
    EXPECT_EQ(object.activityCount(), 1u);
    {
        MultiThreadingObject disposed;
        disposed.shutdown();
        Guard refused(&disposed);
        EXPECT_FALSE(refused.tryEnter());
    }
    EXPECT_EQ(object.activityCount(), 1u);
}

TEST(MultiThreadingObjectTest, shutdown_gives_up_after_its_bound_on_an_activity_that_never_ends)
{
    sfw_util_test::Framework_log_capture log;
    MultiThreadingObject object;
    // Another thread's activity, held until the shutdown has given up on it.
    std::promise<void> release;
    std::promise<void> entered;
    std::thread inside([&] {
        Guard stuck(&object);
        EXPECT_TRUE(stuck.tryEnter());
        entered.set_value();
        release.get_future().wait();
    });
    entered.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    object.shutdown();
    const auto took = std::chrono::steady_clock::now() - start;
    release.set_value();
    inside.join();
    EXPECT_GE(took, MultiThreadingObject::shutdownWait);
    EXPECT_LT(took, MultiThreadingObject::shutdownWait + 10s);
    EXPECT_EQ(log.count("Warning: MultiThreadingObject::shutdown: 1 activities still running"), 1u);
}

// A shutdown from inside an activity (an application that shuts a handler
// down from its own callback) waits for the others' activities only: its
// own end after it returns.
TEST(MultiThreadingObjectTest, shutdown_from_inside_an_activity_does_not_wait_for_its_own_thread)
{
    sfw_util_test::Framework_log_capture log;
    MultiThreadingObject object;
    Guard outer(&object);
    ASSERT_TRUE(outer.tryEnter());
    Guard nested(&object);
    ASSERT_TRUE(nested.tryEnter());
    // Another thread's activity that ended: it counts no more.
    std::thread([&] {
        Guard passing(&object);
        EXPECT_TRUE(passing.tryEnter());
    }).join();
    const auto start = std::chrono::steady_clock::now();
    object.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, MultiThreadingObject::shutdownWait);
    EXPECT_EQ(log.count("Warning: MultiThreadingObject::shutdown"), 0u);
    EXPECT_EQ(object.activityCount(), 2u);
}

// Two threads, each inside an activity of its own, shut the object down at
// the same time (two callbacks that each stop their handler): each has the
// other's activity to wait for, which cannot end before the other's
// shutdown returns. Neither waits for the other: both return without
// giving up on anything.
TEST(MultiThreadingObjectTest, two_shutdowns_from_inside_activities_do_not_wait_for_each_other)
{
    sfw_util_test::Framework_log_capture log;
    MultiThreadingObject object;
    std::latch inside(2);
    const auto stopFromInside = [&] {
        Guard activity(&object);
        EXPECT_TRUE(activity.tryEnter());
        inside.arrive_and_wait();
        object.shutdown();
    };
    std::thread first(stopFromInside);
    std::thread second(stopFromInside);
    first.join();
    second.join();
    EXPECT_EQ(log.count("Warning: MultiThreadingObject::shutdown"), 0u);
    EXPECT_EQ(object.activityCount(), 0u);
}

TEST(UserStoryTest, story_numbers_count_down_from_0xfffe)
{
    Wexa::Client::UserStory first;
    Wexa::Client::UserStory second;
    EXPECT_EQ(first.getStoryId(), 0xFFFE);
    EXPECT_EQ(second.getStoryId(), 0xFFFD);
    EXPECT_FALSE(first.IsStarted());
    first.startup();
    EXPECT_TRUE(first.IsStarted());
    first.shutdown();
    EXPECT_FALSE(first.IsStarted());
}

// A handler that records what the messages call.
struct Recording_handler : Wexa::Client::IWebSocketOpenedHandlerImpl, Wexa::Client::IWebSocketDataAvailableImpl {
    void WebSocketOpenedHandlerSync() override { ++opened; }
    void WebSocketDataAvailableHandlerSync(const Poco::JSON::Object::Ptr& data) override
    {
        ++received;
        last = data;
    }
    std::atomic<int> opened{0};
    std::atomic<int> received{0};
    Poco::JSON::Object::Ptr last;
};

TEST(ClientMessagesTest, messages_reach_the_handler_on_the_applications_queue_and_never_after_it_went)
{
    sfw_client_test::App_queue queue;
    auto anchor = std::make_shared<Wexa::Client::CallbackAnchor>();
    auto handler = std::make_unique<Recording_handler>();
    Poco::JSON::Object::Ptr data = new Poco::JSON::Object;
    data->set("k", 1);
    ASSERT_TRUE(queue.enqueueDataMessage(new Wexa::Client::WebSocketOpenedMessage(anchor, handler.get())));
    ASSERT_TRUE(
        queue.enqueueDataMessage(new Wexa::Client::WebSocketDataAvailableMessage(anchor, handler.get(), data)));
    queue.run([] {});
    EXPECT_EQ(handler->opened, 1);
    EXPECT_EQ(handler->received, 1);
    EXPECT_EQ(handler->last.get(), data.get());

    // The handler goes while a message for it is still queued.
    std::promise<void> hold;
    auto held = hold.get_future().share();
    std::atomic<bool> blocking{false};
    std::thread blocker([&] { queue.run([held, &blocking] {
        blocking = true;
        held.wait();
    }); });
    ASSERT_TRUE(nx::testing::eventually([&] { return blocking.load(); }));
    Recording_handler* gone = handler.get();
    queue.enqueueDataMessage(new Wexa::Client::WebSocketOpenedMessage(anchor, gone));
    EXPECT_TRUE(anchor->close());
    handler.reset();
    hold.set_value();
    blocker.join();
    queue.run([] {});
    SUCCEED(); // under ASan a call into the freed handler fails the run
}

TEST(ClientMessagesTest, closing_the_anchor_waits_for_a_message_running_inside)
{
    // Within its bound close() succeeds; past it close() says so, but
    // returns only once the call is out all the same: the target may go then.
    const struct {
        std::chrono::milliseconds runs;
        bool closed;
        size_t warnings;
    } cases[] = {{100ms, true, 0}, {Wexa::Client::CallbackAnchor::closeWait + 500ms, false, 1}};
    for (const auto& c : cases) {
        sfw_util_test::Framework_log_capture log;
        sfw_client_test::App_queue queue;
        auto anchor = std::make_shared<Wexa::Client::CallbackAnchor>();
        struct Slow : Wexa::Client::IWebSocketOpenedHandlerImpl {
            explicit Slow(std::chrono::milliseconds runs) : runs(runs) {}
            void WebSocketOpenedHandlerSync() override
            {
                started = true;
                std::this_thread::sleep_for(runs);
                finished = true;
            }
            const std::chrono::milliseconds runs;
            std::atomic<bool> started{false};
            std::atomic<bool> finished{false};
        } slow(c.runs);
        queue.enqueueDataMessage(new Wexa::Client::WebSocketOpenedMessage(anchor, &slow));
        ASSERT_TRUE(nx::testing::eventually([&] { return slow.started.load(); }));
        EXPECT_EQ(anchor->close(), c.closed) << c.runs.count();
        EXPECT_TRUE(slow.finished) << c.runs.count();
        EXPECT_EQ(log.count("Warning: CallbackAnchor::close: a message still runs after 5000 ms"), c.warnings);
    }
}

// A target closed from inside its own calls: close() returns at once,
// whether the call is nested in another of the same thread, or another
// thread's call began after it and has ended.
TEST(ClientMessagesTest, closing_the_anchor_from_inside_its_own_calls_does_not_wait_for_them)
{
    const struct {
        const char* name;
        int own;            // calls of the closing thread, one inside the other
        bool otherPassed;   // another thread's call began after them and ended
    } cases[] = {{"nested", 2, false}, {"another passed", 1, true}, {"both", 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sfw_util_test::Framework_log_capture log;
        auto anchor = std::make_shared<Wexa::Client::CallbackAnchor>();
        std::promise<bool> closed;
        std::future<bool> result = closed.get_future();
        std::thread target([&] {
            for (int i = 0; i < c.own; ++i) {
                EXPECT_TRUE(anchor->enter());
            }
            if (c.otherPassed) {
                std::thread([&] {
                    EXPECT_TRUE(anchor->enter());
                    anchor->leave();
                }).join();
            }
            closed.set_value(anchor->close());
            for (int i = 0; i < c.own; ++i) {
                anchor->leave();
            }
        });
        const bool returned = result.wait_for(Wexa::Client::CallbackAnchor::closeWait) == std::future_status::ready;
        EXPECT_TRUE(returned);
        if (!returned) {
            // Its own calls hold it: let them go on its behalf so it ends.
            for (int i = 0; i < c.own; ++i) {
                anchor->leave();
            }
        }
        target.join();
        if (returned) {
            EXPECT_TRUE(result.get());
        }
        EXPECT_EQ(log.count("Warning: CallbackAnchor::close"), 0u);
        EXPECT_FALSE(anchor->enter());
    }
}

} // namespace
