// The subscription manager over real websockets: admission and its
// refusals, the road of a change to the client's frame, the update limit,
// periodic sends, shared loads only among subscriptions vetted alike,
// auto-subscription, and a slow or failing data source that holds up nobody
// else.

#include "log_capture_channel.h"
#include "subscription_fixture.h"

#include "nx/testing/gate.h"
#include "nx/testing/wait.h"
#include "sfw/service/SubscriptionHandling/PeriodicSubscriptionObject.h"

#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include <future>
#include <thread>

namespace sfw_subscr_test {
namespace {

using Wexa::Command::HttpRequest;
using Wexa::Command::UrlPath;
using Wexa::Service::SubscriptionError;
using Wexa::Service::SubscriptionSubscribingEventPayload;
using Clock = std::chrono::steady_clock;

struct EventCounter {
    void added(const void*, Wexa::Service::SubscriptionAddedEventPayload&) { ++count; }
    void removed(const void*, Wexa::Service::SubscriptionRemovedEventPayload&) { ++count; }
    int count = 0;
};

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        trigger.setFetch([this](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
            response.setData(element(request.getUrlPath().getElement(), value.load()));
            return true;
        });
        trigger.initialise(manager);
    }
    void TearDown() override { trigger.deinitialise(); }

    void changeElement(const std::string& id, const Poco::JSON::Object* changed = nullptr)
    {
        trigger.changedElement(HttpRequest::POST, "svc", "res", id, changed);
    }

    WsHub hub;
    TestTrigger trigger;
    SubscriptionManager manager;
    std::atomic<int> value{1};
};

TEST_F(ManagerTest, AcknowledgementComesBeforeTheFirstDataFrame)
{
    auto client = hub.connect();
    const auto subscription = subscribe(manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1")), trigger);
    ASSERT_FALSE(subscription->isCanceled());
    const auto ack = client->nextObject();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->getValue<std::string>("status"), "ok");
    const auto data = client->nextObject();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->getValue<std::string>("type"), "data");
    EXPECT_EQ(data->getValue<std::string>("event"), "/svc/res/" + hexId("e1"));
    EXPECT_TRUE(data->has("timestamp"));
    EXPECT_FALSE(data->has("status"));
    EXPECT_EQ(data->getObject("data")->getValue<int>("value"), 1);
}

TEST_F(ManagerTest, RefusalsCarryTheirCodeAndNothingIsStored)
{
    auto client = hub.connect();
    struct Case {
        std::string event;
        std::string extra;
        SubscriptionError code;
        std::string message;
    };
    const Case cases[] = {
        // Beyond 3 the path itself is not valid.
        {"/svc/res/" + hexId("e1") + "?$expand=4", "", SubscriptionError::syntax_error, "Subscription can not be added"},
        {"/svc/res?$expand=1", "", SubscriptionError::access_denied_or_token_invalid_or_expired,
         "expansion level not valid."},
        {"/svc?$expand=1", "", SubscriptionError::access_denied_or_token_invalid_or_expired,
         "expansion level not valid."},
        {"/svc/res/" + hexId("e1") + "?$offset=x", "", SubscriptionError::syntax_error, "Subscription can not be added"},
        // Keyword paths are valid requests but no place in the tree.
        {"/svc/$id", "", SubscriptionError::syntax_error, "Subscription can not be added"},
        {"/svc/res/$spec", "", SubscriptionError::syntax_error, "Subscription can not be added"},
    };
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_ERROR);
    for (const auto& c : cases) {
        const auto subscription = manager.addSubscription(client->proxy(), WebSocketRequestObject(subscribeJson(c.event)));
        EXPECT_EQ(subscription->result().errorCode, c.code) << c.event;
        EXPECT_EQ(subscription->result().errorMsg, c.message) << c.event;
    }
    EXPECT_EQ(log.count("invalid characteristic in url path"), 2u);
    EXPECT_EQ(log.count("cannot get next level in function: addChild"), 2u);
    EXPECT_EQ(manager.getSubscriptionCount(), 0u);
    EXPECT_TRUE(manager.tree().isEmpty());
    EXPECT_FALSE(manager.addSubscription(client->proxy(), WebSocketRequestObject(subscribeJson("/svc/res/" + hexId("e1") + "?$expand=3")))
                     ->isCanceled());
}

TEST_F(ManagerTest, CommandValidityAndElementSearchRefusals)
{
    struct Command_case {
        std::string event;
        bool valid;
    };
    const Command_case commands[] = {
        {"/svc/res/" + hexId("e1"), true},
        {"/svc/res", true},
        {"/svc/$id", true},
        {"/svc/res/not-an-id", false},
        {"/svc/res/" + hexId("e1") + "/more", false},
    };
    for (const auto& c : commands) {
        EXPECT_EQ(manager.hasValidSubscriptionCommand(WebSocketRequestObject(subscribeJson(c.event))), c.valid) << c.event;
    }

    auto client = hub.connect();
    subscribe(manager, client->proxy(), subscribeJson("/svc/res"), trigger);
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_ERROR);
    struct Search_case {
        std::string url;
        bool found;
        std::string logged;
    };
    const Search_case searches[] = {
        // The resource node is there, without elements below it.
        {"/svc/res", true, ""},
        {"/svc/res/" + hexId("e1"), false, "Wrong URL characteristic to get elem subscriptions per websocket per resource "},
        {"/other/res", false, "searchElementSubscriptionsPerWebsocketPerResource no service found"},
        {"/svc/other", false, "searchElementSubscriptionsPerWebsocketPerResource no resource found"},
    };
    for (const auto& c : searches) {
        log.channel().clear();
        Wexa::Service::SubscriptionTreeNode::SubscriptionList found{SubscriptionObjectPtr()};
        EXPECT_EQ(manager.tree().getElementSubscriptionsPerWebsocket(UrlPath(c.url), client->proxy(), found), c.found)
            << c.url;
        EXPECT_TRUE(found.empty()) << c.url;
        if (!c.logged.empty()) {
            EXPECT_EQ(log.count(c.logged), 1u) << c.url;
        } else {
            EXPECT_EQ(log.channel().lines().size(), 0u) << c.url;
        }
    }
}

TEST_F(ManagerTest, VetoOfTheTriggerRefusesWithoutAddedEvent)
{
    EventCounter added;
    manager.SubscriptionAdded += Poco::delegate(&added, &EventCounter::added);
    trigger.setVet([](SubscriptionSubscribingEventPayload& payload) {
        if (payload.request.getUrlPath().getElement() == hexId("5ec")) {
            payload.cancelSubscribing(SubscriptionError::event_name_unknown, "unknown");
        }
    });
    auto client = hub.connect();
    const auto refused = manager.addSubscription(client->proxy(), WebSocketRequestObject(subscribeJson("/svc/res/" + hexId("5ec"))));
    EXPECT_EQ(refused->result().errorCode, SubscriptionError::event_name_unknown);
    EXPECT_EQ(refused->result().errorMsg, "unknown");
    EXPECT_EQ(added.count, 0);
    EXPECT_FALSE(manager.addSubscription(client->proxy(), WebSocketRequestObject(subscribeJson("/svc/res/" + hexId("0be"))))
                     ->isCanceled());
    EXPECT_EQ(added.count, 1);
    manager.SubscriptionAdded -= Poco::delegate(&added, &EventCounter::added);
}

TEST_F(ManagerTest, LimitsPerConnectionThenPerService)
{
    // Every client is on [::1]; the share of an address is the next test's.
    auto limits = manager.limits();
    limits.perPeerAddress = limits.total;
    manager.setLimits(limits);
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int c = 0; c < 6; ++c) {
        clients.push_back(hub.connect());
    }
    for (int c = 0; c < 5; ++c) {
        for (int i = 0; i < 200; ++i) {
            const auto s = manager.addSubscription(
                clients[c]->proxy(), WebSocketRequestObject(subscribeJson("/svc/res/" + hexId(std::to_string(i)))));
            ASSERT_FALSE(s->isCanceled()) << c << " " << i;
        }
        if (c == 0) {
            const auto over = manager.addSubscription(clients[0]->proxy(), WebSocketRequestObject(subscribeJson("/svc/x")));
            EXPECT_EQ(over->result().errorCode, SubscriptionError::maximum_number_of_event_subscriptions_reached);
            EXPECT_EQ(over->result().errorMsg, "N_EVENT_SUB_MAX limit reached");
        }
    }
    EXPECT_EQ(manager.getSubscriptionCount(), 1000u);
    const auto full = manager.addSubscription(clients[5]->proxy(), WebSocketRequestObject(subscribeJson("/svc/y")));
    EXPECT_EQ(full->result().errorCode, SubscriptionError::maximum_number_of_event_subscriptions_reached);
    EXPECT_EQ(full->result().errorMsg, "N_EVENT_TOTAL_MAX limit reached");
    // A connection that goes frees its share, and the tree keeps nothing of it.
    EXPECT_EQ(manager.removeAllSubscriptions(clients[0]->proxy()), 200);
    EXPECT_EQ(manager.removeAllSubscriptions(clients[0]->proxy()), 0);
    EXPECT_FALSE(manager.addSubscription(clients[5]->proxy(), WebSocketRequestObject(subscribeJson("/svc/y")))
                     ->isCanceled());
    for (int c = 1; c < 6; ++c) {
        manager.removeAllSubscriptions(clients[c]->proxy());
    }
    EXPECT_EQ(manager.getSubscriptionCount(), 0u);
    EXPECT_TRUE(manager.tree().isEmpty());
}

// A client asks again and again past a limit: the refusal at the service's
// limit or a connection's is said once a period, at a peer's share once
// until the peer has room, and an event too long is a debug line.
TEST_F(ManagerTest, RefusalsAskedAgainAndAgainAreNotSaidEachTime)
{
    const struct Row {
        const char* what;
        uint32_t total;
        uint32_t perWebsocket;
        uint32_t perPeer;
        std::string event;
        const char* line;  // said once; nullptr: none at warning priority
    } rows[] = {
        {"the service's limit", 1, 1000, 1000, "/svc/x", "Subscription limit for service reached!"},
        {"a connection's limit", 1000, 1, 1000, "/svc/x", "Subscription limit for websocket connection reached!"},
        {"a peer's share", 1000, 1000, 1, "/svc/x", "Subscription limit for peer "},
        {"an event too long", 1000, 1000, 1000, "/svc/res/" + hexId("e1") + "?name=" + std::string(5000, 'a'),
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto limits = manager.limits();
        limits.total = row.total;
        limits.perWebsocket = row.perWebsocket;
        limits.perPeerAddress = row.perPeer;
        manager.setLimits(limits);
        auto holder = hub.connect();
        ASSERT_FALSE(manager.addSubscription(holder->proxy(), WebSocketRequestObject(subscribeJson("/svc/held")))
                         ->isCanceled());
        auto asking = row.perWebsocket == 1 ? nullptr : hub.connect();
        WebSocketProxy& proxy = asking ? asking->proxy() : holder->proxy();
        sfw_util_test::Framework_log_capture log;
        for (int i = 0; i < 100; ++i) {
            EXPECT_TRUE(manager.addSubscription(proxy, WebSocketRequestObject(subscribeJson(row.event)))->isCanceled());
        }
        std::size_t severe = 0;
        for (const auto& line : log.channel().lines()) {
            severe += line.priority <= Poco::Message::PRIO_WARNING ? 1 : 0;
        }
        EXPECT_EQ(severe, row.line != nullptr ? 1u : 0u);
        if (row.line != nullptr) {
            EXPECT_EQ(log.count(row.line), 1u);
        }
        manager.removeAllSubscriptions(holder->proxy());
    }
    EXPECT_TRUE(manager.tree().isEmpty());
}

// An addition held in its vetting, past the limits, meets another at the
// bound: the held one has taken the last place, so the other is refused,
// for the service's limit (another connection) as for a connection's (the
// same one, as an auto-subscription beside the client's own subscribe).
TEST_F(ManagerTest, AnAdditionUnderWayHoldsItsPlaceAtTheBound)
{
    struct Case {
        uint32_t total;
        uint32_t perWebsocket;
        bool sameConnection;
        const char* refusal;
    } cases[] = {
        {1, 200, false, "N_EVENT_TOTAL_MAX limit reached"},
        {1000, 1, true, "N_EVENT_SUB_MAX limit reached"},
    };
    auto first = hub.connect();
    auto second = hub.connect();
    const std::string held = "/svc/res/" + hexId("401d");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        auto limits = manager.limits();
        limits.total = c.total;
        limits.perWebsocket = c.perWebsocket;
        manager.setLimits(limits);
        struct VetOff {
            TestTrigger& trigger;
            ~VetOff() { trigger.setVet({}); }
        } vetOff{trigger};
        std::future<bool> holding;
        nx::testing::Gate gate;  // goes first: a failed assertion leaves no addition held
        trigger.setVet([&](SubscriptionSubscribingEventPayload& payload) {
            if (payload.request.getEvent().toString() == held) {
                gate.pass();
            }
        });
        holding = std::async(std::launch::async, [&] {
            return !manager.addSubscription(first->proxy(), WebSocketRequestObject(subscribeJson(held)))->isCanceled();
        });
        ASSERT_TRUE(gate.wait_held());
        auto& other = c.sameConnection ? first : second;
        const auto refused = manager.addSubscription(other->proxy(), WebSocketRequestObject(subscribeJson("/svc/x")));
        EXPECT_EQ(refused->result().errorMsg, c.refusal);
        gate.open();
        EXPECT_TRUE(holding.get());
        EXPECT_EQ(manager.getSubscriptionCount(), 1u);
        manager.removeAllSubscriptions(first->proxy());
        manager.removeAllSubscriptions(second->proxy());
    }
}

// A connection closes while the addition of its subscription is being told
// (a listener of the addition held there): the manager's listeners hear of
// the addition first and of the removal after it, as a listener that keeps
// a copy of the subscriptions needs.
TEST_F(ManagerTest, ARemovalWhileTheAdditionIsToldIsToldAfterIt)
{
    struct Heard {
        std::mutex mutex;
        std::vector<std::string> events;
        nx::testing::Gate* hold = nullptr;
        void added(const void*, Wexa::Service::SubscriptionAddedEventPayload&)
        {
            hold->pass();
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back("added");
        }
        void removed(const void*, Wexa::Service::SubscriptionRemovedEventPayload&)
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back("removed");
        }
    } heard;
    struct Listening {
        SubscriptionManager& manager;
        Heard& heard;
        Listening(SubscriptionManager& m, Heard& h) : manager(m), heard(h)
        {
            manager.SubscriptionAdded += Poco::delegate(&heard, &Heard::added);
            manager.SubscriptionRemoved += Poco::delegate(&heard, &Heard::removed);
        }
        ~Listening()
        {
            manager.SubscriptionAdded -= Poco::delegate(&heard, &Heard::added);
            manager.SubscriptionRemoved -= Poco::delegate(&heard, &Heard::removed);
        }
    } listening(manager, heard);
    auto client = hub.connect();
    std::future<void> adding;
    nx::testing::Gate gate;  // goes first: a failed assertion leaves no addition held
    heard.hold = &gate;
    adding = std::async(std::launch::async, [&] {
        manager.addSubscription(client->proxy(), WebSocketRequestObject(subscribeJson("/svc/res/" + hexId("a1"))));
    });
    ASSERT_TRUE(gate.wait_held());
    EXPECT_EQ(1, manager.removeAllSubscriptions(client->proxy()));
    gate.open();
    adding.get();
    std::lock_guard<std::mutex> lock(heard.mutex);
    EXPECT_EQ(heard.events, (std::vector<std::string>{"added", "removed"}));
}

// Connections of one peer address share its places: three of them get 250
// together (the default share, a quarter of the service's), whichever
// connection asks, and every place comes back when they go. The event's
// length is bounded too.
TEST_F(ManagerTest, APeerAddressHasAShareAndEventsABound)
{
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int c = 0; c < 3; ++c) {
        clients.push_back(hub.connect());
    }
    const auto peer = clients[0]->proxy().peerAddress().host();
    int accepted = 0;
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 200; ++i) {
            const auto s = manager.addSubscription(
                clients[c]->proxy(), WebSocketRequestObject(subscribeJson("/svc/res/" + hexId(std::to_string(i)))));
            if (!s->isCanceled()) {
                ++accepted;
            } else {
                EXPECT_EQ(s->result().errorCode, SubscriptionError::maximum_number_of_event_subscriptions_reached);
                EXPECT_EQ(s->result().errorMsg, "N_EVENT_PEER_MAX limit reached");
            }
        }
    }
    EXPECT_EQ(accepted, 250);
    EXPECT_EQ(manager.getSubscriptionCountPerPeerAddress(peer), 250u);
    EXPECT_EQ(manager.getSubscriptionCountPerWebsocket(clients[1]->proxy()), 50u);
    EXPECT_EQ(manager.getSubscriptionCountPerWebsocket(clients[2]->proxy()), 0u);
    WebSocketRequestObject unsubscribe(R"({"type":"unsubscribe","event":"/svc/res/)" + hexId("7") + R"("})");
    EXPECT_EQ(manager.removeSubscription(clients[0]->proxy(), unsubscribe), 1);
    EXPECT_FALSE(manager.addSubscription(clients[2]->proxy(), WebSocketRequestObject(subscribeJson("/svc/z")))
                     ->isCanceled());

    const std::string event = "/svc/res/" + hexId("e1") + "?name=";
    const auto limit = manager.limits().maxEventBytes;
    for (int c = 0; c < 3; ++c) {
        manager.removeAllSubscriptions(clients[c]->proxy());
    }
    EXPECT_EQ(manager.getSubscriptionCountPerPeerAddress(peer), 0u);
    const auto fits = manager.addSubscription(
        clients[0]->proxy(), WebSocketRequestObject(subscribeJson(event + std::string(limit - event.size(), 'a'))));
    EXPECT_FALSE(fits->isCanceled());
    const auto tooLong = manager.addSubscription(
        clients[0]->proxy(), WebSocketRequestObject(subscribeJson(event + std::string(limit - event.size() + 1, 'a'))));
    EXPECT_EQ(tooLong->result().errorCode, SubscriptionError::syntax_error);
    EXPECT_EQ(tooLong->result().errorMsg, "event too long");
    manager.removeAllSubscriptions(clients[0]->proxy());
    EXPECT_TRUE(manager.tree().isEmpty());
}

TEST_F(ManagerTest, UnsubscribeRemovesPathAndFragmentWhateverTheQuery)
{
    auto client = hub.connect();
    EventCounter removedEvents;
    manager.SubscriptionRemoved += Poco::delegate(&removedEvents, &EventCounter::removed);
    for (const std::string& event : std::vector<std::string>{"/svc/res/" + hexId("1") + "?$fields=a", "/svc/res/" + hexId("1") + "?$fields=b", "/svc/res/" + hexId("1") + "#x"}) {
        ASSERT_FALSE(manager.addSubscription(client->proxy(), WebSocketRequestObject(subscribeJson(event)))->isCanceled());
    }
    const WebSocketRequestObject unsubscribe("{\"type\":\"unsubscribe\",\"event\":\"/svc/res/" + hexId("1") + "\"}");
    EXPECT_EQ(manager.removeSubscription(client->proxy(), unsubscribe), 2);
    EXPECT_EQ(removedEvents.count, 2);
    EXPECT_EQ(manager.removeSubscription(client->proxy(), unsubscribe), 0);
    EXPECT_EQ(removedEvents.count, 2);
    EXPECT_EQ(manager.getSubscriptionCount(), 1u);
    manager.SubscriptionRemoved -= Poco::delegate(&removedEvents, &EventCounter::removed);
}

TEST_F(ManagerTest, UpdateLimitSendsOneFrameWithTheLastStateAfterTheLimit)
{
    auto client = hub.connect();
    subscribe(manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1"), ",\"updatelimit\":1000"), trigger);
    ASSERT_TRUE(client->nextObject());                     // ok
    ASSERT_TRUE(client->nextObject());                     // initial data
    const auto first = Clock::now();
    for (int v = 2; v <= 4; ++v) {
        value = v;
        changeElement(hexId("e1"));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    const auto frame = client->nextObject(std::chrono::seconds(5));
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getObject("data")->getValue<int>("value"), 4);
    EXPECT_GE(gap, 950);
    EXPECT_LE(gap, 1300);
    EXPECT_FALSE(client->next(std::chrono::milliseconds(1300)));  // one frame only
}

TEST_F(ManagerTest, UnchangedDataIsNotSentAgain)
{
    auto client = hub.connect();
    subscribe(manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1"), ",\"updatelimit\":0"), trigger);
    ASSERT_TRUE(client->nextObject());
    ASSERT_TRUE(client->nextObject());
    changeElement(hexId("e1"));
    EXPECT_FALSE(client->next(std::chrono::milliseconds(300)));
    value = 7;
    changeElement(hexId("e1"));
    const auto frame = client->nextObject();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getObject("data")->getValue<int>("value"), 7);
}

TEST_F(ManagerTest, PeriodicSendsEachIntervalAndNothingBeforeTheInitialUpdate)
{
    auto client = hub.connect();
    const WebSocketRequestObject request(subscribeJson("/svc/res/" + hexId("e1"), ",\"interval\":300"));
    auto subscription = manager.addSubscription(client->proxy(), request);
    ASSERT_FALSE(subscription->isCanceled());
    subscription->registerDataSource(trigger);
    changeElement(hexId("e1"));  // a change before the acknowledgement goes nowhere yet
    EXPECT_FALSE(client->next(std::chrono::milliseconds(700)));
    client->proxy().write(WebSocketResponseObject(request).toJsonString());
    subscription->initialUpdate();
    ASSERT_EQ(client->nextObject()->getValue<std::string>("status"), "ok");
    ASSERT_TRUE(client->nextObject());
    // Each gap is read here, late by what a loaded machine delays this
    // thread, which shortens the next one: the three together keep the
    // interval's pace, and none is a burst.
    const auto first = Clock::now();
    auto previous = first;
    int64_t lastStamp = 0;
    for (int i = 0; i < 3; ++i) {
        const auto frame = client->nextObject(std::chrono::seconds(3));
        const auto now = Clock::now();
        ASSERT_TRUE(frame);
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - previous).count();
        EXPECT_GE(gap, 100) << i;
        EXPECT_LE(gap, 500) << i;
        EXPECT_GT(frame->getValue<int64_t>("timestamp"), lastStamp);
        lastStamp = frame->getValue<int64_t>("timestamp");
        previous = now;
    }
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(previous - first).count();
    EXPECT_GE(total, 3 * 250);
    EXPECT_LE(total, 3 * 500);
}

TEST_F(ManagerTest, PeriodicWithNothingToSendIsPacedByItsInterval)
{
    trigger.setFetch([](const Wexa::Service::SubscriptionRequest&, WebSocketResponseObject&) { return false; });
    auto client = hub.connect();
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    auto subscription = subscribe(manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1"), ",\"interval\":200"), trigger);
    ASSERT_FALSE(subscription->isCanceled());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // About one look per interval, not a busy loop.
    EXPECT_LE(log.count("re-schedule subscription"), 8u);
    EXPECT_GE(log.count("re-schedule subscription"), 3u);
    EXPECT_EQ(client->nextObject()->getValue<std::string>("status"), "ok");
    EXPECT_FALSE(client->next(std::chrono::milliseconds(300)));
}

TEST_F(ManagerTest, GroupShareOneLoadOnlyWithTheSameAuthorisation)
{
    // 50 connections on one path with one authorisation cost one load.
    std::vector<std::unique_ptr<WsClient>> same;
    for (int i = 0; i < 50; ++i) {
        same.push_back(hub.connect());
    }
    auto other = hub.connect();
    trigger.setFetch([this](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
        Poco::JSON::Object::Ptr data = element("e1", value.load());
        data->set("owner", request.getAuthorization());
        response.setData(data);
        return true;
    });
    for (auto& c : same) {
        subscribe(manager, c->proxy(), subscribeJson("/svc/res/" + hexId("e1"), ",\"updatelimit\":0,\"Authorization\":\"alice\""),
                  trigger);
        c->nextObject();
        c->nextObject();
    }
    subscribe(manager, other->proxy(), subscribeJson("/svc/res/" + hexId("e1"), ",\"updatelimit\":0,\"Authorization\":\"bob\""),
              trigger);
    other->nextObject();
    other->nextObject();
    trigger.fetches = 0;
    value = 9;
    changeElement(hexId("e1"));
    for (auto& c : same) {
        const auto frame = c->nextObject();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->getObject("data")->getValue<std::string>("owner"), "alice");
    }
    const auto theirs = other->nextObject();
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->getObject("data")->getValue<std::string>("owner"), "bob");
    EXPECT_EQ(trigger.fetches.load(), 2);  // one per group
}

TEST_F(ManagerTest, AutoSubscriptionFollowsTheCollectionWithoutDuplicates)
{
    std::mutex mutex;
    std::vector<std::string> ids{hexId("a1"), hexId("a2"), hexId("a3")};
    trigger.setFetch([&](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
        if (request.getUrlPath().getCharacteristic() == UrlPath::SERVICE_RESOURCE) {
            Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& id : ids) {
                Poco::JSON::Object::Ptr entry = element(id, 1);
                entry->set("uri", "/svc/res/" + id);
                list->add(entry);
            }
            response.setData(list);
        } else {
            response.setData(element(request.getUrlPath().getElement(), 1));
        }
        return true;
    });
    auto client = hub.connect();
    const auto resource = subscribe(
        manager, client->proxy(),
        subscribeJson("/svc/res?$fields=value&$limit=5#t1", ",\"autosubscribe\":true,\"Authorization\":\"alice\""),
        trigger);
    ASSERT_FALSE(resource->isCanceled());
    EXPECT_EQ(manager.getSubscriptionCount(), 4u);
    std::vector<std::string> acknowledged;
    for (int i = 0; i < 8; ++i) {
        const auto frame = client->nextObject();
        ASSERT_TRUE(frame);
        if (frame->has("status") && frame->getValue<std::string>("event").find("/svc/res/") == 0) {
            acknowledged.push_back(frame->getValue<std::string>("event"));
        }
    }
    ASSERT_EQ(acknowledged.size(), 3u);
    EXPECT_EQ(acknowledged[0], "/svc/res/" + hexId("a1") + "?$fields=value#t1");
    // Running again (as the request processor and a change may at once)
    // subscribes nothing twice.
    std::thread again([&] { manager.handleAutoSubscribe(resource); });
    manager.handleAutoSubscribe(resource);
    again.join();
    EXPECT_EQ(manager.getSubscriptionCount(), 4u);
    // An element that went is unsubscribed; a new one is subscribed.
    {
        std::lock_guard<std::mutex> lock(mutex);
        ids = {hexId("a1"), hexId("a3"), hexId("a4")};
    }
    manager.handleAutoSubscribe(resource);
    EXPECT_EQ(manager.getSubscriptionCount(), 4u);
    Wexa::Service::SubscriptionTree::SubscriptionList elements;
    ASSERT_TRUE(manager.tree().getElementSubscriptionsPerWebsocket(UrlPath("/svc/res"), client->proxy(), elements));
    std::vector<std::string> paths;
    for (const auto& s : elements) {
        paths.push_back(s->getUri().getPath());
        EXPECT_EQ(s->getAuthorization(), "alice");  // vetted like the collection
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/svc/res/" + hexId("a1"), "/svc/res/" + hexId("a3"),
                                               "/svc/res/" + hexId("a4")}));
    // Unsubscribing the collection with "autosubscribe" takes its elements
    // along; without it they would stay.
    const WebSocketRequestObject unsubscribe(
        "{\"type\":\"unsubscribe\",\"event\":\"/svc/res#t1\",\"autosubscribe\":true}");
    EXPECT_EQ(manager.removeSubscription(client->proxy(), unsubscribe), 1);
    EXPECT_EQ(manager.getSubscriptionCount(), 0u);
    EXPECT_TRUE(manager.tree().isEmpty());
}

// A writer that changes what is watched during every round of a run, and
// reports it from a thread of its own: the thread that reported first runs
// a bounded number of rounds and returns, the rest of the run goes on
// elsewhere, and the client still gets the state after the last change.
struct RoundCounter {
    std::atomic<std::thread::id> reporter{};
    std::atomic<int> rounds{0};  // the reporter's loads
    void count()
    {
        if (std::this_thread::get_id() == reporter.load()) {
            ++rounds;
        }
    }
};

// Declared after what the test's data source uses: the updater's worker,
// which may still run a handed-over round, has ended before that goes.
struct EngineStopped {
    SubscriptionManager& manager;
    ~EngineStopped() { manager.shutdown(); }
};

TEST_F(ManagerTest, AReporterRunsBoundedRoundsWhileOthersKeepChangingTheGroup)
{
    constexpr int kLast = 40;
    RoundCounter counter;
    std::atomic<bool> writing{false};
    EngineStopped stopped{manager};
    trigger.setFetch([&](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
        counter.count();
        const int seen = value.load();
        response.setData(element(request.getUrlPath().getElement(), seen));
        if (writing.load() && seen < kLast) {
            value = seen + 1;
            std::thread([&] { changeElement(hexId("e1")); }).join();  // finds the run under way
        }
        return true;
    });
    auto client = hub.connect();
    subscribe(manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1"), ",\"updatelimit\":0"), trigger);
    ASSERT_TRUE(client->nextObject());  // ok
    ASSERT_TRUE(client->nextObject());  // initial data
    writing = true;
    counter.reporter = std::this_thread::get_id();
    value = 2;
    changeElement(hexId("e1"));
    EXPECT_LE(counter.rounds.load(), static_cast<int>(SubscriptionManager::MAX_ROUNDS_PER_CALL));
    int last = 0;
    while (last < kLast) {
        const auto frame = client->nextObject();
        ASSERT_TRUE(frame) << "the last value sent was " << last;
        last = frame->getObject("data")->getValue<int>("value");
    }
    EXPECT_EQ(last, kLast);
}

TEST_F(ManagerTest, AnAutoSubscriptionRunsBoundedRoundsWhileTheCollectionKeepsChanging)
{
    constexpr int kLast = 20;
    RoundCounter counter;
    std::atomic<bool> writing{false};
    std::atomic<int> size{1};
    SubscriptionObjectPtr resource;
    EngineStopped stopped{manager};
    trigger.setFetch([&](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
        if (request.getUrlPath().getCharacteristic() != UrlPath::SERVICE_RESOURCE) {
            response.setData(element(request.getUrlPath().getElement(), 1));
            return true;
        }
        counter.count();
        const int listed = size.load();
        Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
        for (int i = 1; i <= listed; ++i) {
            const std::string id = hexId("c" + std::to_string(i));
            Poco::JSON::Object::Ptr entry = element(id, 1);
            entry->set("uri", "/svc/res/" + id);
            list->add(entry);
        }
        response.setData(list);
        if (writing.load() && listed < kLast) {
            size = listed + 1;
            std::thread([&] { manager.handleAutoSubscribe(resource); }).join();  // finds the run under way
        }
        return true;
    });
    auto client = hub.connect();
    resource = subscribe(manager, client->proxy(), subscribeJson("/svc/res", ",\"autosubscribe\":true"), trigger);
    ASSERT_FALSE(resource->isCanceled());
    ASSERT_EQ(manager.getSubscriptionCount(), 2u);
    writing = true;
    counter.reporter = std::this_thread::get_id();
    size = 2;
    manager.handleAutoSubscribe(resource);
    EXPECT_LE(counter.rounds.load(), static_cast<int>(SubscriptionManager::MAX_ROUNDS_PER_CALL));
    EXPECT_TRUE(nx::testing::eventually([&] { return manager.getSubscriptionCount() == 1u + kLast; }))
        << manager.getSubscriptionCount();
}

TEST_F(ManagerTest, AConnectionClosedDuringAutoSubscriptionLeavesNothing)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> listing{false};
    trigger.setFetch([&](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
        if (request.getUrlPath().getCharacteristic() == UrlPath::SERVICE_RESOURCE) {
            listing = true;
            released.wait_for(std::chrono::seconds(20));
            Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
            for (const char* id : {"b1", "b2", "b3"}) {
                Poco::JSON::Object::Ptr entry = element(hexId(id), 1);
                entry->set("uri", "/svc/res/" + hexId(id));
                list->add(entry);
            }
            response.setData(list);
        } else {
            response.setData(element(request.getUrlPath().getElement(), 1));
        }
        return true;
    });
    // Another client keeps the collection's node in the tree.
    auto other = hub.connect();
    ASSERT_FALSE(manager.addSubscription(other->proxy(), WebSocketRequestObject(subscribeJson("/svc/res")))->isCanceled());
    auto client = hub.connect();
    auto resource = manager.addSubscription(
        client->proxy(), WebSocketRequestObject(subscribeJson("/svc/res", ",\"autosubscribe\":true")));
    ASSERT_FALSE(resource->isCanceled());
    resource->registerDataSource(trigger);
    std::thread run([&] { manager.handleAutoSubscribe(resource); });
    ASSERT_TRUE(nx::testing::eventually([&] { return listing.load(); }));
    EXPECT_EQ(manager.removeAllSubscriptions(client->proxy()), 1);  // the websocket closed
    release.set_value();
    run.join();
    EXPECT_EQ(manager.getSubscriptionCountPerWebsocket(client->proxy()), 0u);
    EXPECT_EQ(manager.getSubscriptionCount(), 1u);
}

TEST_F(ManagerTest, ASlowDataSourceHoldsUpOnlyItsOwnChange)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> slowEntered{false};
    trigger.setFetch([&](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
        if (request.getUrlPath().getElement() == hexId("51") && value.load() > 1) {
            slowEntered = true;
            released.wait_for(std::chrono::seconds(20));
        }
        response.setData(element(request.getUrlPath().getElement(), value.load()));
        return true;
    });
    auto slowClient = hub.connect();
    auto fastClient = hub.connect();
    subscribe(manager, slowClient->proxy(), subscribeJson("/svc/res/" + hexId("51"), ",\"updatelimit\":0"), trigger);
    subscribe(manager, fastClient->proxy(), subscribeJson("/svc/res/" + hexId("fa"), ",\"updatelimit\":0"), trigger);
    for (auto* c : {slowClient.get(), fastClient.get()}) {
        c->nextObject();
        c->nextObject();
    }
    value = 2;
    std::thread slowChange([&] { changeElement(hexId("51")); });
    ASSERT_TRUE(nx::testing::eventually([&] { return slowEntered.load(); }));
    changeElement(hexId("fa"));
    const auto frame = fastClient->nextObject(std::chrono::seconds(5));
    release.set_value();
    slowChange.join();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getObject("data")->getValue<int>("value"), 2);
    EXPECT_TRUE(slowClient->nextObject());
}

TEST_F(ManagerTest, OneFailingGroupDoesNotStopTheOthers)
{
    trigger.setFetch([&](const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) {
        if (value.load() > 1 && request.getUrlPath().getCharacteristic() == UrlPath::SERVICE_RESOURCE) {
            throw Poco::DataException("broken collection");
        }
        Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
        list->add(element("e" + std::to_string(value.load()), value.load()));
        if (request.getUrlPath().getCharacteristic() == UrlPath::SERVICE_RESOURCE) {
            response.setData(list);
        } else {
            response.setData(element("e1", value.load()));
        }
        return true;
    });
    auto client = hub.connect();
    subscribe(manager, client->proxy(), subscribeJson("/svc/res", ",\"updatelimit\":0"), trigger);
    subscribe(manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1"), ",\"updatelimit\":0"), trigger);
    for (int i = 0; i < 4; ++i) {
        client->nextObject();
    }
    value = 2;
    sfw_util_test::Framework_log_capture log;
    changeElement(hexId("e1"));  // the resource's group fails first (key order), the element's still goes
    const auto frame = client->nextObject();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getValue<std::string>("event"), "/svc/res/" + hexId("e1"));
    EXPECT_EQ(log.count("broken collection"), 1u);
}

TEST_F(ManagerTest, ClosingTheConnectionDropsItsSubscriptions)
{
    auto client = hub.connect();
    subscribe(manager, client->proxy(), subscribeJson("/svc/res/" + hexId("e1")), trigger);
    subscribe(manager, client->proxy(), subscribeJson("/svc/res"), trigger);
    EXPECT_EQ(manager.getSubscriptionCountPerWebsocket(client->proxy()), 2u);
    EXPECT_EQ(manager.removeAllSubscriptions(client->proxy()), 2);
    EXPECT_EQ(manager.getSubscriptionCount(), 0u);
    EXPECT_TRUE(manager.tree().isEmpty());
}

}  // namespace
}  // namespace sfw_subscr_test
