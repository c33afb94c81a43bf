// The one-slot priority scheduler and the pacing of subscriptions.

#include "event/event_action.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "event/subscription_states.h"

namespace ara::rest::event {
namespace {

using namespace std::chrono_literals;

const EventDescription& description()
{
    static const EventDescription value(Uri::Builder("/a", GetDefaultAllocator()).ToUri(), 0us,
                                        EventPolicy::kTriggered);
    return value;
}

enum Kind { kNone, kError, kCancel, kClose };

std::unique_ptr<EventAction> make(Kind kind)
{
    switch (kind) {
    case kError:
        return std::make_unique<ErrorAction>(description());
    case kCancel:
        return std::make_unique<CancelAction>(description());
    default:
        return std::make_unique<CloseAction>(description());
    }
}

// Pending x new: a new action takes the place only with a higher priority
// (error = cancel < close); a dropped one's future is ready at once and the
// pending one's stays waiting.
TEST(EventSchedulerTest, priority_table)
{
    const struct {
        Kind pending;
        Kind offered;
        bool kept;
    } cases[] = {
        {kNone, kError, true},    {kNone, kCancel, true},  {kNone, kClose, true},
        {kError, kError, false},  {kError, kCancel, false}, {kError, kClose, true},
        {kCancel, kError, false}, {kCancel, kClose, true},  {kClose, kClose, false},
        {kClose, kError, false},
    };
    for (const auto& c : cases) {
        EventScheduler scheduler;
        std::future<void> pending;
        if (c.pending != kNone) {
            pending = scheduler.Schedule(make(c.pending), false, false);
        }
        std::future<void> offered = scheduler.Schedule(make(c.offered), false, false);
        const bool ready = offered.wait_for(0s) == std::future_status::ready;
        EXPECT_EQ(ready, !c.kept) << c.pending << " then " << c.offered;
        if (c.kept && pending.valid()) {
            // The displaced action is gone: its future says so.
            EXPECT_THROW(pending.get(), std::future_error);
        } else if (pending.valid()) {
            EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
        }
        EXPECT_TRUE(scheduler.HasAction());
    }
}

TEST(EventSchedulerTest, due_after_the_duration_since_the_last_run)
{
    EventScheduler scheduler;
    const auto now = EventScheduler::Clock::now();
    EXPECT_FALSE(scheduler.IsScheduled(now)) << "no action";
    scheduler.Schedule(make(kError), false, false);
    EXPECT_TRUE(scheduler.IsScheduled(now)) << "never ran: due at once";
    EXPECT_TRUE(scheduler.IsScheduled(now, 1000us));

    // A scheduler that never ran counts from the clock's epoch; what has
    // elapsed is counted in whole microseconds, cut, not rounded.
    const EventScheduler::Clock::time_point epoch{};
    const struct {
        std::chrono::nanoseconds elapsed;
        bool due;
    } cases[] = {{999us, false}, {1000us, true}, {999999ns, false}, {1000999ns, true}, {0ns, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(scheduler.IsScheduled(epoch + c.elapsed, 1000us), c.due) << c.elapsed.count() << " ns";
    }
}

TEST(EventSchedulerTest, pacing_table)
{
    const struct {
        long interval, update_limit, min_interval, min_update_limit;
        EventPolicy policy;
        long milliseconds;
    } cases[] = {
        {1000, 0, 500, 0, EventPolicy::kPeriodic, 1000}, {100, 0, 500, 0, EventPolicy::kPeriodic, 500},
        {0, 50, 10, 200, EventPolicy::kTriggered, 200},  {0, 0, 10, 0, EventPolicy::kTriggered, 0},
        {2000, 100, 10, 0, EventPolicy::kPeriodic, 2000}, {-5, 300, 10, 40, EventPolicy::kTriggered, 40},
        {0, 300, 10, 40, EventPolicy::kTriggered, 300},
    };
    for (const auto& c : cases) {
        const auto [policy, milliseconds] =
            SubscribeState::Pace(c.interval, c.update_limit, c.min_interval, c.min_update_limit);
        EXPECT_EQ(policy, c.policy) << c.interval << " " << c.update_limit;
        EXPECT_EQ(milliseconds, c.milliseconds) << c.interval << " " << c.update_limit;
    }
}

} // namespace
} // namespace ara::rest::event
