// Subscriptions of the proxies against the python3 resource server's event
// websocket: notifications and unknown events reach the proxies on the
// library's notification worker, where callbacks may call into the client
// and may release the proxy they are called for.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>


#include <gtest/gtest.h>

#include "ara/log/logging.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "nx/testing/gate.h"
#include "nx/testing/wait.h"
#include "proxy/notification_worker.h"
#include "proxy/test/proxy_fixture.h"
#include "test/process_memory.h"
#include "wexa/query.h"
#include "wexa/subscription.h"

namespace {

using namespace std::chrono_literals;
using wexa::test::ElementId;

class ProxySubscriptions : public wexa::test::ProxyTest {
protected:
    void Notify(const std::string& event, const std::string& data)
    {
        ASSERT_TRUE(m_server->Control("notify", R"({"event": ")" + event + R"(", "data": )" + data + "}"));
    }
};

// Read from a copy taken under the object's lock: the worker may be
// writing the object meanwhile.
bool notified_open(const wexa::BaseXObject& element)
{
    return ara::rest::ogm::Get<ara::rest::ogm::Bool>(*element.ToOGM(), "open").GetValue();
}

TEST_F(ProxySubscriptions, a_notification_updates_the_subscribed_proxy)
{
    StartServer({"--items", "2"});
    ASSERT_EQ(m_resource->GetSize(), 2u);
    const auto door0 = Kept("door0");
    const auto subscription = door0->Subscribe(false, ara::rest::EventPolicy::kTriggered, 0us);
    ASSERT_TRUE(subscription);
    EXPECT_FALSE(subscription->IsAutosubscribe());
    EXPECT_TRUE(door0->IsLoaded());
    const std::string event = SubscribedEvent(ElementId(0));
    ASSERT_FALSE(event.empty());
    EXPECT_NE(m_server->WebsocketMessages().front().find("\"autosubscribe\":false"), std::string::npos)
        << m_server->WebsocketMessages().front();
    EXPECT_FALSE(m_client->IsUnknownEventNotificationHandlerSet());

    Notify(event, R"({"open": true})");
    EXPECT_TRUE(nx::testing::eventually([&] { return notified_open(*door0); }));
    // Data that is no object or array changes nothing.
    Notify(event, R"("closed")");
    EXPECT_TRUE(wexa::detail::DrainNotificationTasks(30000));
    EXPECT_TRUE(notified_open(*door0));
}

// The proxy's Unsubscribe and Resubscribe reach every handle it holds, in
// the order they were made, and the list keeps them.
TEST_F(ProxySubscriptions, unsubscribe_and_resubscribe_reach_every_handle_in_order)
{
    StartServer({"--items", "2"});
    ASSERT_EQ(m_resource->GetSize(), 2u);
    const auto door0 = Kept("door0");
    EXPECT_TRUE(door0->GetSubscriptions().empty());
    wexa::ElementQuery query;
    query.FilterByName("door0");
    const auto plain = door0->Subscribe(false, ara::rest::EventPolicy::kTriggered, 0us);
    const auto filtered = door0->Subscribe(query, false, ara::rest::EventPolicy::kTriggered, 0us);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(filtered);
    using Handles = std::vector<std::shared_ptr<wexa::Subscription>>;
    const auto handles = [&door0] {
        const auto list = door0->GetSubscriptions();
        return Handles(list.begin(), list.end());
    };
    EXPECT_EQ(handles(), (Handles{plain, filtered}));
    const auto count = [this](const std::string& type) {
        std::vector<std::string> seen;
        for (const auto& message : m_server->WebsocketMessages()) {
            if (message.find("\"type\":\"" + type + "\"") != std::string::npos) {
                seen.push_back(message);
            }
        }
        return seen;
    };
    ASSERT_TRUE(nx::testing::eventually([&] { return count("subscribe").size() == 2; }));

    door0->Unsubscribe();
    for (const auto& handle : {plain, filtered}) {
        EXPECT_EQ(handle->GetSubscriptionState(), ara::rest::SubscriptionState::kCanceled);
    }
    ASSERT_TRUE(nx::testing::eventually([&] { return count("unsubscribe").size() == 2; }));
    const auto unsubscribed = count("unsubscribe");
    EXPECT_EQ(unsubscribed[0].find("name"), std::string::npos) << unsubscribed[0];
    EXPECT_NE(unsubscribed[1].find("name"), std::string::npos) << unsubscribed[1];
    EXPECT_EQ(door0->GetSubscriptions().size(), 2u);

    door0->Resubscribe();
    for (const auto& handle : {plain, filtered}) {
        EXPECT_EQ(handle->GetSubscriptionState(), ara::rest::SubscriptionState::kResubscribed);
    }
    EXPECT_TRUE(nx::testing::eventually([&] { return count("subscribe").size() == 4; }));
    EXPECT_EQ(handles(), (Handles{plain, filtered}));
}

// A notified element list is merged into the subscribed resource: a kept
// element is updated in place, a new one joins, a missing one leaves.
TEST_F(ProxySubscriptions, a_notified_list_is_merged_into_the_subscribed_resource)
{
    StartServer({"--items", "2"});
    ASSERT_EQ(m_resource->GetSize(), 2u);
    const auto door0 = Kept("door0");
    ASSERT_TRUE(m_resource->Subscribe(false));
    const std::string event = SubscribedEvent("/svc/doors");
    ASSERT_FALSE(event.empty());
    const std::string hatch = ElementId(4100);
    Notify(event, R"([{"id": ")" + ElementId(0) + R"(", "name": "door0", "uri": "/svc/doors/)" + ElementId(0) +
                      R"(", "open": true}, {"id": ")" + hatch + R"(", "name": "hatch", "uri": "/svc/doors/)" + hatch +
                      R"(", "open": false}])");
    EXPECT_TRUE(nx::testing::eventually([&] { return Kept("hatch") && !Kept("door1"); }));
    EXPECT_TRUE(wexa::detail::DrainNotificationTasks(30000));
    EXPECT_EQ(Kept("door0"), door0);
    EXPECT_TRUE(notified_open(*door0));
    EXPECT_EQ(m_resource->GetChildren().size(), 2u);
    EXPECT_EQ(Added(), (std::vector<std::string>{"door0", "door1", "hatch"}));
    EXPECT_EQ(Removed(), std::vector<std::string>{"door1"});
    EXPECT_EQ(m_server->WaitForRequests(1).size(), 1u) << "nothing fetched for the notification";
}

TEST_F(ProxySubscriptions, an_unknown_event_creates_the_element_only_in_a_resource_already_held)
{
    StartServer({"--items", "2"});
    ASSERT_EQ(m_resource->GetSize(), 2u);
    ASSERT_TRUE(m_resource->Subscribe(true));
    ASSERT_TRUE(m_client->IsUnknownEventNotificationHandlerSet());
    ASSERT_FALSE(SubscribedEvent("/svc/doors").empty());

    const std::string id = ElementId(4000);
    const std::string announced =
        R"({"id": ")" + id + R"(", "name": "skylight", "uri": "/svc/doors/)" + id + R"(", "open": true})";
    Notify("/svc/doors/" + id, announced);
    // The element joins its resource before the worker has applied its data.
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto kept = Kept("skylight");
        return kept && kept->ToOGM()->HasField("open");
    }));
    const auto skylight = Kept("skylight");
    ASSERT_TRUE(skylight);
    EXPECT_FALSE(skylight->IsNew());
    EXPECT_TRUE(notified_open(*skylight));

    // The same Uri again finds the element and updates it.
    Notify("/svc/doors/" + id, R"({"open": false})");
    EXPECT_TRUE(nx::testing::eventually([&] { return !notified_open(*skylight); }));

    // Under a resource the client does not hold, and for a two-segment
    // path, nothing is made (and nothing fetched).
    const std::string stranger = ElementId(4001);
    Notify("/svc/windows/" + stranger,
           R"({"id": ")" + stranger + R"(", "name": "pane", "uri": "/svc/windows/)" + stranger + R"("})");
    Notify("/svc/" + stranger, R"({"id": ")" + stranger + R"(", "name": "pane", "uri": "/svc/)" + stranger + R"("})");
    EXPECT_TRUE(wexa::detail::DrainNotificationTasks(30000));
    EXPECT_EQ(m_resource->GetChildren().size(), 3u);
    EXPECT_EQ(Added(), (std::vector<std::string>{"door0", "door1", "skylight"}));
    EXPECT_EQ(m_server->WaitForRequests(1).size(), 1u);
}

TEST_F(ProxySubscriptions, the_query_form_subscribes_with_exactly_the_querys_parameters_and_one_handler_stays)
{
    StartServer({"--items", "2"});
    auto filtered = ara::rest::MakeSharedPointer<wexa::Resource>(
        m_client, ara::rest::Uuid("00000000-0000-4000-8000-100000000001"),
        ara::rest::Uri::Builder(m_server->Base() + "/svc/doors?old=1").ToUri(), "filtered");
    wexa::ElementQuery query;
    query.FilterByName("door1");
    ASSERT_TRUE(filtered->Subscribe(query, true));
    const std::string event = SubscribedEvent("door1");
    EXPECT_NE(event.find("/svc/doors?name=door1"), std::string::npos) << event;
    EXPECT_EQ(event.find("old=1"), std::string::npos) << event;
    EXPECT_TRUE(filtered->GetUnknownEventNotificationHandler());

    // A second proxy on the same client with autosubscribe keeps the
    // client's handler (the first proxy's).
    ASSERT_TRUE(m_resource->Subscribe(true));
    EXPECT_FALSE(m_resource->GetUnknownEventNotificationHandler());
    EXPECT_TRUE(m_client->IsUnknownEventNotificationHandlerSet());
}

TEST_F(ProxySubscriptions, callbacks_of_a_notification_may_call_into_the_client_and_release_their_proxy)
{
    StartServer({"--items", "2"});
    ASSERT_EQ(m_resource->GetSize(), 2u);

    // A callback that fetches: on the notification worker it may.
    std::atomic<int> refreshed{0};
    m_resource->SetPostAddCallback([&](std::shared_ptr<wexa::BaseXObject> child) {
        if (auto element = std::dynamic_pointer_cast<wexa::Element>(child); element && element->Refresh(false)) {
            ++refreshed;
        }
    });
    ASSERT_TRUE(m_resource->Subscribe(true));
    ASSERT_FALSE(SubscribedEvent("/svc/doors").empty());
    // The server holds "stubborn" (unlisted), so its refresh answers 200.
    const std::string stubborn = ElementId(1002);
    Notify("/svc/doors/" + stubborn,
           R"({"id": ")" + stubborn + R"(", "name": "stubborn", "uri": "/svc/doors/)" + stubborn + R"("})");
    EXPECT_TRUE(nx::testing::eventually([&] { return refreshed.load() == 1; }));

    // A proxy whose only owner goes in its own update callback is destroyed
    // on the worker, which unsubscribes it.
    const std::string id = ElementId(0);
    auto lone = ara::rest::MakeSharedPointer<wexa::Element>(
        m_client, ara::rest::Uuid(id), ara::rest::Uri::Builder(m_server->Base() + "/svc/doors/" + id).ToUri(),
        "lone");
    lone->SetNew(false);
    std::atomic<bool> released{false};
    lone->SetPostUpdateCallback([&](std::shared_ptr<wexa::BaseXObject>) {
        lone.reset();
        released = true;
    });
    ASSERT_TRUE(lone->Subscribe(false));
    const std::string event = SubscribedEvent(ElementId(0));
    ASSERT_FALSE(event.empty());
    Notify(event, R"({"open": true})");
    EXPECT_TRUE(nx::testing::eventually([&] { return released.load(); }));
    EXPECT_TRUE(wexa::detail::DrainNotificationTasks(30000));
    EXPECT_TRUE(nx::testing::eventually([&] {
        for (const auto& message : m_server->WebsocketMessages()) {
            if (message.find("\"type\":\"unsubscribe\"") != std::string::npos && message.find(id) != std::string::npos) {
                return true;
            }
        }
        return false;
    })) << "the released subscription is unsubscribed";
}

TEST_F(ProxySubscriptions, a_flood_with_a_slow_callback_stays_bounded_and_delays_no_other_proxy)
{
    StartServer({"--items", "2"});
    ASSERT_EQ(m_resource->GetSize(), 2u);
    const auto flooded = Kept("door0");
    const auto other = Kept("door1");
    ASSERT_TRUE(flooded && other);
    ASSERT_TRUE(flooded->Subscribe(false));
    ASSERT_TRUE(other->Subscribe(false));
    const std::string flood_event = SubscribedEvent(ElementId(0));
    const std::string other_event = SubscribedEvent(ElementId(1));
    ASSERT_FALSE(flood_event.empty() || other_event.empty());

    // Shared with the callbacks, which may outlive a failed assertion here.
    struct Seen {
        std::atomic<int> updates{0};
        std::atomic<long> last{-1};
        std::atomic<std::size_t> most_rss{0};
        std::atomic<std::size_t> most_heap{0};
        std::atomic<bool> other_seen{false};
        std::atomic<double> other_late_ms{0};
    };
    const auto seen = std::make_shared<Seen>();
    const auto raise = [](std::atomic<std::size_t>& most, std::size_t now) {
        std::size_t was = most.load();
        while (now > was && !most.compare_exchange_weak(was, now)) {
        }
    };
    // The websocket decoder and the JSON reader go byte by byte, about 1 ms
    // an event under AddressSanitizer and 4 ms under ThreadSanitizer: there
    // a part of the flood keeps the run short, and the callback's work is
    // stretched so that the events still come faster than it takes.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kEvents = 4000;
    constexpr auto kWork = 2ms;
#elif defined(__SANITIZE_THREAD__)
    constexpr long kEvents = 1000;
    constexpr auto kWork = 10ms;
#else
    constexpr long kEvents = 20000;
    constexpr auto kWork = 2ms;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::size_t kRssBound = wexa::test::kRssSlack + 128u * 1024 * 1024;  // the shadow, caches
#else
    constexpr std::size_t kRssBound = wexa::test::kRssSlack;
#endif
    // The level an earlier case's log capture left (every line let
    // through) would have the REST layer queue each 10 KB event whole for
    // the log writer, up to its 4,096 lines: 40 MB that are not the
    // client's. The figures are taken under the level a program starts
    // with, whatever ran before in the process.
    ara::log::InitLogging("TEST", "tests", ara::log::LogLevel::kWarn, static_cast<ara::log::LogMode>(0));
    const std::size_t rss_before = wexa::test::RssBytes();
    const std::size_t heap_before = wexa::test::HeapBytes();
    // The first callback lasts until the whole flood is written, so that data
    // waits for it however fast this build decodes; the later ones take the
    // application's slow work.
    const auto server = m_server.get();
    flooded->SetPostUpdateCallback([seen, raise, kWork, server](std::shared_ptr<wexa::BaseXObject> self) {
        if (seen->updates.load() == 0) {
            nx::testing::eventually([server] { return !server->Flooded().empty(); }, 120s);
        }
        std::this_thread::sleep_for(kWork);  // the application's slow work
        raise(seen->most_rss, wexa::test::RssBytes());
        raise(seen->most_heap, wexa::test::HeapBytes());
        ++seen->updates;
        seen->last = ara::rest::ogm::Get<ara::rest::ogm::Int>(*self->ToOGM(), "seq").GetValue();
    });
    other->SetPostUpdateCallback([seen](std::shared_ptr<wexa::BaseXObject> self) {
        const double now = std::chrono::duration<double, std::milli>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        seen->other_late_ms = now - ara::rest::ogm::Get<ara::rest::ogm::Real>(*self->ToOGM(), "sent").GetValue();
        seen->other_seen = true;
    });
    const std::unique_ptr<void, std::function<void(void*)>> quiet(nullptr, [&](void*) {
        flooded->SetPostUpdateCallback({});
        other->SetPostUpdateCallback({});
    });

    ASSERT_TRUE(m_server->Control("flood", R"({"event": ")" + flood_event + R"(", "count": )" +
                                              std::to_string(kEvents) + R"(, "bytes": 10240, "other": ")" +
                                              other_event + R"("})"));
    // Every event arrives; the newest data is applied last.
    ASSERT_TRUE(nx::testing::eventually([&] { return seen->last.load() == kEvents - 1; }, 120s))
        << "last applied " << seen->last.load() << ", flood written: " << m_server->Flooded().size();
    ASSERT_TRUE(wexa::detail::DrainNotificationTasks(30000));
    EXPECT_EQ(seen->last.load(), kEvents - 1);
    EXPECT_LT(seen->updates.load(), kEvents) << "older data waiting for the slow callback was replaced";

    // The other proxy's one notification did not wait for the flood's
    // callbacks (10,000 of them before it would take 20 s).
    ASSERT_TRUE(seen->other_seen.load()) << "the other proxy's notification was not applied";
    EXPECT_LT(seen->other_late_ms.load(), 3000.0);
    // Memory: the waiting data is one copy per proxy, not one per event
    // (a queue of them would hold 10 KB for each event not yet applied).
    EXPECT_LT(seen->most_heap.load(), heap_before + 8u * 1024 * 1024);
    EXPECT_LT(seen->most_rss.load(), rss_before + kRssBound);
}

// A resource whose element making waits at a gate once: the moment an
// unknown event has found no element and is about to make one.
class HeldResource : public wexa::Resource {
public:
    using wexa::Resource::Resource;
    std::shared_ptr<wexa::Element> MakeElement(const ara::rest::Uuid& id, const ara::rest::Uri& uri,
                                               std::string name) override
    {
        if (hold.exchange(false)) {
            made.pass();
        }
        return wexa::Resource::MakeElement(id, uri, std::move(name));
    }
    std::atomic<bool> hold{false};
    nx::testing::Gate made;
};

// An unknown event announcing an element meets a refresh that lists the
// same element on another thread, after the event looked for it and found
// none: the resource keeps one object of it, the listed one, and the
// event's data goes there.
TEST(UnknownEvents, an_announced_element_meeting_a_refresh_that_lists_it_is_kept_once)
{
    namespace ogm = ara::rest::ogm;
    auto* allocator = ara::rest::GetDefaultAllocator();
    const auto client = wexa::detail::HostClients::MakeClient("127.0.0.1", 9);
    const auto resource = ara::rest::MakeSharedPointer<HeldResource>(
        client, ara::rest::Uuid::MakeV4(), ara::rest::Uri::Builder("http://127.0.0.1:9/svc/doors").ToUri(), "doors");
    resource->InitUnknownNotificationHandler();
    const auto handler = resource->GetUnknownEventNotificationHandler();
    ASSERT_TRUE(handler);

    const std::string id = ElementId(7);
    const std::string path = "/svc/doors/" + id;
    auto announced = ara::rest::MakePointer<ogm::Object>(allocator);
    const auto text = [&](ogm::Object& object, const char* name, const std::string& value) {
        object.Append(ara::rest::MakePointer<ogm::Field>(
            allocator, name, ara::rest::Pointer<ogm::Value>(ara::rest::MakePointer<ogm::String>(allocator, value))));
    };
    text(*announced, "id", id);
    text(*announced, "uri", path);
    text(*announced, "name", "door7");
    text(*announced, "state", "open");
    auto message = ara::rest::MakePointer<ogm::Object>(allocator);
    message->Append(
        ara::rest::MakePointer<ogm::Field>(allocator, "data", ara::rest::Pointer<ogm::Value>(std::move(announced))));

    resource->hold = true;
    handler(path, *message);
    ASSERT_TRUE(resource->made.wait_held());
    const auto listed = resource->MakeElement(ara::rest::Uuid(id), ara::rest::Uri::Builder(path).ToUri(), "door7");
    listed->SetNew(false);
    wexa::Resource::Elements fetched(allocator);
    fetched.push_back(listed);
    resource->Merge(fetched);
    resource->made.open();
    ASSERT_TRUE(wexa::detail::DrainNotificationTasks(20000));

    const auto children = resource->GetChildren();
    ASSERT_EQ(children.size(), 1U);
    EXPECT_EQ(children.front(), listed);
    EXPECT_EQ(ara::rest::ogm::Get<ogm::String>(*listed->ToOGM(), "state").GetValue(), "open");
}

} // namespace
