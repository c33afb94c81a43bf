// The proxies under several threads against the python3 resource server: an
// operation held at the point that matters (a callback in flight, an update
// being applied on the notification worker) met by the application's other
// calls, and calls of several threads on one proxy at once.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/gate.h"
#include "nx/testing/wait.h"
#include "proxy/notification_worker.h"
#include "proxy/test/proxy_fixture.h"
#include "test/concurrency.h"
#include "test_rounds.h"
#include "wexa/subscription.h"

namespace {

using namespace std::chrono_literals;
using wexa::test::ElementId;

using wexa::test::ExpectNoneWaits;
using wexa::test::StartTogether;

// Adds to the shared proxy fixture a look at what the server received over its websocket, which
// the tests need to see a subscription end from the server's side.
class ProxyConcurrency : public wexa::test::ProxyTest {
protected:
    // Both texts must occur in the same message, so an unsubscribe for another element does not
    // count. The answer covers only the messages recorded so far, so a caller that expects one
    // still on its way has to ask repeatedly.
    bool Unsubscribed(const std::string& fragment) const
    {
        for (const auto& message : m_server->WebsocketMessages()) {
            if (message.find("\"type\":\"unsubscribe\"") != std::string::npos &&
                message.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// Each row stops one call inside an application callback and then makes other calls on the same
// objects from outside. A lock kept across the callback would show as a call that cannot return
// until the gate opens.
TEST_F(ProxyConcurrency, a_call_held_in_its_callback_holds_no_lock_that_other_calls_on_the_proxy_need)
{
    StartServer({"--items", "3"});
    ASSERT_EQ(m_resource->GetSize(), 3u);
    const auto door = Kept("door0");
    ASSERT_TRUE(door);

    // Raised for each row before the call starts, so the property row sends a text that no earlier
    // row used (the third row sends "description 3"). The lambda captures it by reference and
    // reads the value when the call is made.
    int description = 0;
    struct Holder {
        const char* what;
        // Installs `hold` where the call will reach it, then makes the call.
        std::function<void(std::function<void()> hold)> arm;
        std::function<bool()> call;
    };
    // The lambdas take `hold` by value because the proxy keeps the callback after `arm` has
    // returned.
    const std::vector<Holder> holders = {
        {"an element's refresh in its post-get callback",
         [&](std::function<void()> hold) {
             door->SetPostGetCallback([hold](std::shared_ptr<wexa::BaseXObject>, ara::rest::Reply&) { hold(); });
         },
         [&] { return door->Refresh(false); }},
        {"the resource's list fetch in its post-get callback",
         [&](std::function<void()> hold) {
             m_resource->SetPostGetCallback(
                 [hold](std::shared_ptr<wexa::BaseXObject>, ara::rest::Reply&) { hold(); });
         },
         [&] { return m_resource->Refresh(false); }},
        {"a property change in its post-property-change callback",
         [&](std::function<void()> hold) {
             m_resource->SetPostPropertyChangeCallback(
                 [hold](std::shared_ptr<wexa::BaseXObject>, const std::string&) { hold(); });
         },
         [&] { return m_resource->SetDescription("description " + std::to_string(description)); }},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.what);
        ++description;
        nx::testing::Gate gate;
        // Makes the hold a one-time affair: exchange gives true to the first callback only. Later
        // callbacks, from further replies or from the calls made below, find false and neither
        // block nor touch the gate.
        auto armed = std::make_shared<std::atomic<bool>>(true);
        holder.arm([&gate, armed] {
            if (armed->exchange(false)) {
                gate.pass();
            }
        });
        // Runs on a thread of its own, as the call stays blocked in its callback until this thread
        // opens the gate.
        auto held = std::async(std::launch::async, holder.call);
        ASSERT_TRUE(gate.wait_held());

        // All of these run while the holder is still in its callback, since the gate opens only
        // after this statement. The callback set here is the pre-update one, so the callback being
        // held is not the one replaced.
        ExpectNoneWaits({
            {"the list", [&] { EXPECT_EQ(m_resource->GetChildren().size(), 3u); }},
            {"a lookup", [&] { EXPECT_TRUE(m_resource->FindByNameRecursive("door2")); }},
            {"the client", [&] { EXPECT_TRUE(door->GetClient()); }},
            {"the subscriptions", [&] { door->GetSubscriptions(); }},
            {"a subscription", [&] { EXPECT_TRUE(door->Subscribe(false)); }},
            {"a callback set", [&] { door->SetPreUpdateCallback({}); }},
            {"a property read", [&] { m_resource->GetDescription(); }},
            {"the specification", [&] { door->GetSpec(); }},
        });
        gate.open();
        EXPECT_TRUE(held.get());
        // The holders' callbacks go before the next row arms its own.
        door->SetPostGetCallback({});
        m_resource->SetPostGetCallback({});
        m_resource->SetPostPropertyChangeCallback({});
    }
    EXPECT_EQ(m_resource->GetChildren().size(), 3u);
}

// Follows an element whose last application pointer goes in the middle of an update: the
// notification task's own pointer must carry it to the end of the update, and its destruction must
// then end the subscription.
TEST_F(ProxyConcurrency, a_proxy_let_go_while_its_notification_is_applied_goes_on_the_worker_after_the_update)
{
    StartServer({"--items", "1"});
    const std::string id = ElementId(0);
    // Built directly instead of being taken from the resource's list, so that `lone` is the one
    // pointer the test has to give up.
    auto lone = ara::rest::MakeSharedPointer<wexa::Element>(
        m_client, ara::rest::Uuid(id), ara::rest::Uri::Builder(m_server->Base() + "/svc/doors/" + id).ToUri(), "lone");
    lone->SetNew(false);
    // Observes the lifetime without extending it.
    const std::weak_ptr<wexa::Element> watched = lone;
    nx::testing::Gate gate;
    std::atomic<bool> updated{false};
    std::atomic<bool> alive_after_update{false};
    // Must not use `lone`: a callback stored in the element that captured a shared pointer to it
    // would form a cycle, and the element would never expire.
    lone->SetPostUpdateCallback([&](std::shared_ptr<wexa::BaseXObject> self) {
        gate.pass();
        // Reached only after the gate opens, and so after the test has reset its pointer; it uses
        // the element at a time when the application no longer owns it.
        alive_after_update = self->ToOGM() != nullptr;
        updated = true;
    });
    // The notification handler installed here holds only a weak pointer to the element, so neither
    // the subscription nor the client keeps it alive through that handler.
    const auto handle = lone->Subscribe(false);
    ASSERT_TRUE(handle);
    const std::string event = SubscribedEvent(id);
    ASSERT_FALSE(event.empty());
    // The "data" member is what the handler copies and posts to the worker; a message without it
    // would be ignored. As it is an object, the worker applies it with the element's Update.
    ASSERT_TRUE(m_server->Control("notify", R"({"event": ")" + event + R"(", "data": {"open": true}})"));
    // From here the worker is inside its task, which locked the weak pointer before applying the
    // data and holds that shared pointer until it returns.
    ASSERT_TRUE(gate.wait_held());

    // The application lets go of its only pointer while the worker is inside
    // the update: the proxy stays until the update is done. Another thread
    // asks the handle for its object all the while.
    std::atomic<bool> asking{true};
    // Races GetObject against the destruction. The loop ends early once the object is gone; if it
    // is stopped first, the last read decides, so the result is true only if the handle stopped
    // giving the object.
    auto asker = std::async(std::launch::async, [&] {
        while (asking.load()) {
            if (!handle->GetObject()) {
                return true;
            }
        }
        return !handle->GetObject();
    });
    lone.reset();
    EXPECT_FALSE(watched.expired());
    gate.open();
    // Polled, because the last pointer is released on another thread some time after the gate
    // opens.
    EXPECT_TRUE(nx::testing::eventually([&] { return watched.expired(); }));
    // Cleared only after the wait for expiry, so that the asker's last read falls after the
    // element has gone.
    asking = false;
    EXPECT_TRUE(asker.get()) << "the handle no longer gives the object";
    EXPECT_TRUE(updated.load());
    EXPECT_TRUE(alive_after_update.load());
    // Once this returns true the posted task has finished, so the worker no longer uses the gate
    // and flags that live on this stack.
    EXPECT_TRUE(wexa::detail::DrainNotificationTasks(30000));
    // The proxy's destruction ended its subscription, although the
    // application still holds the handle.
    EXPECT_TRUE(nx::testing::eventually([&] { return Unsubscribed(id); }))
        << "the proxy destroyed on the worker unsubscribes";
    EXPECT_EQ(handle->GetSubscriptionState(), ara::rest::SubscriptionState::kCanceled);
}

// Checks that simultaneous Subscribe calls lose no handle while another thread reads the list they
// append to.
TEST_F(ProxyConcurrency, subscriptions_made_on_several_threads_at_once_are_each_kept_once)
{
    StartServer({"--items", "2"});
    constexpr int kThreads = 4;
    const int rounds = nx::testing::rounds(3, 20);
    for (int round = 0; round < rounds; ++round) {
        // A fresh client and proxy per round, so that the autosubscribing
        // threads race to install the client's unknown-event handler.
        const auto client = wexa::detail::HostClients::MakeClient("127.0.0.1", m_server->Port());
        const auto resource = ara::rest::MakeSharedPointer<wexa::Resource>(
            client, ara::rest::Uuid("00000000-0000-4000-8000-100000000000"),
            ara::rest::Uri::Builder(m_server->Base() + "/svc/doors").ToUri(), "doors");
        std::atomic<bool> reading{true};
        // Copies the list over and over while it grows; a null entry would mean that a reader saw
        // something other than a finished subscription.
        auto reader = std::async(std::launch::async, [&] {
            while (reading.load()) {
                for (const auto& subscription : resource->GetSubscriptions()) {
                    EXPECT_TRUE(subscription);
                }
            }
        });
        // Threads 0 and 2 autosubscribe and may both find no unknown-event handler set, so both
        // may install one; threads 1 and 3 skip that step.
        auto made = StartTogether(kThreads, [resource](int t) { return resource->Subscribe(t % 2 == 0); });
        std::set<std::shared_ptr<wexa::Subscription>> handles;
        for (auto& future : made) {
            // Bounded, so that a deadlock between the subscribing threads is reported as a failure
            // at this line.
            ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
            handles.insert(future.get());
        }
        reading = false;
        reader.get();
        // The set merges equal pointers, so four entries mean four distinct handles. One failed
        // call would still count as an entry, a null one, hence the separate check for null.
        EXPECT_EQ(handles.size(), static_cast<std::size_t>(kThreads));
        EXPECT_FALSE(handles.count(nullptr));
        const auto kept = resource->GetSubscriptions();
        // Compared as sets because the order of the list depends on which thread finished first.
        EXPECT_EQ(std::set<std::shared_ptr<wexa::Subscription>>(kept.begin(), kept.end()), handles);
        EXPECT_TRUE(resource->IsLoaded());
        EXPECT_TRUE(client->IsUnknownEventNotificationHandlerSet());
        EXPECT_TRUE(resource->GetUnknownEventNotificationHandler());
    }
}

TEST_F(ProxyConcurrency, two_threads_changing_one_property_each_report_the_change_they_made)
{
    StartServer({"--items", "1"});
    std::atomic<int> told{0};
    m_resource->SetPostPropertyChangeCallback([&](std::shared_ptr<wexa::BaseXObject>, const std::string& name) {
        if (name == "description") {
            ++told;
        }
    });
    // Both threads set "x", then "y", and so on: every change reported is a
    // real one, so the changes to "x" and to "y" alternate and differ in
    // number by one at most.
    const int rounds = nx::testing::rounds(2000, 20000);
    std::atomic<int> to_x{0};
    std::atomic<int> to_y{0};
    for (auto& changer : StartTogether(2, [&](int) {
             for (int i = 0; i < rounds; ++i) {
                 // Only a call that returns true is counted. If both threads set "x" while the
                 // value is "y", one changes it and the other finds it done, so `to_x` grows by
                 // one.
                 if (m_resource->SetDescription(i % 2 == 0 ? "x" : "y")) {
                     ++(i % 2 == 0 ? to_x : to_y);
                 }
             }
             return true;
         })) {
        changer.get();
    }
    // A run of changes x, y, x gives 2 and 1. Two successes for the same value with no change
    // between them would let the counts drift further apart.
    EXPECT_LE(std::abs(to_x.load() - to_y.load()), 1) << to_x.load() << " to x, " << to_y.load() << " to y";
    // Every successful call must have run the callback once, and no unsuccessful call may have run
    // it.
    EXPECT_EQ(told.load(), to_x.load() + to_y.load());
    // Both threads begin with "x", so with a description that does not start as "x" the first
    // change is to "x". Equal counts then mean that the last change was to "y", and one more to
    // "x" means that it was to "x".
    EXPECT_EQ(m_resource->GetDescription(), to_x.load() > to_y.load() ? "x" : "y");
}

TEST_F(ProxyConcurrency, two_threads_adding_or_removing_one_element_send_one_request_and_one_of_them_succeeds)
{
    StartServer({"--items", "2"});
    ASSERT_EQ(m_resource->GetSize(), 2u);
    struct Row {
        const char* what;
        // The element of round `round`, ready for the call.
        std::function<std::shared_ptr<wexa::Element>(int round)> make;
        std::function<bool(const std::shared_ptr<wexa::Element>&)> call;
        // The start of the request line the call sends for it.
        std::function<std::string(const std::shared_ptr<wexa::Element>&, int round)> request;
        bool kept_after;
    };
    // The rows use separate id ranges, 4000 and up against 3000 and up, and each round has its own
    // id, so an expected request line can belong to one round only. The space that ends the DELETE
    // text closes the path, so a longer one does not match.
    const std::vector<Row> rows = {
        {"add",
         [&](int round) {
             return m_resource->MakeElement(ara::rest::Uuid(ElementId(4000 + round)),
                                            ara::rest::Uri::Builder("/svc/doors/pending").ToUri(),
                                            "made" + std::to_string(round));
         },
         [&](const std::shared_ptr<wexa::Element>& element) { return m_resource->Add(element, false); },
         [](const std::shared_ptr<wexa::Element>&, int round) {
             return "PUT /svc/doors inm=- body={\"id\":\"" + ElementId(4000 + round) + "\"";
         },
         true},
        {"remove", [&](int round) { return Join("joined" + std::to_string(round), 3000 + round); },
         [&](const std::shared_ptr<wexa::Element>& element) { return m_resource->Remove(element); },
         [](const std::shared_ptr<wexa::Element>&, int round) { return "DELETE /svc/doors/" + ElementId(3000 + round) + " "; },
         false},
    };
    const int rounds = nx::testing::rounds(20, 200);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> expected;
        for (int round = 0; round < rounds; ++round) {
            // Made before the threads start, so both calls get the same element object.
            const auto element = row.make(round);
            auto calls = StartTogether(2, [&](int) { return row.call(element); });
            // Two would mean that both threads claim the change, zero that each left it to the
            // other.
            const int succeeded = static_cast<int>(calls[0].get()) + static_cast<int>(calls[1].get());
            EXPECT_EQ(succeeded, 1) << "round " << round;
            EXPECT_EQ(static_cast<bool>(Kept(element->GetName())), row.kept_after) << "round " << round;
            expected.push_back(row.request(element, round));
        }
        // Read after all the rounds, so a second request sent late in an earlier round is counted
        // too.
        const auto requests = m_server->Requests();
        for (const auto& line : expected) {
            std::size_t sent = 0;
            for (const auto& request : requests) {
                // rfind with position 0 can match only at the start, which makes this a prefix
                // test; the rest of the request line is free.
                sent += request.rfind(line, 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(sent, 1u) << line;
        }
    }
    // The added elements stay and the joined ones are removed again: 20 rounds leave 2 + 20 = 22.
    EXPECT_EQ(m_resource->GetChildren().size(), 2u + static_cast<std::size_t>(rounds));
}

// Two fetches of the same list overlap, and the one that started first merges last. It must
// recognise the elements the other has already brought in.
TEST_F(ProxyConcurrency, a_first_use_meeting_another_threads_unmerged_fetch_lists_every_element_once)
{
    StartServer({"--items", "30"});
    const int rounds = nx::testing::rounds(3, 20);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A client of its own: the pages carry no ETag of an earlier round.
        const auto resource = ara::rest::MakeSharedPointer<wexa::Resource>(
            wexa::detail::HostClients::MakeClient("127.0.0.1", m_server->Port()),
            ara::rest::Uuid("00000000-0000-4000-8000-100000000001"),
            ara::rest::Uri::Builder(m_server->Base() + "/svc/doors").ToUri(), "doors");
        std::atomic<int> added{0};
        std::atomic<int> removed{0};
        resource->SetPostAddCallback([&](std::shared_ptr<wexa::BaseXObject>) { ++added; });
        resource->SetPostRemoveCallback([&](std::shared_ptr<wexa::BaseXObject>) { ++removed; });
        // The first thread's fetch is held at its second and last page,
        // which the ETag cache now holds with the first, before its merge;
        // the second thread's fetch is answered 304 from there.
        nx::testing::Gate gate;
        auto replies = std::make_shared<std::atomic<int>>(0);
        // The count spans both threads. The second thread starts only once the gate is held, so
        // reply 2 is the first thread's last page; replies 3 and 4 belong to the second thread and
        // pass freely.
        resource->SetPostGetCallback([&gate, replies](std::shared_ptr<wexa::BaseXObject>, ara::rest::Reply&) {
            if (++*replies == 2) {
                gate.pass();
            }
        });
        auto first = std::async(std::launch::async, [&] { return resource->GetSize(); });
        ASSERT_TRUE(gate.wait_held());
        // Runs on this thread and has to complete while the first fetch is still held before its
        // merge.
        EXPECT_EQ(resource->GetSize(), 30u) << "the second use";
        gate.open();
        EXPECT_EQ(first.get(), 30u);
        // Two pages for each of the two fetches.
        EXPECT_EQ(replies->load(), 4);
        const auto children = resource->GetChildren();
        // Counts distinct objects, so an element listed twice through one pointer would leave
        // fewer than 30.
        EXPECT_EQ(std::set<std::shared_ptr<wexa::Element>>(children.begin(), children.end()).size(), 30u);
        // If the late merge treated its elements as new, this would reach 60; if it replaced them,
        // the removals would not stay at zero.
        EXPECT_EQ(added.load(), 30);
        EXPECT_EQ(removed.load(), 0);
    }
}

} // namespace
