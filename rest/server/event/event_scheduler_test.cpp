// The one-slot priority scheduler and the pacing of subscriptions.

#include "event/event_action.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/server_reply.h"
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

// What one run of the GET handling gives every subscriber of a notification.
TEST(EventNotificationTest, the_handlers_answer_becomes_the_message)
{
    using Handler = SharedNotification::Handler;
    const auto object = [](const char* name) {
        auto value = MakePointer<ogm::Object>(GetDefaultAllocator());
        value->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), name, MakePointer<ogm::Int>(GetDefaultAllocator(), 1)));
        return value;
    };
    const struct {
        const char* name;
        Handler handler;
        std::string text;
        bool hash;
    } cases[] = {
        {"nothing", [](const ServerRequest&, ServerReply&) {}, R"({"data":"","event":"/a","type":"data"})", true},
        {"404 with a text",
         [](const ServerRequest&, ServerReply& reply) {
             reply.GetHeader().SetStatus(404);
             reply.Send(std::string("gone"));
         },
         R"({"code":404,"data":"gone","event":"/a","type":"error"})", false},
        {"raw text",
         [](const ServerRequest&, ServerReply& reply) {
             reply.SetRawMessage(true);
             reply.Send(std::string("as it stands"));
         },
         "as it stands", true},
        {"an object and an array",
         [&](const ServerRequest&, ServerReply& reply) {
             reply.Send(object("o"));
             reply.Send(MakePointer<ogm::Array>(GetDefaultAllocator(), MakePointer<ogm::Int>(GetDefaultAllocator(), 2)));
         },
         R"({"data":{"o":1},"event":"/a","type":"data"})", true},
        {"an array",
         [](const ServerRequest&, ServerReply& reply) {
             reply.Send(MakePointer<ogm::Array>(GetDefaultAllocator(), MakePointer<ogm::Int>(GetDefaultAllocator(), 2)));
         },
         R"({"data":[2],"event":"/a","type":"data"})", true},
        {"a text", [](const ServerRequest&, ServerReply& reply) { reply.Send(std::string("{}")); },
         R"({"data":"{}","event":"/a","type":"data"})", true},
    };
    const auto& json = *serialize::SerializerRegistry::Instance().Get("application/json");
    for (const auto& c : cases) {
        SharedNotification shared;
        const auto [text, hash] = shared.Get(c.handler, description().GetUri(), json);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(*text, c.text) << c.name;
        EXPECT_EQ(hash.has_value(), c.hash) << c.name;
        // Every further subscriber gets the same text, made once.
        EXPECT_EQ(shared.Get(c.handler, description().GetUri(), json).first, text) << c.name;
    }
}

} // namespace
} // namespace ara::rest::event
