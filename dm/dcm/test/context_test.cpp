#include "dcm/service_handler/context.h"

#include <gtest/gtest.h>

#include <thread>

#include "test_rounds.h"

namespace oz::dm::dcm::service_handler::context {
namespace {

using namespace std::chrono_literals;

TEST(Service_context, cancel_waits_for_the_end_of_the_request)
{
    Service_context<int> context;
    context.set_details(7);
    auto first = context.request_cancel();
    auto second = context.request_cancel();
    EXPECT_TRUE(context.is_cancel_requested());
    EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);
    context.notify_finished();
    EXPECT_EQ(second.wait_for(0ms), std::future_status::ready);
    EXPECT_FALSE(context.is_cancel_requested());
    // Cancelling a request that has ended waits for nothing.
    EXPECT_EQ(context.request_cancel().wait_for(0ms), std::future_status::ready);

    context.reset();
    EXPECT_FALSE(context.get_details().first);
    auto stale = context.request_cancel();
    context.reset();
    EXPECT_THROW(stale.get(), std::future_error) << "a replaced request breaks its waiter";
}

// Most requests end without a cancel: one that comes after the end, or
// after the next request's reset and end, waits for nothing, and a reset
// breaks no one.
TEST(Service_context, a_request_nobody_cancelled)
{
    Service_context<void> context;
    for (int request = 0; request < 2; ++request) {
        context.reset();
        EXPECT_FALSE(context.is_cancel_requested());
        context.notify_finished();
        const auto late = context.request_cancel();
        EXPECT_FALSE(context.is_cancel_requested()) << "request " << request;
        ASSERT_EQ(late.wait_for(0ms), std::future_status::ready) << "request " << request;
        EXPECT_NO_THROW(late.get());
    }
    // Cancelled while it runs, after a request that no one cancelled.
    context.reset();
    const auto waiting = context.request_cancel();
    EXPECT_TRUE(context.is_cancel_requested());
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
    context.notify_finished();
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::ready);
}

// Cancels race with the end of the request and with the next request's
// reset: every waiter is released, none ever hangs.
TEST(Service_context, cancel_finish_and_reset_race)
{
    Service_context<void> context;
    for (int round = 0; round < ::nx::testing::rounds(300, 5000); ++round) {
        context.reset();
        std::thread canceller([&] {
            auto future = context.request_cancel();
            EXPECT_NE(future.wait_for(5s), std::future_status::timeout);
        });
        std::thread worker([&] { context.notify_finished(); });
        worker.join();
        canceller.join();
    }
}

} // namespace
} // namespace oz::dm::dcm::service_handler::context
