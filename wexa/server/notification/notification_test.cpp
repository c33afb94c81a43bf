// Subscriptions of a published tree: the path a subscription is matched
// by, the subscription status and its text, the "autosubscribe" option,
// and a python3 websockets subscriber on a running server whose tree the
// test changes as the application when the subscriber asks for it.

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "notification/notification_controller.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "wexa/server.h"
#include "wexa/server_element.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"
#include "wexa/transaction.h"

#ifndef NX_WEXA_WS_SUBSCRIPTIONS
#error "NX_WEXA_WS_SUBSCRIPTIONS: the path of the subscriber script is a build setting"
#endif

namespace wexa_notification_test {

using namespace std::chrono_literals;
using wexa::NotificationController;
using wexa::SubscriptionStatus;

// Checks the subscription rules at two levels. The controller's static functions and the status
// operators are called directly with small sets of cases, while SubscriberTest runs a real server
// and a python child process as its client. In the long walk the script leads: it prints a command
// line, the test carries it out through Do and writes one line back, so tree changes happen in the
// order the script asks for. The two thread tests change an element directly and judge the outcome
// by the child's output and exit. The fixture remembers its elements, so removed ones can still be
// asked for their status.
ara::rest::Uri UriOf(const std::string& text)
{
    return ara::rest::Uri::Builder(text, ara::rest::GetDefaultAllocator()).ToUri();
}

// Makes an object with exactly one field. Passed to Update, it names only the field to change,
// which lets two threads write different fields of one element.
ara::rest::Pointer<ara::rest::ogm::Object> ObjectWith(const std::string& name, ara::rest::Pointer<ara::rest::ogm::Value> value)
{
    auto object = ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator());
    object->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), name, std::move(value)));
    return object;
}

ara::rest::Pointer<ara::rest::ogm::Object> NumberObject(long n)
{
    return ObjectWith("n", ara::rest::Pointer<ara::rest::ogm::Value>(
                               ara::rest::MakePointer<ara::rest::ogm::Int>(ara::rest::GetDefaultAllocator(), n)));
}

TEST(NotificationControllerTest, SubscriptionsMatchObjectsByPathAlone)
{
    // Scheme, host, query and fragment drop out, while letter case counts. The closing slash
    // matters beyond equality: SendElementGone finds objects below a path by prefix, and
    // "/svc/res/" is no prefix of "/svc/res2/", whereas "/svc/res" would be.
    const struct {
        const char* uri;
        const char* comparable;
    } cases[] = {
        {"/svc/res", "/svc/res/"},
        {"/svc/res/", "/svc/res/"},
        {"/svc/res?$fields=name", "/svc/res/"},
        {"http://host:8080/svc/res/?$expand=a#top", "/svc/res/"},
        {"/", "/"},
        {"", "/"},
        {"/Svc/Res", "/Svc/Res/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NotificationController::GetComparableURI(UriOf(c.uri)), c.comparable) << c.uri;
    }
}

TEST(NotificationControllerTest, StatusFlagsAndTheirText)
{
    // The output operator names the three single values and prints everything else as the combined
    // text. The value 8, which equals none of the named cases, pins that default branch.
    const struct {
        SubscriptionStatus status;
        const char* text;
    } cases[] = {
        {SubscriptionStatus::kNone, "None"},
        {SubscriptionStatus::kSubscribed, "Subscribed"},
        {SubscriptionStatus::kAutosubscribed, "Autosubscribed"},
        {SubscriptionStatus::kSubscribed | SubscriptionStatus::kAutosubscribed, "Autosubscribed | Subscribed"},
        {static_cast<SubscriptionStatus>(8), "Autosubscribed | Subscribed"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        out << c.status;
        EXPECT_EQ(out.str(), c.text);
    }
    // IsSubscribed asks for a subscription made by a client itself: a status that holds only the
    // automatic flag, set for records with a parent id, does not count.
    const auto both = SubscriptionStatus::kSubscribed | SubscriptionStatus::kAutosubscribed;
    EXPECT_TRUE(wexa::IsSubscribed(both));
    EXPECT_FALSE(wexa::IsSubscribed(SubscriptionStatus::kAutosubscribed));
    EXPECT_EQ(both & SubscriptionStatus::kAutosubscribed, SubscriptionStatus::kAutosubscribed);
}

TEST(NotificationControllerTest, AutosubscribeOptionIsABooleanOrAbsent)
{
    auto* allocator = ara::rest::GetDefaultAllocator();
    EXPECT_FALSE(NotificationController::IsAutosubscribe(ara::rest::ogm::Object(allocator)));
    EXPECT_TRUE(NotificationController::IsAutosubscribe(
        *ObjectWith("autosubscribe", ara::rest::MakePointer<ara::rest::ogm::Bool>(allocator, true))));
    EXPECT_FALSE(NotificationController::IsAutosubscribe(
        *ObjectWith("autosubscribe", ara::rest::MakePointer<ara::rest::ogm::Bool>(allocator, false))));
    // The exception is the expected outcome, so reaching the line after the call is the failure.
    // SubscribtionState relies on this exception type: it catches it and answers 400 "Syntax
    // error" instead of accepting the subscription.
    const auto refused = [&](ara::rest::Pointer<ara::rest::ogm::Value> value) {
        try {
            NotificationController::IsAutosubscribe(*ObjectWith("autosubscribe", std::move(value)));
            ADD_FAILURE() << "a value that is no boolean was taken";
        } catch (const ara::rest::DataModelException& error) {
            EXPECT_STREQ(error.what(), "Field 'autosubscribe' does not exist");
        }
    };
    // Neither value is converted, although "true" and 1 look like a yes. The message speaks of a
    // missing field even though the field is there with another type.
    refused(ara::rest::MakePointer<ara::rest::ogm::String>(allocator, "true"));
    refused(ara::rest::MakePointer<ara::rest::ogm::Int>(allocator, 1));
}

// A running server with /vehicle/seats (seat-a n=1, seat-b n=2) and
// /vehicle/doors (door-01 to door-30), changed on the subscriber's asking.
class SubscriberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = wexa::Server::Make("127.0.0.1", 0);
        m_service = ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(), UriOf("/vehicle"),
                                                                      "vehicle");
        m_seats = MakeResource("seats");
        m_doors = MakeResource("doors");
        AddElement(*m_seats, "seat-a", 1);
        AddElement(*m_seats, "seat-b", 2);
        for (long n = 1; n <= 30; ++n) {
            AddElement(*m_doors, (n < 10 ? "door-0" : "door-") + std::to_string(n), n);
        }
        m_service->Add(m_seats);
        m_service->Add(m_doors);
        m_server->Add(m_service);
        // The subscriber's own websocket and the four of its shared-query
        // check, all of one client process.
        m_server->SetWebsocketConnectionLimit(5);
        // The call may return before the server accepts connections, so the wait below is needed
        // before a test reads the port or starts a subscriber.
        m_server->Start(false);
        ASSERT_TRUE(nx::testing::eventually([&] { return m_server->IsRunning(); }));
    }
    // GoogleTest runs this after a fatal assertion in the test body as well, so a failed test does
    // not leave its server running.
    void TearDown() override { m_server->Stop(true); }

    std::shared_ptr<wexa::ServerResource> MakeResource(const std::string& name)
    {
        return ara::rest::MakeSharedPointer<wexa::ServerResource>(ara::rest::Uuid::MakeV4(), UriOf("/vehicle/" + name),
                                                                  name);
    }

    void AddElement(wexa::ServerResource& resource, const std::string& name, long n)
    {
        // The id ends the element's path, while the name is a separate property. Commands can
        // therefore use a readable name such as "seat-a", but subscriptions and Find need the path
        // with the id.
        const auto id = ara::rest::Uuid::MakeV4();
        auto element =
            resource.MakeElement(id, UriOf(resource.GetUri().ToString(false) + "/" + id.ToString()), name);
        // The value is set before the element joins the resource, so on a running server a
        // subscriber told of the new child finds "n" already there.
        element->Update(*NumberObject(n));
        element->ResetCallbacks();
        m_objects.push_back(element);
        resource.Add(element);
    }

    // Any object the tree held, by its path, also once removed.
    std::shared_ptr<wexa::BaseXObject> Find(const std::string& path)
    {
        // The live tree is asked first. The lookups after it serve objects that have left the
        // tree, whose status and notifications a command may still ask for by their old path.
        if (auto object = m_server->FindByUriRecursive(path)) {
            return object;
        }
        for (const auto& object : m_objects) {
            if (object->GetUri().ToString(false) == path) {
                return object;
            }
        }
        if (path == m_service->GetUri().ToString(false)) {
            return m_service;
        }
        // The seats are the one resource that a command removes, so no other resource needs this
        // fallback. An unknown path gives null, which the callers turn into a "no object" answer.
        return path == m_seats->GetUri().ToString(false) ? m_seats : nullptr;
    }

    // Does one "CMD" line of the subscriber; the answer's line.
    std::string Do(const std::string& line)
    {
        // The line is split at blanks, as in "set seat-a 5", and the verb decides how the rest is
        // read. Each branch has to yield exactly one line without a newline, because the caller
        // adds it and the script waits for one answer per command.
        std::istringstream words(line);
        std::string verb;
        std::string what;
        words >> verb >> what;
        if (verb == "set") {
            long n = 0;
            words >> n;
            // The cast yields null both for an unknown name and for an object that is no element:
            // "set seats 5" is answered with "no element seats".
            const auto element = std::dynamic_pointer_cast<wexa::ServerElement>(m_server->FindByNameRecursive(what));
            if (!element) {
                return "no element " + what;
            }
            element->Update(*NumberObject(n));
        } else if (verb == "commit") {
            // Two changes in one transaction: subscribers hear of the
            // committed value once.
            long n = 0;
            words >> n;
            const auto element = std::dynamic_pointer_cast<wexa::ServerElement>(m_server->FindByNameRecursive(what));
            if (!element) {
                return "no element " + what;
            }
            // The controller's Notify returns at once for an object in a transaction, so nothing
            // may go out before the commit. "commit seat-a 7" writes 8 and then 7: a subscriber
            // that is ever sent 8 has seen an uncommitted value.
            const auto transaction = element->BeginTransaction(false);
            element->SetIntValue("n", n + 1, false);
            element->SetIntValue("n", n, false);
            if (!transaction->Commit()) {
                return "commit refused";
            }
        } else if (verb == "add") {
            long n = 0;
            words >> n;
            // The name's beginning picks the resource: "seat-c" goes to the seats, any other name
            // to the doors.
            AddElement(what.rfind("seat", 0) == 0 ? *m_seats : *m_doors, what, n);
        } else if (verb == "touch") {
            const auto object = Find(what);
            if (!object) {
                return "no object " + what;
            }
            // kNone passes the controller's filter by kind of change for each kind of object. The
            // data's hash is still compared afterwards, so a touch without a real change need not
            // send anything.
            m_server->Notify(object, wexa::XObjectCallbackType::kNone);
        } else if (verb == "status") {
            const auto object = Find(what);
            if (!object) {
                return "no object " + what;
            }
            std::ostringstream out;
            // The flags go through the output operator, so an object subscribed in both ways
            // answers "ok Autosubscribed | Subscribed".
            out << "ok " << m_server->GetSubscriptionStatus(*object);
            return out.str();
        } else if (verb == "remove-element") {
            const auto element = m_server->FindByNameRecursive(what);
            if (!element) {
                return "no element " + what;
            }
            // Removal goes through the parent resource. The element itself stays alive in
            // m_objects, which is why "status" still works on its path afterwards.
            std::dynamic_pointer_cast<wexa::ServerResource>(element->GetParent())->Remove(element->GetUuid());
        } else if (verb == "warned") {
            // The rest of the line is a fragment of a warning of the server.
            std::string fragment;
            std::getline(words >> std::ws, fragment);
            if (!m_log.contains(ara::log::LogLevel::kWarn, fragment)) {
                return "ok 0";
            }
            return "ok " + std::to_string(m_log.count(fragment));
        } else if (verb == "remove-resource") {
            m_service->Remove(m_seats->GetUuid());
        } else {
            return "unknown " + verb;
        }
        return "ok";
    }

    // Declared first, so it is built before the server and destroyed after it: messages from the
    // server's setup and from its end both fall within its lifetime.
    const nx::testing::Log_capture m_log;
    std::shared_ptr<wexa::Server> m_server;
    std::shared_ptr<wexa::ServerService> m_service;
    std::shared_ptr<wexa::ServerResource> m_seats;
    std::shared_ptr<wexa::ServerResource> m_doors;
    // Holds the elements alone until the end of the walk, where the server, the service and the
    // resources join them. These references keep a removed element alive for Find.
    std::vector<std::shared_ptr<wexa::BaseXObject>> m_objects;
};

TEST_F(SubscriberTest, WebsocketSubscriberSeesChangesRemovalsAndChildren)
{
    nx::testing::Child_process subscriber(
        {"/usr/bin/python3", NX_WEXA_WS_SUBSCRIPTIONS, std::to_string(m_server->GetPort())});
    ASSERT_TRUE(subscriber.started());
    // Offset of the first character not yet handled, since output() returns all text so far. With
    // "CMD set seat-a 5" as the first line, the newline is at 16 and reading goes on at 17.
    std::size_t read = 0;
    for (;;) {
        // Each wait is bounded; the whole walk takes some seconds.
        ASSERT_TRUE(nx::testing::eventually(
            [&] { return subscriber.output().find('\n', read) != std::string::npos || subscriber.wait_for_exit(0ms); },
            60s))
            << subscriber.output() << subscriber.errors();
        const std::string output = subscriber.output();
        const auto end = output.find('\n', read);
        // The wait ends on a new line or on the child's exit. No newline here means that the child
        // has gone and its complete lines are all handled.
        if (end == std::string::npos) {
            break;
        }
        const std::string line = output.substr(read, end - read);
        read = end + 1;
        if (line.rfind("CMD ", 0) == 0) {
            subscriber.write(Do(line.substr(4)) + "\n");
        } else if (line.rfind("FAIL", 0) == 0) {
            // A nonfatal failure, so the script's later checks still run and one report shows them
            // all.
            ADD_FAILURE() << line << "\n" << subscriber.errors();
        }
    }
    ASSERT_TRUE(subscriber.wait_for_exit(30s));
    EXPECT_TRUE(subscriber.exited_with(0)) << subscriber.output() << subscriber.errors();
    // Exit code 0 alone would also fit a script that stopped early; the closing text shows that it
    // got to its end.
    EXPECT_NE(subscriber.output().find("ALL PASSED"), std::string::npos) << subscriber.output();
    // Its websocket gone, no subscription of it is left.
    m_objects.insert(m_objects.end(), {m_server, m_service, m_seats, m_doors});
    // Polled, because the server may notice the closed websocket only after the child has exited.
    // Elements removed during the walk are asked too, as status goes by path.
    EXPECT_TRUE(nx::testing::eventually([&] {
        for (const auto& object : m_objects) {
            if (m_server->GetSubscriptionStatus(*object) != SubscriptionStatus::kNone) {
                return false;
            }
        }
        return true;
    }));
}

// Two application threads change two fields of one subscribed element as
// fast as they can, each change notified on its own thread: whatever the
// subscriber was sent in between, the last message it gets holds the last
// value of both fields.
TEST_F(SubscriberTest, TwoNotifyingThreadsLeaveTheSubscriberWithTheLatestState)
{
    const auto seat = std::dynamic_pointer_cast<wexa::ServerElement>(m_server->FindByNameRecursive("seat-a"));
    ASSERT_TRUE(seat);
    const long last = nx::testing::rounds(300, 3000);
    nx::testing::Child_process subscriber({"/usr/bin/python3", NX_WEXA_WS_LATEST, std::to_string(m_server->GetPort()),
                                           seat->GetUri().ToString(false), "a=" + std::to_string(last),
                                           "b=" + std::to_string(last)});
    ASSERT_TRUE(subscriber.started());
    // The writers must not start before the subscription stands. A script that fails exits without
    // the word, which ends the wait early and is caught by the check below.
    ASSERT_TRUE(nx::testing::eventually([&] {
        return subscriber.output().find("subscribed") != std::string::npos || subscriber.wait_for_exit(0ms);
    })) << subscriber.output() << subscriber.errors();
    ASSERT_NE(subscriber.output().find("subscribed"), std::string::npos) << subscriber.output() << subscriber.errors();

    std::vector<std::thread> writers;
    for (const char* field : {"a", "b"}) {
        // The field name is captured by value, because the loop variable changes while the thread
        // runs. The rest is captured by reference, which holds as the threads are joined within
        // this function.
        writers.emplace_back([&, field] {
            for (long n = 1; n <= last; ++n) {
                seat->Update(*ObjectWith(field, ara::rest::Pointer<ara::rest::ogm::Value>(
                                                    ara::rest::MakePointer<ara::rest::ogm::Int>(
                                                        ara::rest::GetDefaultAllocator(), n))));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // The child ends by itself once it has seen both last values. If the final notification
    // carried an older state of one field, nothing would follow it and this wait would run out.
    ASSERT_TRUE(subscriber.wait_for_exit(60s)) << subscriber.output();
    EXPECT_TRUE(subscriber.exited_with(0)) << subscriber.output() << subscriber.errors();
    EXPECT_NE(subscriber.output().find("latest"), std::string::npos) << subscriber.output();
}

// Two application threads keep changing a subscribed element, each change
// notified on its own thread, while the server stops (gracefully, then
// forced) and starts again: the Stop returns and ends the subscriber's
// websocket, the changes after it notify nobody and fail nothing, and a
// subscriber of the next run is sent the latest state.
TEST_F(SubscriberTest, AStopMeetsNotificationsInFlightAndTheNextRunServes)
{
    const auto seat = std::dynamic_pointer_cast<wexa::ServerElement>(m_server->FindByNameRecursive("seat-a"));
    ASSERT_TRUE(seat);
    const auto set = [&](const char* field, long n) {
        seat->Update(*ObjectWith(field, ara::rest::Pointer<ara::rest::ogm::Value>(ara::rest::MakePointer<ara::rest::ogm::Int>(
                                            ara::rest::GetDefaultAllocator(), n))));
    };
    // The port is asked for on each call, since the server was made with port 0 and a restart may
    // bring another number.
    const auto subscribe = [&](const std::string& wanted) {
        return std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{"/usr/bin/python3", NX_WEXA_WS_LATEST, std::to_string(m_server->GetPort()),
                                     seat->GetUri().ToString(false), wanted});
    };
    // Both rounds use the same server object: each stops the run it finds and starts a new one, so
    // the forced round begins with the server that the graceful round restarted.
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "graceful");
        // Never reached: it waits until its websocket ends.
        auto subscriber = subscribe("a=-1");
        ASSERT_TRUE(nx::testing::eventually([&] {
            return subscriber->output().find("subscribed") != std::string::npos || subscriber->wait_for_exit(0ms);
        }));
        ASSERT_NE(subscriber->output().find("subscribed"), std::string::npos) << subscriber->errors();

        std::atomic<bool> writing{true};
        std::atomic<long> changes{0};
        std::vector<std::thread> writers;
        for (const char* field : {"a", "b"}) {
            writers.emplace_back([&, field] {
                // Counts upwards from 1, so the writers never produce the -1 the first subscriber
                // waits for.
                for (long n = 1; writing.load(); ++n) {
                    set(field, n);
                    ++changes;
                }
            });
        }
        // Has to run before any return from the loop body, because destroying a thread that is
        // still joinable terminates the process. For this reason the results below are kept in
        // variables and asserted only after the join.
        const auto stop_writers = [&] {
            writing = false;
            for (auto& writer : writers) {
                writer.join();
            }
        };
        if (!nx::testing::eventually([&] { return changes.load() >= 100; })) {
            stop_writers();
            FAIL() << "the writers made no progress";
        }
        // Run on a thread of its own, so that the 30-second limit can be checked while the writers
        // keep notifying.
        auto stopped = std::async(std::launch::async, [&] { m_server->Stop(forced); });
        const bool stop_returned = stopped.wait_for(30s) == std::future_status::ready;
        const long at_stop = changes.load();
        // The count is taken once the wait for Stop is over, so another 100 changes show that
        // updates do not block on a stopped server.
        const bool went_on = nx::testing::eventually([&] { return changes.load() >= at_stop + 100; });
        stop_writers();
        ASSERT_TRUE(stop_returned) << "Stop was left waiting";
        // get rethrows whatever Stop threw on its thread; without it such an exception would go
        // unseen.
        EXPECT_NO_THROW(stopped.get());
        EXPECT_TRUE(went_on) << "changes after the stop stalled";
        EXPECT_TRUE(subscriber->wait_for_exit(30s)) << "the subscriber's websocket outlived the stop";

        set("a", 4242);
        set("b", 4343);
        m_server->Start(false);
        ASSERT_TRUE(nx::testing::eventually([&] { return m_server->IsRunning(); }));
        // 4242 was written while the server was down and the writers were joined, so no later
        // change brings it. The subscriber can get it only from the data sent when its
        // subscription is accepted.
        auto next = subscribe("a=4242");
        ASSERT_TRUE(next->wait_for_exit(60s)) << next->output();
        EXPECT_TRUE(next->exited_with(0)) << next->output() << next->errors();
    }
}

} // namespace wexa_notification_test
