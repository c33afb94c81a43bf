// The one-slot priority scheduler and the pacing of subscriptions, and the
// pass over one channel's subscriptions on a real websocket.

#include "event/event_action.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/server_reply.h"
#include "event/event_channel.h"
#include "event/event_object.h"
#include "event/subscription_states.h"
#include "http/test/test_server.h"
#include "nx/testing/child_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

#ifndef NX_WS_PEER
#error "NX_WS_PEER: the path of the websocket peer script is a build setting"
#endif

namespace ara::rest::event {
namespace {

using namespace std::chrono_literals;

const EventDescription& description()
{
    static const EventDescription value(Uri::Builder("/a", GetDefaultAllocator()).ToUri(), 0us,
                                        EventPolicy::kTriggered);
    return value;
}

enum Kind { kNone, kNotify, kError, kCancel, kClose };

std::unique_ptr<EventAction> make(Kind kind)
{
    // Of an event on no channel: these actions are scheduled, never run.
    static EventObject event(description(), {}, Pointer<ogm::Object>(), {}, {});
    switch (kind) {
    case kNotify:
        return std::make_unique<NotifyAction>(event, std::string("data"));
    case kError:
        return std::make_unique<ErrorAction>(description());
    case kCancel:
        return std::make_unique<CancelAction>(description());
    default:
        return std::make_unique<CloseAction>(description());
    }
}

// Pending x new: a new action takes the place only with a higher priority
// (notify < error = cancel < close); a dropped one's future is ready at once
// and the pending one's stays waiting.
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
        {kClose, kError, false},  {kNotify, kError, true},  {kNotify, kClose, true},
        {kError, kNotify, false}, {kClose, kNotify, false},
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

// The server's channel, with a hook that a test may set before it runs a
// pass: it is called on the sending thread before each message goes out.
class HookedChannel : public EventChannel {
public:
    using EventChannel::EventChannel;
    using EventChannel::Send;
    bool Send(const EventMessage& message) override
    {
        if (before_send) {
            before_send();
        }
        return EventChannel::Send(message);
    }
    std::function<void()> before_send;
};

// One event channel made, as the server makes it, from the upgrade of a
// python3 websockets client; the test runs the passes over its
// subscriptions that the registry's thread and the event objects run.
class EventPassTest : public ::testing::Test {
protected:
    using Handler = EventObject::RequestHandler;

    void SetUp() override
    {
        if (!nx::testing::exists("/usr/bin/python3")) {
            NX_SKIP_MISSING("python3 is not installed at /usr/bin/python3");
        }
        m_server.handler().SetWebsocketHandler([this](impl::RequestHandler::WebsocketSession session) {
            auto channel = std::make_shared<HookedChannel>(
                "application/json", session.remote_address, session.server_id,
                [this](std::error_code code) {
                    std::lock_guard guard(m_lock);
                    m_errors.push_back(code.value());
                },
                session.websocket, session.remote_port);
            std::lock_guard guard(m_lock);
            m_channel = std::move(channel);
        });
        m_peer = std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{"/usr/bin/python3", NX_WS_PEER, std::to_string(m_server.port())});
        ASSERT_TRUE(m_peer->wait_for_output("ready\n", 20s)) << m_peer->output() << m_peer->errors();
        ASSERT_TRUE(nx::testing::eventually(
            [&] {
                std::lock_guard guard(m_lock);
                return m_channel != nullptr;
            },
            20s));
    }

    void TearDown() override
    {
        if (m_peer) {
            // The peer ends at the end of its input; closing it never
            // writes to a peer that has gone.
            m_peer->close_stdin();
            m_peer->wait_for_exit(20s);
        }
    }

    // A live subscription of `uri`, listed by the channel.
    std::shared_ptr<EventObject> subscribe(const std::string& uri, Handler handler = {},
                                           EventPolicy policy = EventPolicy::kTriggered,
                                           std::chrono::microseconds duration = 0us)
    {
        auto event = std::make_shared<EventObject>(
            EventDescription(Uri::Builder(uri, GetDefaultAllocator()).ToUri(), duration, policy),
            m_channel, Pointer<ogm::Object>(), std::move(handler), EventObject::ErrorHandler());
        event->SetSubscriptionState(SubscriptionState::kSubscribed);
        EXPECT_TRUE(m_channel->Add(event));
        return event;
    }

    // A notification left for the next pass, as a paced one is.
    static std::future<void> pending(EventObject& event, const std::string& data)
    {
        return event.GetScheduler().Schedule(std::make_unique<NotifyAction>(event, data), false, false);
    }

    std::vector<int> errors()
    {
        std::lock_guard guard(m_lock);
        return m_errors;
    }

    test::Test_server m_server{test::test_configuration(), [](const ServerRequest&, ServerReply&) {}};
    std::mutex m_lock;
    // What the channel reported to its owner.
    std::vector<int> m_errors;
    // After the server: the channel goes first, while the websocket's I/O runs.
    std::shared_ptr<HookedChannel> m_channel;
    std::unique_ptr<nx::testing::Child_process> m_peer;
};

// The actions of ended subscriptions send nothing: an error for a Uri the
// channel no longer means is done, a notification is dropped. A pass that
// did not fail drops the ended subscriptions, also with nothing due.
TEST_F(EventPassTest, actions_of_ended_subscriptions_send_nothing_and_a_good_pass_cleans_up)
{
    EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true)) << "no subscriptions";

    auto ended = subscribe("/ended");
    auto unsent = subscribe("/unsent");
    auto live = subscribe("/live");
    std::future<void> error =
        ended->GetScheduler().Schedule(std::make_unique<ErrorAction>(ended->GetDescription()), false, false);
    std::future<void> notification = pending(*unsent, "never");
    // Ended (the client unsubscribed), but listed until the pass cleans up.
    ended->SetSubscriptionState(SubscriptionState::kCanceled);
    unsent->SetSubscriptionState(SubscriptionState::kCanceled);
    ASSERT_EQ(m_channel->GetSubscriptions().size(), 3U);
    EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true));
    ASSERT_EQ(error.wait_for(0s), std::future_status::ready);
    EXPECT_NO_THROW(error.get());
    // Not sent, and never will be: its waiter is told so.
    EXPECT_THROW(notification.get(), std::future_error);
    EXPECT_EQ(m_channel->GetAndResetMessageCount(), 0U);
    ASSERT_EQ(m_channel->GetSubscriptions().size(), 1U);
    EXPECT_EQ(m_channel->GetSubscriptions()[0], live);

    // Nothing was due; the ended one goes all the same.
    auto canceled = subscribe("/canceled");
    canceled->SetSubscriptionState(SubscriptionState::kCanceled);
    EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true));
    EXPECT_EQ(m_channel->GetSubscriptions().size(), 1U);

    // The client's first message is the one sent now.
    m_peer->write("recv 1\n");
    std::future<void> after = pending(*live, "after");
    EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true));
    EXPECT_EQ(after.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(m_peer->wait_for_output("{\"data\":\"after\",\"event\":\"/live\",\"type\":\"data\"}\n", 20s))
        << m_peer->output();
    EXPECT_EQ(m_peer->output(), "ready\n{\"data\":\"after\",\"event\":\"/live\",\"type\":\"data\"}\n");
}

// The client goes away while the first of three due notifications is made:
// its send fails, the pass stops there, the other two wait and the ended
// subscription stays listed (no clean-up after a failed pass).
TEST_F(EventPassTest, a_websocket_that_closes_during_a_pass_stops_it)
{
    EventChannel& channel = *m_channel;
    nx::testing::Child_process& peer = *m_peer;
    const Handler closing = [&](const ServerRequest&, ServerReply& reply) {
        peer.close_stdin();
        EXPECT_TRUE(nx::testing::eventually([&] { return channel.GetState() == 0; }, 20s));
        reply.Send(std::string("one"));
    };
    auto first = subscribe("/first", closing);
    auto second = subscribe("/second");
    auto third = subscribe("/third");
    auto ended = subscribe("/ended");
    ended->SetSubscriptionState(SubscriptionState::kCanceled);
    std::future<void> made =
        first->GetScheduler().Schedule(std::make_unique<NotifyAction>(*first, closing), false, false);
    std::vector<std::future<void>> waiting;
    waiting.push_back(pending(*second, "two"));
    waiting.push_back(pending(*third, "three"));

    EXPECT_FALSE(EventScheduler::ExecuteScheduled(channel, true));
    EXPECT_EQ(made.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(first->GetScheduler().HasAction());
    for (auto* event : {second.get(), third.get()}) {
        EXPECT_TRUE(event->GetScheduler().HasAction()) << event->GetDescription().GetUri().ToString(false);
    }
    for (auto& future : waiting) {
        EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
    }
    EXPECT_EQ(channel.GetSubscriptions().size(), 4U) << "cleaned after a failed pass";
    EXPECT_TRUE(peer.wait_for_exit(20s));
    EXPECT_EQ(peer.output(), "ready\n") << "nothing reached the client";
}

// A handler that fails with a std::exception fails its notification only:
// the future reports it and the pass goes on. Anything else leaves the pass
// (the registry's loop answers it), and the action is gone.
TEST_F(EventPassTest, a_failing_handler_fails_its_notification_and_a_foreign_exception_leaves_the_pass)
{
    const Handler failing = [](const ServerRequest&, ServerReply&) { throw std::runtime_error("no data"); };
    auto broken = subscribe("/broken", failing);
    auto next = subscribe("/next");
    std::future<void> failed =
        broken->GetScheduler().Schedule(std::make_unique<NotifyAction>(*broken, failing), false, false);
    std::future<void> after = pending(*next, "next");
    m_peer->write("recv 1\n");
    EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true));
    EXPECT_THROW(failed.get(), std::runtime_error);
    EXPECT_EQ(after.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(m_peer->wait_for_output("{\"data\":\"next\",\"event\":\"/next\",\"type\":\"data\"}\n", 20s))
        << m_peer->output();

    const Handler foreign = [](const ServerRequest&, ServerReply&) { throw 7; };
    std::future<void> lost =
        broken->GetScheduler().Schedule(std::make_unique<NotifyAction>(*broken, foreign), false, false);
    EXPECT_THROW(EventScheduler::ExecuteScheduled(*m_channel, true), int);
    EXPECT_THROW(lost.get(), std::future_error);
    EXPECT_FALSE(broken->GetScheduler().HasAction());
    EXPECT_EQ(m_peer->output(), "ready\n{\"data\":\"next\",\"event\":\"/next\",\"type\":\"data\"}\n");
}

// A periodic notification that runs the handler carries the state of each
// period: data notified meanwhile does not take its place, or the
// subscriber would get that data (or, once an object was given away, empty
// data) every period from then on. Data notified before it (from the
// subscription observer) gives way to it.
TEST_F(EventPassTest, a_periodic_notification_keeps_its_place_against_notified_data)
{
    int state = 0;
    const Handler counting = [&](const ServerRequest&, ServerReply& reply) { reply.Send(std::to_string(++state)); };
    auto periodic = subscribe("/periodic", counting, EventPolicy::kPeriodic);
    EXPECT_EQ(periodic->Notify(std::string("early")).wait_for(0s), std::future_status::timeout);
    // As the subscription starts it.
    std::future<void> started = periodic->Notify();
    auto object = MakePointer<ogm::Object>(GetDefaultAllocator());
    object->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "k", MakePointer<ogm::Int>(GetDefaultAllocator(), 1)));
    EXPECT_EQ(periodic->Notify(std::move(object)).wait_for(0s), std::future_status::ready) << "dropped";
    EXPECT_EQ(periodic->Notify(std::string("text")).wait_for(0s), std::future_status::ready) << "dropped";

    m_peer->write("recv 2\n");
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true)) << pass;
    }
    EXPECT_EQ(started.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(periodic->GetScheduler().HasAction()) << "it runs again next period";
    const std::string second = "{\"data\":\"2\",\"event\":\"/periodic\",\"type\":\"data\"}\n";
    EXPECT_TRUE(m_peer->wait_for_output(second, 20s)) << m_peer->output();
    EXPECT_EQ(m_peer->output(), "ready\n{\"data\":\"1\",\"event\":\"/periodic\",\"type\":\"data\"}\n" + second);
}

// A periodic event whose notification an error displaced, then given data:
// every period carries that data, an object as well as a text, never the
// empty data of an object already given away.
TEST_F(EventPassTest, a_periodic_event_given_data_after_an_error_sends_that_data_every_period)
{
    const auto object = [] {
        auto value = MakePointer<ogm::Object>(GetDefaultAllocator());
        value->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "k", MakePointer<ogm::Int>(GetDefaultAllocator(), 1)));
        return value;
    };
    const struct {
        const char* uri;
        bool with_object;
        const char* data;
    } cases[] = {{"/object", true, R"({"k":1})"}, {"/text", false, R"("t")"}};
    for (const auto& c : cases) {
        int state = 0;
        auto periodic = subscribe(c.uri, [&](const ServerRequest&, ServerReply& reply) { reply.Send(std::to_string(++state)); },
                                  EventPolicy::kPeriodic);
        periodic->SetPhase(EventPhase::kActive);
        std::future<void> started = periodic->Notify();
        m_peer->write("recv 4\n");
        periodic->SendError(503, "busy");
        EXPECT_THROW(started.get(), std::future_error) << c.uri;
        std::future<void> given = c.with_object ? periodic->Notify(object()) : periodic->Notify(std::string("t"));
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true)) << c.uri << " " << pass;
        }
        EXPECT_EQ(given.wait_for(0s), std::future_status::ready) << c.uri;
        const std::string uri = c.uri;
        const std::string data = "{\"data\":" + std::string(c.data) + ",\"event\":\"" + uri + "\",\"type\":\"data\"}\n";
        const std::string expected =
            "{\"code\":503,\"data\":\"busy\",\"event\":\"" + uri + "\",\"type\":\"error\"}\n" + data + data + data;
        EXPECT_TRUE(m_peer->wait_for_output(expected, 20s)) << m_peer->output();
        EXPECT_EQ(state, 0) << "the handler is not asked once data is given";
        periodic->SetSubscriptionState(SubscriptionState::kInvalid);
        EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true));
    }
    EXPECT_EQ(m_peer->output().find(R"("data":"")"), std::string::npos) << m_peer->output();
}

// A pending action of an event listed before another: the check whether it
// is due holds up, once armed, the pass of the thread that armed it, until
// released. It is never due itself.
class HeldCheck : public EventAction {
public:
    HeldCheck() : EventAction(description(), "HELD_CHECK") {}
    bool Trigger(EventChannel&) override { return true; }
    std::uint8_t GetPriority() const override { return 1; }
    std::chrono::microseconds GetDuration() const override
    {
        std::unique_lock guard(m_lock);
        if (m_armed == std::this_thread::get_id()) {
            m_armed = {};
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait_for(guard, 20s, [&] { return m_released; });
        }
        return std::chrono::microseconds::max();
    }
    void Arm()
    {
        std::lock_guard guard(m_lock);
        m_armed = std::this_thread::get_id();
    }
    bool WaitEntered()
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, 20s, [&] { return m_entered; });
    }
    void Release()
    {
        std::lock_guard guard(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    mutable std::thread::id m_armed;
    mutable bool m_entered = false;
    bool m_released = false;
};

// Two threads notify one triggered event without update limit. The second
// notification is scheduled while the first is being sent; the second
// thread's pass begins before that send ends and reaches the event after
// it. The event is due all the same, and its notification goes out on that
// thread: the registry's passes leave such events to their notifier.
TEST_F(EventPassTest, a_notification_scheduled_during_another_threads_send_goes_out_when_that_send_ends_first)
{
    auto held = subscribe("/held");
    auto check_owner = std::make_unique<HeldCheck>();
    HeldCheck& check = *check_owner;
    held->GetScheduler().Schedule(std::move(check_owner), false, false);

    std::mutex lock;
    std::condition_variable changed;
    bool sending = false;
    bool send_on = false;
    const Handler slow = [&](const ServerRequest&, ServerReply& reply) {
        std::unique_lock guard(lock);
        sending = true;
        changed.notify_all();
        changed.wait_for(guard, 20s, [&] { return send_on; });
        reply.Send(std::string("first"));
    };
    auto event = subscribe("/event", slow);
    m_peer->write("recv 2\n");

    std::future<void> first;
    std::future<void> latest;
    std::thread sender([&] { first = event->Notify(); });
    std::thread notifier;
    const auto release_all = [&] {
        {
            std::lock_guard guard(lock);
            send_on = true;
            changed.notify_all();
        }
        check.Release();
    };
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, 20s, [&] { return sending; }));
    }
    notifier = std::thread([&] {
        check.Arm();
        latest = event->Notify(std::string("latest"));
    });
    EXPECT_TRUE(check.WaitEntered()) << "the second pass never checked the held event";
    {
        std::lock_guard guard(lock);
        send_on = true;
        changed.notify_all();
    }
    sender.join();
    release_all();
    notifier.join();

    ASSERT_TRUE(first.valid() && latest.valid());
    EXPECT_EQ(first.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(latest.wait_for(0s), std::future_status::ready) << "left for a pass that never runs it";
    EXPECT_FALSE(event->GetScheduler().HasAction());
    const std::string sent = "{\"data\":\"first\",\"event\":\"/event\",\"type\":\"data\"}\n"
                             "{\"data\":\"latest\",\"event\":\"/event\",\"type\":\"data\"}\n";
    EXPECT_TRUE(m_peer->wait_for_output(sent, 20s)) << m_peer->output();
}

// A second operation on one triggered event without update limit while
// the first notification's handler has read the state and not yet sent it:
// the second goes out after the first, so the subscriber ends with what
// came last (the state changed since, or the error), never with the older
// data; and each caller's future is ready once the first send has ended.
TEST_F(EventPassTest, what_is_notified_during_a_send_reaches_the_subscriber_after_it)
{
    const struct {
        const char* uri;
        bool error;
        const char* second;
    } cases[] = {
        {"/changed", false, "{\"data\":\"2\",\"event\":\"/changed\",\"type\":\"data\"}\n"},
        {"/failed", true, "{\"code\":503,\"data\":\"busy\",\"event\":\"/failed\",\"type\":\"error\"}\n"},
    };
    for (const auto& c : cases) {
        std::mutex lock;
        std::condition_variable changed;
        int state = 1;
        int runs = 0;
        bool reading = false;
        bool send_on = false;
        const Handler held_first = [&](const ServerRequest&, ServerReply& reply) {
            std::unique_lock guard(lock);
            const int value = state;
            if (++runs == 1) {
                reading = true;
                changed.notify_all();
                changed.wait_for(guard, 20s, [&] { return send_on; });
            }
            reply.Send(std::to_string(value));
        };
        const auto release = [&] {
            std::lock_guard guard(lock);
            send_on = true;
            changed.notify_all();
        };
        auto event = subscribe(c.uri, held_first);
        event->SetPhase(EventPhase::kActive);
        m_peer->write("recv 2\n");

        std::future<void> first;
        std::thread sender([&] { first = event->Notify(); });
        {
            std::unique_lock guard(lock);
            EXPECT_TRUE(changed.wait_for(guard, 20s, [&] { return reading; })) << c.uri;
            state = 2;
        }
        std::future<void> second;
        if (c.error) {
            event->SendError(503, "busy");
        } else {
            second = event->Notify();
        }
        release();
        sender.join();

        EXPECT_EQ(first.wait_for(0s), std::future_status::ready) << c.uri;
        if (second.valid()) {
            EXPECT_EQ(second.wait_for(0s), std::future_status::ready) << c.uri;
        }
        const std::string uri = c.uri;
        const std::string sent = "{\"data\":\"1\",\"event\":\"" + uri + "\",\"type\":\"data\"}\n" + c.second;
        EXPECT_TRUE(m_peer->wait_for_output(sent, 20s)) << m_peer->output();
        event->SetSubscriptionState(SubscriptionState::kInvalid);
        EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true));
    }
}

// A one-shot action (an error, a cancel) held in its send; its runs are
// counted where the test reads them after the action has gone.
struct HeldRuns {
    std::mutex lock;
    std::condition_variable changed;
    int runs = 0;
    bool released = false;

    bool WaitRunning()
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 20s, [&] { return runs > 0; });
    }
    void Release()
    {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
    int Runs()
    {
        std::lock_guard guard(lock);
        return runs;
    }
};

class HeldOnce : public EventAction {
public:
    explicit HeldOnce(HeldRuns& runs) : EventAction(description(), "HELD_ONCE"), m_runs(runs) {}
    bool Trigger(EventChannel&) override
    {
        std::unique_lock guard(m_runs.lock);
        ++m_runs.runs;
        m_runs.changed.notify_all();
        m_runs.changed.wait_for(guard, 20s, [&] { return m_runs.released; });
        return true;
    }
    std::uint8_t GetPriority() const override { return 1; }

private:
    HeldRuns& m_runs;
};

// A periodic notification scheduled while a one-shot action of its event
// is being sent: the one-shot action runs once and goes, the periodic one
// stays and runs at the next pass. A one-shot action kept as periodic would
// be sent again every period in the notification's place.
TEST_F(EventPassTest, a_periodic_notification_scheduled_during_a_one_shot_send_takes_its_place)
{
    int state = 0;
    const Handler counting = [&](const ServerRequest&, ServerReply& reply) { reply.Send(std::to_string(++state)); };
    auto periodic = subscribe("/periodic", counting, EventPolicy::kPeriodic);
    HeldRuns once;
    periodic->GetScheduler().Schedule(std::make_unique<HeldOnce>(once), false, false);
    std::thread pass([&] { EventScheduler::ExecuteScheduled(*m_channel, true); });
    ASSERT_TRUE(once.WaitRunning());
    std::future<void> notified = periodic->Notify();
    once.Release();
    pass.join();

    m_peer->write("recv 1\n");
    EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true));
    EXPECT_EQ(once.Runs(), 1);
    ASSERT_EQ(notified.wait_for(0s), std::future_status::ready);
    EXPECT_NO_THROW(notified.get());
    const std::string data = "{\"data\":\"1\",\"event\":\"/periodic\",\"type\":\"data\"}\n";
    EXPECT_TRUE(m_peer->wait_for_output(data, 20s)) << m_peer->output();
    EXPECT_TRUE(periodic->GetScheduler().HasAction()) << "it runs again next period";
}

// The application cancels a subscription while another thread's pass over
// the channel has taken what was due and not yet cleaned up: the
// unsubscribe message still goes out, at the next pass, and the
// subscription leaves the list after it.
TEST_F(EventPassTest, a_cancel_during_a_pass_is_sent_before_the_subscription_goes)
{
    auto held = subscribe("/held");
    HeldRuns runs;
    held->GetScheduler().Schedule(std::make_unique<HeldOnce>(runs), false, false);
    auto canceled = subscribe("/canceled");
    canceled->SetPhase(EventPhase::kActive);
    std::thread pass([&] { EventScheduler::ExecuteScheduled(*m_channel, true); });
    ASSERT_TRUE(runs.WaitRunning());
    canceled->SetSubscriptionState(SubscriptionState::kCanceled);
    runs.Release();
    pass.join();

    m_peer->write("recv 1\n");
    EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true));
    EXPECT_TRUE(m_peer->wait_for_output("{\"event\":\"/canceled\",\"type\":\"unsubscribe\"}\n", 20s))
        << m_peer->output();
    ASSERT_EQ(m_channel->GetSubscriptions().size(), 1U);
    EXPECT_EQ(m_channel->GetSubscriptions()[0], held);
}

// Once the channel has let a subscription go (cleaned up after it ended,
// or cleared as its websocket closed), nothing runs its scheduler again: a
// notification waiting there for its update limit, and one asked for
// afterwards, are told that they will not be sent, instead of leaving their
// callers waiting for as long as the application holds the event.
TEST_F(EventPassTest, notifications_of_a_subscription_the_channel_let_go_leave_no_caller_waiting)
{
    for (const bool closed : {false, true}) {
        const std::string uri = closed ? "/closed" : "/ended";
        auto event = subscribe(uri, {}, EventPolicy::kTriggered, 10s);
        m_peer->write("recv 1\n");
        std::future<void> first = event->Notify(std::string("first"));
        EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true)) << uri;
        EXPECT_EQ(first.wait_for(0s), std::future_status::ready) << uri;
        EXPECT_TRUE(m_peer->wait_for_output("{\"data\":\"first\",\"event\":\"" + uri + "\",\"type\":\"data\"}\n", 20s))
            << m_peer->output();
        std::future<void> waiting = event->Notify(std::string("second"));
        EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << uri << ": waits for its update limit";

        if (closed) {
            m_channel->Clear();
        } else {
            event->SetSubscriptionState(SubscriptionState::kCanceled);
            EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true)) << uri;
        }
        EXPECT_TRUE(m_channel->GetSubscriptions().empty()) << uri;
        ASSERT_EQ(waiting.wait_for(0s), std::future_status::ready) << uri;
        EXPECT_THROW(waiting.get(), std::future_error) << uri;
        std::future<void> later = event->Notify(std::string("later"));
        ASSERT_EQ(later.wait_for(0s), std::future_status::ready) << uri;
        EXPECT_THROW(later.get(), std::future_error) << uri;
        EXPECT_FALSE(event->GetScheduler().HasAction()) << uri;
    }
}

// An error outranks a notification waiting for its turn: the error goes
// out at once, the notification's waiter learns that it will not be sent,
// and no data follows.
TEST_F(EventPassTest, an_error_takes_the_place_of_a_pending_notification)
{
    auto event = subscribe("/paced");
    event->SetPhase(EventPhase::kActive);
    std::future<void> data = pending(*event, "data");
    m_peer->write("recv 1\n");
    event->SendError(404, "gone");
    EXPECT_THROW(data.get(), std::future_error);
    const std::string error = "{\"code\":404,\"data\":\"gone\",\"event\":\"/paced\",\"type\":\"error\"}\n";
    EXPECT_TRUE(m_peer->wait_for_output(error, 20s)) << m_peer->output();
    EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true));
    EXPECT_FALSE(event->GetScheduler().HasAction());
    EXPECT_EQ(m_channel->GetAndResetMessageCount(), 1U);
    EXPECT_EQ(m_peer->output(), "ready\n" + error);
}

// Data notified for a periodic event while the event's last notification
// is being sent. Data given with that notification is the older: the newer
// takes its place, goes out next period and its caller learns it was sent.
// A notification that asks the handler every period keeps its place, as
// it does against a pending one, and the data offered meanwhile is answered
// as dropped (the handler has the state).
TEST_F(EventPassTest, data_notified_during_a_periodic_send)
{
    const struct {
        const char* uri;
        bool asks_handler;
        const char* second;
    } cases[] = {
        {"/given", false, "newer"},
        {"/asking", true, "2"},
    };
    for (const auto& c : cases) {
        int state = 0;
        const Handler counting = [&](const ServerRequest&, ServerReply& reply) { reply.Send(std::to_string(++state)); };
        auto event = subscribe(c.uri, c.asks_handler ? counting : Handler(), EventPolicy::kPeriodic);
        std::future<void> started = c.asks_handler ? event->Notify() : event->Notify(std::string("older"));
        m_peer->write("recv 2\n");
        std::future<void> newer;
        {
            std::atomic<int> sends{0};
            nx::testing::Gate gate;
            m_channel->before_send = [&] {
                if (++sends == 1) {
                    gate.pass();
                }
            };
            std::jthread pass([&] { EventScheduler::ExecuteScheduled(*m_channel, true); });
            ASSERT_TRUE(gate.wait_held()) << c.uri;
            newer = event->Notify(std::string("newer"));
            gate.open();
        }
        m_channel->before_send = nullptr;
        EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true)) << c.uri;
        EXPECT_EQ(started.wait_for(0s), std::future_status::ready) << c.uri;
        ASSERT_EQ(newer.wait_for(0s), std::future_status::ready) << c.uri;
        EXPECT_NO_THROW(newer.get()) << c.uri;
        const std::string uri = c.uri;
        const std::string first = c.asks_handler ? "1" : "older";
        const std::string sent = "{\"data\":\"" + first + "\",\"event\":\"" + uri + "\",\"type\":\"data\"}\n" +
                                 "{\"data\":\"" + c.second + "\",\"event\":\"" + uri + "\",\"type\":\"data\"}\n";
        EXPECT_TRUE(m_peer->wait_for_output(sent, 20s)) << m_peer->output();
        EXPECT_TRUE(event->GetScheduler().HasAction()) << c.uri << ": it runs again next period";
        event->SetSubscriptionState(SubscriptionState::kInvalid);
        EXPECT_TRUE(EventScheduler::ExecuteScheduled(*m_channel, true));
    }
}

// A text the websocket cannot take (over its message limit, also once
// compressed) fails the send: the owner hears of it as a websocket
// connection error (1004), the channel closes and its client sees the close.
TEST_F(EventPassTest, a_text_the_websocket_refuses_reports_1004_and_closes)
{
    std::mt19937 random(7);
    std::string noise(4 * 1024 * 1024, ' ');
    for (char& c : noise) {
        c = static_cast<char>(' ' + random() % 95);
    }
    m_peer->write("recv 1\n");
    EXPECT_FALSE(m_channel->Send(noise));
    EXPECT_EQ(errors(), std::vector<int>{1004});
    EXPECT_EQ(m_channel->GetState(), 0);
    EXPECT_TRUE(m_peer->wait_for_output("closed\n", 20s)) << m_peer->output();
    EXPECT_FALSE(m_channel->Send(std::string("after"))) << "closed: refused without a report";
    EXPECT_EQ(errors().size(), 1U);
}

} // namespace
} // namespace ara::rest::event
