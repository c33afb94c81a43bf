// The subscription engine where its threads meet: a change, an unsubscribe
// or a closed connection while the updater's worker is inside a load; the
// updater's stop while the worker is busy; subscriptions coming and going
// while the surveillance ticks; announcements of the event filter on several
// threads while delegates come and go; additions on many threads against
// the service's limit.

#include "join_or_end.h"
#include "log_capture_channel.h"
#include "nx/testing/gate.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "subscription_fixture.h"
#include "test_rounds.h"

#include "sfw/service/SubscriptionHandling/OnChangeSubscriptionObject.h"
#include "sfw/service/SubscriptionHandling/SubscriptionEventFilter.h"
#include "sfw/service/SubscriptionHandling/SubscriptionSurveillance.h"
#include "sfw/service/SubscriptionHandling/SubscriptionUpdater.h"

#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace sfw_subscr_test {
namespace {

using sfw_service_test::joinOrEnd;
using Wexa::Command::HttpRequest;
using Wexa::Command::UrlPath;
using Wexa::Service::SubscriptionObject;

// A data source whose answer is the current value; armed, the next load
// reads the value, then waits at the gate before it answers.
class HeldSource {
public:
    explicit HeldSource(TestTrigger& trigger)
    {
        trigger.setFetch([this](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
            const int seen = value.load();
            if (armed.exchange(false)) {
                gate.pass();
            } else if (armedAgain.exchange(false)) {
                again.pass();
            }
            response.setData(element(request.getUrlPath().getElement(), seen));
            ++answered;
            return true;
        });
    }

    std::atomic<int> value{1};
    std::atomic<bool> armed{false};
    std::atomic<int> answered{0};
    nx::testing::Gate gate;
    // Armed, the next load not held by `gate` waits here.
    std::atomic<bool> armedAgain{false};
    nx::testing::Gate again;
};

// Lets the held loads go on every way out of a test: declared after what
// joins the held thread, it opens the gates before that join waits.
struct OpenOnExit {
    HeldSource& source;
    ~OpenOnExit()
    {
        source.gate.open();
        source.again.open();
    }
};

// A manager whose data source's loads can be held, with one connected client.
struct HeldEngine {
    HeldEngine()
    {
        trigger.initialise(manager);
        client = hub.connect();
    }
    ~HeldEngine()
    {
        // The disconnection waits for the changes under way.
        source.gate.open();
        source.again.open();
        trigger.deinitialise();
    }
    bool change() { return trigger.changedElement(HttpRequest::POST, "svc", "res", hexId("e1"), nullptr); }

    WsHub hub;
    TestTrigger trigger;
    HeldSource source{trigger};
    SubscriptionManager manager;
    OpenOnExit openOnExit{source};
    std::unique_ptr<WsClient> client;
};

// The test's own threads, joined on every way out once the loads are let go.
struct JoinOnExit {
    HeldSource& source;
    std::vector<std::thread*> threads;
    ~JoinOnExit()
    {
        source.gate.open();
        source.again.open();
        for (std::thread* thread : threads) {
            if (thread->joinable()) {
                thread->join();
            }
        }
    }
};

int valueOf(const Poco::JSON::Object::Ptr& frame)
{
    return frame->getObject("data")->getValue<int>("value");
}

// While the worker holds a load of the state before a change (value 2),
// the other side acts; what the client gets afterwards is the row's.
TEST(SubscriptionThreads, WhatMeetsTheWorkersHeldLoad)
{
    enum class Other { change, unsubscribe, close };
    const struct {
        const char* name;
        Other other;
    } rows[] = {
        // The change is sent at once; the held, older state is never sent after it.
        {"a later change", Other::change},
        // Nothing is written once the client was told the subscription is gone.
        {"an unsubscribe", Other::unsubscribe},
        {"the connection closing", Other::close},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HeldEngine engine;
        TestTrigger& trigger = engine.trigger;
        HeldSource& source = engine.source;
        SubscriptionManager& manager = engine.manager;
        auto& client = engine.client;
        const std::string event = "/svc/res/" + hexId("e1");
        const int limitMs = 300;
        auto subscription = subscribe(manager, client->proxy(),
                                      subscribeJson(event, ",\"updatelimit\":" + std::to_string(limitMs)), trigger);
        ASSERT_FALSE(subscription->isCanceled());
        ASSERT_TRUE(client->nextObject());  // ok
        auto initial = client->nextObject();
        ASSERT_TRUE(initial);
        EXPECT_EQ(1, valueOf(initial));

        // Within the limit: the change waits for the worker, which loads once the limit has passed.
        source.value = 2;
        source.armed = true;
        engine.change();
        ASSERT_TRUE(source.gate.wait_held());
        const int answeredBefore = source.answered.load();

        switch (row.other) {
        case Other::change: {
            source.value = 3;
            engine.change();
            auto frame = client->nextObject();
            ASSERT_TRUE(frame);
            EXPECT_EQ(3, valueOf(frame));
            break;
        }
        case Other::unsubscribe:
            EXPECT_EQ(1, manager.removeSubscription(client->proxy(),
                                                     WebSocketRequestObject("{\"type\":\"unsubscribe\",\"event\":\"" +
                                                                            event + "\"}")));
            break;
        case Other::close:
            EXPECT_EQ(1, manager.removeAllSubscriptions(client->proxy()));
            break;
        }
        source.gate.open();
        ASSERT_TRUE(nx::testing::eventually([&] { return source.answered.load() > answeredBefore; }));
        // Past the limit again: a held notification would be on its way by now.
        while (auto frame = client->nextObject(std::chrono::milliseconds(3 * limitMs))) {
            ASSERT_EQ(Other::change, row.other) << "written after its removal";
            EXPECT_EQ(3, valueOf(frame)) << "an older state after the newer one";
        }
        EXPECT_EQ(row.other == Other::change ? 1u : 0u, manager.getSubscriptionCount());
    }
}

// A change reported while the initial update's load is held, after it read
// the state before the change: the client gets the changed state after the
// initial one, of either kind.
TEST(SubscriptionThreads, AChangeDuringTheHeldInitialLoadReachesTheClient)
{
    const struct {
        const char* name;
        const char* extra;
    } rows[] = {{"on-change", ",\"updatelimit\":0"}, {"periodic", ",\"interval\":50"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HeldEngine engine;
        TestTrigger& trigger = engine.trigger;
        HeldSource& source = engine.source;
        SubscriptionManager& manager = engine.manager;
        auto& client = engine.client;
        source.armed = true;
        std::thread first(
            [&] { subscribe(manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1"), row.extra), trigger); });
        JoinOnExit join{source, {&first}};
        ASSERT_TRUE(source.gate.wait_held());
        ASSERT_TRUE(client->nextObject());  // ok
        source.value = 2;
        engine.change();
        source.gate.open();
        auto initial = client->nextObject();
        ASSERT_TRUE(initial);
        EXPECT_EQ(1, valueOf(initial));
        bool changed = false;
        for (int frames = 0; frames < 40 && !changed; ++frames) {
            auto frame = client->nextObject(std::chrono::seconds(5));
            ASSERT_TRUE(frame) << "no frame after the initial one";
            changed = valueOf(frame) == 2;
        }
        EXPECT_TRUE(changed) << "the change never reached the client";
    }
}

// A periodic subscription that had a change before its initial update
// loads again at its first look after it; a later change loaded while that
// load is held wins over it, whichever finishes last.
TEST(SubscriptionThreads, APeriodicReloadMeetsALaterChange)
{
    HeldEngine engine;
    TestTrigger& trigger = engine.trigger;
    HeldSource& source = engine.source;
    SubscriptionManager& manager = engine.manager;
    auto& client = engine.client;
    auto change = [&] { engine.change(); };
    source.armed = true;
    std::thread first(
        [&] { subscribe(manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1"), ",\"interval\":50"), trigger); });
    JoinOnExit join{source, {&first}};
    ASSERT_TRUE(source.gate.wait_held());  // the initial load, of 1
    ASSERT_TRUE(client->nextObject());      // ok
    source.value = 2;
    change();
    source.armedAgain = true;
    source.gate.open();
    ASSERT_TRUE(source.again.wait_held());  // the worker's load after the initial update, of 2
    source.value = 3;
    change();
    source.again.open();
    std::vector<int> values;
    for (int i = 0; i < 12; ++i) {
        auto frame = client->nextObject(std::chrono::seconds(5));
        ASSERT_TRUE(frame);
        values.push_back(valueOf(frame));
    }
    EXPECT_EQ(3, values.back());
    const auto latest = std::find(values.begin(), values.end(), 3);
    EXPECT_EQ(values.end(), std::find(latest, values.end(), 2)) << "the older state after the newer one";
}

// Two changes of one subscription reported on two threads: the first one's
// load, holding the state before the second change, is held while the
// second is reported. The second does not wait for it, and the client's
// frames end with the state after the second change and never go back to
// the older one.
TEST(SubscriptionThreads, TwoChangesOfOneSubscriptionMeet)
{
    const struct {
        const char* name;
        const char* extra;
        bool periodic;
    } rows[] = {
        {"on-change, no update limit", ",\"updatelimit\":0", false},
        {"on-change, an update limit", ",\"updatelimit\":200", false},
        {"periodic", ",\"interval\":50", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HeldEngine engine;
        TestTrigger& trigger = engine.trigger;
        HeldSource& source = engine.source;
        SubscriptionManager& manager = engine.manager;
        auto& client = engine.client;
        auto subscription = subscribe(manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1"), row.extra),
                                      trigger);
        ASSERT_TRUE(client->nextObject());  // ok
        ASSERT_TRUE(client->nextObject());  // the initial state, 1
        // Both changes may be sent at once.
        ASSERT_TRUE(row.periodic || nx::testing::eventually([&] { return subscription->canSendNow(); }));

        auto change = [&] { engine.change(); };
        source.value = 2;
        source.armed = true;
        std::thread first(change);
        std::thread second;
        JoinOnExit join{source, {&first, &second}};
        ASSERT_TRUE(source.gate.wait_held());
        source.value = 3;
        std::atomic<bool> secondDone{false};
        second = std::thread([&] {
            change();
            secondDone = true;
        });
        EXPECT_TRUE(nx::testing::eventually([&] { return secondDone.load(); }))
            << "the second change waited for the first one's load";
        std::vector<int> values;
        source.gate.open();
        first.join();
        second.join();
        const int more = row.periodic ? 10 : 1000;
        for (int i = 0; i < more; ++i) {
            auto frame = client->nextObject(std::chrono::milliseconds(row.periodic ? 5000 : 600));
            if (!frame) {
                break;
            }
            values.push_back(valueOf(frame));
        }
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(3, values.back());
        const auto latest = std::find(values.begin(), values.end(), 3);
        EXPECT_EQ(values.end(), std::find(latest, values.end(), 2)) << "the older state after the newer one";
    }
}

// The trigger is disconnected while a change it passed on is inside a held
// load: the disconnection waits for it; a change after it reaches nothing.
TEST(SubscriptionThreads, TheTriggersDisconnectionWaitsForAChangeUnderWay)
{
    HeldEngine engine;
    TestTrigger& trigger = engine.trigger;
    HeldSource& source = engine.source;
    SubscriptionManager& manager = engine.manager;
    auto& client = engine.client;
    subscribe(manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1"), ",\"updatelimit\":0"), trigger);
    ASSERT_TRUE(client->nextObject());  // ok
    ASSERT_TRUE(client->nextObject());  // 1
    auto change = [&] { return engine.change(); };
    source.value = 2;
    source.armed = true;
    std::atomic<bool> reported{false};
    std::thread changer([&] { reported = change(); });
    std::atomic<bool> disconnected{false};
    std::thread disconnecter;
    JoinOnExit join{source, {&changer, &disconnecter}};
    ASSERT_TRUE(source.gate.wait_held());
    disconnecter = std::thread([&] {
        trigger.deinitialise();
        disconnected = true;
    });
    EXPECT_FALSE(client->nextObject(std::chrono::milliseconds(200)));
    EXPECT_FALSE(disconnected.load()) << "disconnected while a change was under way";
    source.gate.open();
    changer.join();
    disconnecter.join();
    EXPECT_TRUE(reported.load());
    auto frame = client->nextObject();
    ASSERT_TRUE(frame);
    EXPECT_EQ(2, valueOf(frame));
    sfw_util_test::Framework_log_capture log;
    EXPECT_FALSE(change());
    EXPECT_EQ(1u, log.count("SubscriptionManager not available."));
}

// A change whose load disconnects the trigger (a service that stops its
// engine from its own data source): the disconnection waits for the
// changes of other threads only, not for the one it is inside.
TEST(SubscriptionThreads, ADisconnectionFromInsideAChangeDoesNotWaitForItself)
{
    HeldEngine engine;
    TestTrigger& trigger = engine.trigger;
    auto& client = engine.client;
    subscribe(engine.manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1"), ",\"updatelimit\":0"),
              trigger);
    ASSERT_TRUE(client->nextObject());  // ok
    ASSERT_TRUE(client->nextObject());  // 1
    std::atomic<bool> disconnected{false};
    trigger.setFetch([&](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
        trigger.deinitialise();
        disconnected = true;
        response.setData(element(request.getUrlPath().getElement(), 2));
        return true;
    });
    std::atomic<bool> reported{false};
    std::thread changer([&] { reported = engine.change(); });
    JoinOnExit join{engine.source, {&changer}};
    EXPECT_TRUE(nx::testing::eventually([&] { return disconnected.load(); }));
    changer.join();
    EXPECT_TRUE(reported.load());
    sfw_util_test::Framework_log_capture log;
    EXPECT_FALSE(engine.change());
    EXPECT_EQ(1u, log.count("SubscriptionManager not available."));
}

// Two threads, each inside a call the trigger passed on (a change's load or
// a subscription's vetting), disconnect the trigger at the same time: each
// disconnection has the other thread's call to wait for, which cannot end
// before that thread's own disconnection returns. Neither waits for the
// other: both return, and a change afterwards reaches no manager.
TEST(SubscriptionThreads, TwoDisconnectionsFromInsideTheirCallsMeet)
{
    const struct {
        const char* name;
        bool secondVets;
    } rows[] = {{"two changes' loads", false}, {"a change's load and a vetting", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HeldEngine engine;
        TestTrigger& trigger = engine.trigger;
        auto& client = engine.client;
        for (const char* tag : {"e1", "e2"}) {
            subscribe(engine.manager, client->proxy(), subscribeJson("/svc/res/" + hexId(tag), ",\"updatelimit\":0"),
                      trigger);
            ASSERT_TRUE(client->nextObject());  // ok
            ASSERT_TRUE(client->nextObject());  // 1
        }
        nx::testing::Gate inside;
        std::atomic<int> armed{2};
        std::atomic<int> disconnected{0};
        const auto disconnectInside = [&] {
            if (armed.fetch_sub(1) > 0) {
                inside.pass();  // until both threads are inside their calls
                trigger.deinitialise();
                ++disconnected;
            }
        };
        trigger.setFetch([&](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
            disconnectInside();
            response.setData(element(request.getUrlPath().getElement(), 2));
            return true;
        });
        if (row.secondVets) {
            trigger.setVet([&](Wexa::Service::SubscriptionSubscribingEventPayload&) { disconnectInside(); });
        }
        std::thread first([&] { engine.change(); });
        std::thread second([&] {
            if (row.secondVets) {
                subscribe(engine.manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e3")), trigger);
            } else {
                trigger.changedElement(HttpRequest::POST, "svc", "res", hexId("e2"), nullptr);
            }
        });
        EXPECT_TRUE(inside.wait_held(2));
        inside.open();
        joinOrEnd([&] { return disconnected.load() == 2; }, {&first, &second},
                  "the two disconnections wait for each other");
        sfw_util_test::Framework_log_capture log;
        EXPECT_FALSE(engine.change());
        EXPECT_EQ(1u, log.count("SubscriptionManager not available."));
    }
}

// The trigger is disconnected while an announcement of an addition that it
// passed on is under way on another thread, and that announcement's
// delegate adds a subscription of its own (which raises the manager's
// events again). The disconnection takes the trigger's listeners off those
// events without waiting under their mutexes, then waits for the
// announcement outside them: it ends, and so does the disconnection.
TEST(SubscriptionThreads, ADisconnectionMeetsAnAnnouncementThatAddsASubscription)
{
    HeldEngine engine;
    TestTrigger& trigger = engine.trigger;
    auto& client = engine.client;
    trigger.setFetch([](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
        response.setData(element(request.getUrlPath().getElement(), 1));
        return true;
    });
    const std::string first = "/svc/res/" + hexId("e1");
    struct Adding {
        void added(const void*, Wexa::Service::SubscriptionAddedEventPayload&)
        {
            gate.pass();
            subscribe(engine.manager, engine.client->proxy(), subscribeJson("/svc/res/" + hexId("e2")),
                      engine.trigger);
        }
        nx::testing::Gate& gate;
        HeldEngine& engine;
    };
    nx::testing::Gate held;
    Adding adding{held, engine};
    ASSERT_TRUE(trigger.registerEvent(UrlPath(first), Poco::delegate(&adding, &Adding::added)));
    std::atomic<bool> subscribed{false};
    std::thread subscriber([&] {
        subscribe(engine.manager, client->proxy(), subscribeJson(first), trigger);
        subscribed = true;
    });
    std::atomic<pid_t> disconnecting{0};
    std::atomic<bool> disconnected{false};
    std::thread disconnecter;
    if (held.wait_held()) {
        disconnecter = std::thread([&] {
            disconnecting = static_cast<pid_t>(::gettid());
            trigger.deinitialise();
            disconnected = true;
        });
        // The disconnection is on its way before the announcement goes on.
        EXPECT_TRUE(nx::testing::eventually(
            [&] { return disconnecting.load() != 0 && nx::testing::thread_sleeps(disconnecting.load()); }));
    } else {
        ADD_FAILURE() << "the announcement did not come";
    }
    held.open();
    std::vector<std::thread*> threads{&subscriber};
    if (disconnecter.joinable()) {
        threads.push_back(&disconnecter);
    }
    joinOrEnd([&] { return subscribed.load() && (disconnected.load() || !disconnecter.joinable()); }, threads,
              "the disconnection and the announcement wait for each other");
    EXPECT_TRUE(disconnected.load());
    trigger.removeEvent(UrlPath(first), Poco::delegate(&adding, &Adding::added));
}

// The stop waits for the subscription the worker is inside, refuses what
// is scheduled meanwhile, and leaves no worker behind.
TEST(SubscriptionThreads, TheUpdatersStopMeetsABusyWorker)
{
    WsHub hub;
    TestTrigger trigger;
    HeldSource source(trigger);
    auto client = hub.connect();
    Wexa::Service::SubscriptionUpdater updater(200);
    OpenOnExit openOnExit{source};
    auto make = [&](const std::string& tag) {
        auto s = SubscriptionObject::Create(
            client->proxy(), WebSocketRequestObject(subscribeJson("/svc/res/" + hexId(tag), ",\"updatelimit\":100")));
        s->registerDataSource(trigger);
        updater.add(s);
        s->initialUpdate();
        return s;
    };
    auto busy = make("e1");
    auto queued = make("e2");
    ASSERT_TRUE(client->next());
    ASSERT_TRUE(client->next());
    sfw_util_test::Framework_log_capture log;
    source.armed = true;
    busy->subscribedDataChanged(SubscriptionObject::NotificationPtr());
    ASSERT_TRUE(source.gate.wait_held());

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        updater.stop();
        stopped = true;
    });
    ASSERT_TRUE(nx::testing::eventually([&] {
        updater.schedule(queued.get());
        return log.count("addToSchedule: SubscriptionUpdater is shutting down.") > 0;
    }));
    EXPECT_FALSE(stopped.load()) << "the stop returned while the worker was inside a subscription";
    source.gate.open();
    stopper.join();
    EXPECT_FALSE(updater.isWorkerRunning());
    updater.clear();
}

// On-change subscriptions made, used and destroyed on several threads while
// the surveillance's timer ticks: the timer ends with the last of them.
TEST(SubscriptionThreads, SurveillanceWhileSubscriptionsComeAndGo)
{
    WsHub hub;
    auto client = hub.connect();
    Wexa::Service::SubscriptionSurveillance watch(1);
    sfw_util_test::Framework_log_capture log;
    const int rounds = nx::testing::rounds(200, 2000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const WebSocketRequestObject request(subscribeJson("/svc/res/" + hexId("e" + std::to_string(t))));
            for (int i = 0; i < rounds; ++i) {
                Wexa::Service::OnChangeSubscriptionObject s(client->proxy(), request, watch);
                for (auto type : {Wexa::Service::SubscriptionSurveillance::TRIGGERED,
                                  Wexa::Service::SubscriptionSurveillance::START_LOADING_DATA,
                                  Wexa::Service::SubscriptionSurveillance::FINISHED_LOADING_DATA,
                                  Wexa::Service::SubscriptionSurveillance::SENDING_UPDATE,
                                  Wexa::Service::SubscriptionSurveillance::FINISHED}) {
                    watch.update(&s, type);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0u, watch.watchedCount());
    EXPECT_FALSE(watch.isRunning());
}

struct Counter {
    void added(const void*, Wexa::Service::SubscriptionAddedEventPayload&) { ++count; }
    void removed(const void*, Wexa::Service::SubscriptionRemovedEventPayload&) { ++count; }
    std::atomic<int> count{0};
};

// Additions announced on two threads at once while a third registers and
// removes another delegate of the path: each announcement reaches the
// standing delegate once. A removal delegate that withdraws itself in its
// call is called once, however many threads announce.
TEST(SubscriptionThreads, EventFilterAnnouncementsMeetRegistrations)
{
    WsHub hub;
    TestTrigger trigger;
    auto client = hub.connect();
    auto subscription = SubscriptionObject::Create(client->proxy(), WebSocketRequestObject(subscribeJson("/svc/res")));
    const UrlPath path("/svc/res");
    Wexa::Service::SubscriptionEventFilter filter;
    Counter standing;
    Counter coming;
    ASSERT_TRUE(filter.registerEvent(path, Poco::delegate(&standing, &Counter::added)));
    const int rounds = nx::testing::rounds(500, 5000);
    std::atomic<bool> announcing{true};
    std::thread churn([&] {
        while (announcing) {
            filter.registerEvent(path, Poco::delegate(&coming, &Counter::added));
            filter.removeEvent(path, Poco::delegate(&coming, &Counter::added));
        }
    });
    auto announce = [&] {
        for (int i = 0; i < rounds; ++i) {
            Wexa::Service::SubscriptionAddedEventPayload payload(*subscription);
            filter.notifyAdditions(payload);
        }
    };
    std::thread first(announce);
    std::thread second(announce);
    first.join();
    second.join();
    announcing = false;
    churn.join();
    EXPECT_EQ(2 * rounds, standing.count.load());

    struct Once {
        void removed(const void*, Wexa::Service::SubscriptionRemovedEventPayload&)
        {
            ++count;
            filter->removeEvent(*path, Poco::delegate(this, &Once::removed));
        }
        Wexa::Service::SubscriptionEventFilter* filter;
        const UrlPath* path;
        std::atomic<int> count{0};
    } once{&filter, &path};
    ASSERT_TRUE(filter.registerEvent(path, Poco::delegate(&once, &Once::removed)));
    std::vector<std::thread> removers;
    for (int t = 0; t < 4; ++t) {
        removers.emplace_back([&] {
            Wexa::Service::SubscriptionRemovedEventPayload payload(*subscription);
            filter.notifyRemovals(payload);
        });
    }
    for (auto& thread : removers) {
        thread.join();
    }
    EXPECT_EQ(1, once.count.load());
}

// A delegate that withdraws registrations of its path inside its own call,
// its own or the next one's, for an addition and for a removal: the others
// are not called once withdrawn, and nothing waits for itself. The filter's
// locks are not held across the calls.
TEST(SubscriptionThreads, EventFilterDelegatesWithdrawRegistrationsInTheirCalls)
{
    WsHub hub;
    auto client = hub.connect();
    auto subscription = SubscriptionObject::Create(client->proxy(), WebSocketRequestObject(subscribeJson("/svc/res")));
    const UrlPath path("/svc/res");
    struct Withdrawing {
        void added(const void*, Wexa::Service::SubscriptionAddedEventPayload&)
        {
            ++count;
            filter->removeEvent(*path, Poco::delegate(target, &Withdrawing::added));
        }
        void removed(const void*, Wexa::Service::SubscriptionRemovedEventPayload&)
        {
            ++count;
            filter->removeEvent(*path, Poco::delegate(target, &Withdrawing::removed));
        }
        Wexa::Service::SubscriptionEventFilter* filter = nullptr;
        const UrlPath* path = nullptr;
        Withdrawing* target = this;  // whose registration the call withdraws
        std::atomic<int> count{0};
    };
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "its own" : "the next one's");
        Wexa::Service::SubscriptionEventFilter filter;
        Withdrawing first;
        Withdrawing next;
        first.filter = next.filter = &filter;
        first.path = next.path = &path;
        next.target = own ? &next : &first;  // `next` calls nothing unless called itself
        if (!own) {
            first.target = &next;
        }
        ASSERT_TRUE(filter.registerEvent(path, Poco::delegate(&first, &Withdrawing::added)));
        ASSERT_TRUE(filter.registerEvent(path, Poco::delegate(&next, &Withdrawing::added)));
        ASSERT_TRUE(filter.registerEvent(path, Poco::delegate(&first, &Withdrawing::removed)));
        ASSERT_TRUE(filter.registerEvent(path, Poco::delegate(&next, &Withdrawing::removed)));
        std::future<void> announced = std::async(std::launch::async, [&] {
            for (int i = 0; i < 2; ++i) {
                Wexa::Service::SubscriptionAddedEventPayload added(*subscription);
                filter.notifyAdditions(added);
                Wexa::Service::SubscriptionRemovedEventPayload removed(*subscription);
                filter.notifyRemovals(removed);
            }
        });
        ASSERT_EQ(std::future_status::ready, announced.wait_for(nx::testing::default_timeout));
        announced.get();
        // Withdrawing themselves, each is called in the first round only;
        // withdrawing the next one, the first is called in both rounds and
        // the next one never.
        EXPECT_EQ(first.count.load(), own ? 2 : 4);
        EXPECT_EQ(next.count.load(), own ? 2 : 0);
    }
}

// Subscribes on many connections at once while changes are reported and
// connections close: the service's limit is never passed, every refusal
// gives its place back, and nothing stays behind once every connection has
// gone.
TEST(SubscriptionThreads, AdditionsChangesAndClosesOnManyThreads)
{
    WsHub hub;
    TestTrigger trigger;
    trigger.setFetch([](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
        response.setData(element(request.getUrlPath().getElement(), 1));
        return true;
    });
    SubscriptionManager manager;
    trigger.initialise(manager);
    auto limits = manager.limits();
    limits.total = 6;
    manager.setLimits(limits);
    const int threads = 4;
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int t = 0; t < threads; ++t) {
        clients.push_back(hub.connect());
    }
    const int rounds = nx::testing::rounds(20, 200);
    std::atomic<uint32_t> most{0};
    std::atomic<bool> running{true};
    std::thread changes([&] {
        while (running) {
            trigger.changedElement(HttpRequest::POST, "svc", "res", hexId("e1"), nullptr);
            const uint32_t count = manager.getSubscriptionCount();
            uint32_t seen = most.load();
            while (count > seen && !most.compare_exchange_weak(seen, count)) {
            }
        }
    });
    std::vector<std::thread> adders;
    for (int t = 0; t < threads; ++t) {
        adders.emplace_back([&, t] {
            auto& proxy = clients[t]->proxy();
            for (int i = 0; i < rounds; ++i) {
                for (int k = 0; k < 3; ++k) {
                    subscribe(manager, proxy,
                              subscribeJson("/svc/res/" + hexId("e" + std::to_string(k)), ",\"updatelimit\":0"),
                              trigger);
                }
                manager.removeAllSubscriptions(proxy);
            }
        });
    }
    for (auto& thread : adders) {
        thread.join();
    }
    running = false;
    changes.join();
    EXPECT_LE(most.load(), limits.total);
    EXPECT_EQ(0u, manager.getSubscriptionCount());
    for (const auto& client : clients) {
        EXPECT_EQ(0u, manager.getSubscriptionCountOfPeer(client->proxy().peer()));
    }
    trigger.deinitialise();
}

// A connection's subscriptions removed on one thread while the same
// connection subscribes on another, round after round on two connections at
// once (no seam fits between storing a subscription and registering it for
// updates): whatever the order, a removed subscription is held by nobody in
// the engine afterwards.
TEST(SubscriptionThreads, RemovalsMeetAdditionsOfTheirConnection)
{
    WsHub hub;
    TestTrigger trigger;
    SubscriptionManager manager;
    const int rounds = nx::testing::rounds(5000, 50000);
    std::vector<std::unique_ptr<WsClient>> clients;
    std::vector<std::vector<SubscriptionObjectPtr>> added(2);
    for (int c = 0; c < 2; ++c) {
        clients.push_back(hub.connect());
        added[c].reserve(static_cast<size_t>(rounds));
    }
    std::atomic<int> adding{2};
    std::vector<std::thread> threads;
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&, c] {
            while (adding > 0) {
                manager.removeAllSubscriptions(clients[c]->proxy());
            }
        });
        threads.emplace_back([&, c] {
            for (int i = 0; i < rounds; ++i) {
                added[c].push_back(manager.addSubscription(
                    clients[c]->proxy(),
                    WebSocketRequestObject(subscribeJson("/svc/res/" + hexId("e" + std::to_string(i % 8))))));
            }
            --adding;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& client : clients) {
        manager.removeAllSubscriptions(client->proxy());
    }
    EXPECT_EQ(0u, manager.getSubscriptionCount());
    size_t held = 0;
    EXPECT_TRUE(nx::testing::eventually([&] {
        held = 0;
        for (const auto& list : added) {
            held += static_cast<size_t>(std::count_if(
                list.begin(), list.end(), [](const SubscriptionObjectPtr& s) { return s.referenceCount() > 1; }));
        }
        return held == 0;
    })) << held << " removed subscriptions still held";
}

// A subscription whose turns at the updater the test scripts.
class ScriptedSubscription : public SubscriptionObject {
public:
    ScriptedSubscription(const WebSocketProxy& proxy, std::function<void()> turn)
        : SubscriptionObject(proxy, WebSocketRequestObject(subscribeJson("/svc/res/" + hexId("e1")))),
          m_turn(std::move(turn))
    {
    }
    NotificationPtr subscribedDataChanged(const NotificationPtr&) override { return NotificationPtr(); }
    uint32_t getIdleTime() const override { return 0; }
    PostUpdateAction tryToSendUpdate() override
    {
        ++turns;
        if (m_turn) {
            m_turn();
        }
        return REMOVE_FROM_SCHEDULE;
    }
    bool canSendNow() const override { return true; }
    void handleNewScheduler() const override {}

    std::atomic<int> turns{0};

private:
    std::function<void()> m_turn;
};

// A turn that fails with an exception other than a Poco one ends the
// worker's pass while one subscription waits behind it in that pass and
// another is scheduled from inside the failing turn, when the worker still
// counts as running: both get their turn all the same.
TEST(SubscriptionThreads, AFailingTurnLeavesNoScheduledSubscriptionWaiting)
{
    WsHub hub;
    auto client = hub.connect();
    sfw_util_test::Framework_log_capture log;
    Wexa::Service::SubscriptionUpdater updater(200);
    nx::testing::Gate busyTurn;  // after the updater: open before its worker is joined
    Poco::SharedPtr<ScriptedSubscription> late(new ScriptedSubscription(client->proxy(), {}));
    Poco::SharedPtr<ScriptedSubscription> behind(new ScriptedSubscription(client->proxy(), {}));
    Poco::SharedPtr<ScriptedSubscription> failing(new ScriptedSubscription(client->proxy(), [&] {
        updater.schedule(late.get());
        throw std::runtime_error("not a Poco exception");
    }));
    Poco::SharedPtr<ScriptedSubscription> busy(new ScriptedSubscription(client->proxy(), [&] { busyTurn.pass(); }));
    for (const auto& s : {busy, failing, behind, late}) {
        updater.add(s);
    }
    updater.schedule(busy.get());
    ASSERT_TRUE(busyTurn.wait_held());
    // Both in the worker's next pass, the failing one first.
    updater.schedule(failing.get());
    updater.schedule(behind.get());
    busyTurn.open();
    EXPECT_TRUE(nx::testing::eventually([&] { return behind->turns == 1 && late->turns == 1; }))
        << "behind it: " << behind->turns << " turns, scheduled during it: " << late->turns;
    EXPECT_EQ(1, failing->turns.load());
    EXPECT_EQ(1u, log.count("SubscriptionUpdater::processSchedule caught not a Poco exception"));
    updater.stop();
    updater.clear();
}

// The number behind `label` in `line`; -1 without it.
long numberAfter(const std::string& line, const std::string& label)
{
    const auto at = line.find(label);
    return at == std::string::npos ? -1 : std::stol(line.substr(at + label.size()));
}

// One change's handling on the updater's worker meets a direct change of the
// same on-change subscription on another thread: the worker's load is held
// while the direct change loads (held too), the worker then sends and ends
// the handling, and only then the direct change's load ends and its data is
// sent. The surveillance measures each time from a start it recorded, never
// from the clock's origin.
TEST(SubscriptionThreads, TheSurveillanceMeasuresOnlyFromStartsItRecorded)
{
    WsHub hub;
    auto client = hub.connect();
    TestTrigger trigger;
    HeldSource source(trigger);
    Wexa::Service::SubscriptionSurveillance watch(50);
    sfw_util_test::Framework_log_capture log;
    Wexa::Service::SubscriptionUpdater updater(200);
    OpenOnExit openOnExit{source};
    const auto began = std::chrono::steady_clock::now();
    SubscriptionObjectPtr s(new Wexa::Service::OnChangeSubscriptionObject(
        client->proxy(), WebSocketRequestObject(subscribeJson("/svc/res/" + hexId("e1"), ",\"updatelimit\":100")),
        watch));
    s->registerDataSource(trigger);
    updater.add(s);
    s->initialUpdate();
    auto frame = client->nextObject();
    ASSERT_TRUE(frame);
    ASSERT_EQ(1, valueOf(frame));

    // Within the limit: the worker loads once the limit has passed.
    source.value = 2;
    source.armed = true;
    s->subscribedDataChanged(SubscriptionObject::NotificationPtr());
    ASSERT_TRUE(source.gate.wait_held());
    // Past the limit: a direct change loads on its own thread.
    source.value = 3;
    source.armedAgain = true;
    std::thread direct([&] { s->subscribedDataChanged(SubscriptionObject::NotificationPtr()); });
    JoinOnExit join{source, {&direct}};
    ASSERT_TRUE(source.again.wait_held());
    source.gate.open();
    frame = client->nextObject();
    ASSERT_TRUE(frame);
    EXPECT_EQ(2, valueOf(frame));
    source.again.open();
    direct.join();
    frame = client->nextObject();
    ASSERT_TRUE(frame);
    EXPECT_EQ(3, valueOf(frame));

    const std::string report = "SubscriptionSurveillance - max durations (ms): ";
    const size_t reports = log.count(report);
    ASSERT_TRUE(nx::testing::eventually([&] { return log.count(report) > reports; }));
    const long ran = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
    const std::string last = log.containing(report).back().text;
    const long loading = numberAfter(last, "global - loading ");
    const long total = numberAfter(last, ", total ");
    EXPECT_GE(loading, 0) << last;
    EXPECT_LE(loading, ran) << last;
    EXPECT_GE(total, 0) << last;
    EXPECT_LE(total, ran) << last;
    for (const char* warning : {"high loading time: ", "high total time: "}) {
        for (const auto& line : log.containing(warning)) {
            EXPECT_LE(numberAfter(line.text, warning), ran) << line.text;
        }
    }
    updater.stop();
    updater.clear();
}

}  // namespace
}  // namespace sfw_subscr_test
