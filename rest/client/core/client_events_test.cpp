// Subscriptions through the Client handle against the python3 websockets
// event peer: the handle's checks, notifications and states, an Event or
// the whole Client destroyed inside its own handler (on the I/O thread), and
// Resubscribe after the websocket dropped, and a Stop from a handler (on
// the I/O thread) that goes on by itself.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/client.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/event.h"
#include "ara/rest/exception.h"
#include "nx/testing/child_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/journal.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace ara::rest {
namespace {

using namespace std::chrono_literals;

std::string state_text(SubscriptionState state)
{
    std::ostringstream out;
    out << state;
    return out.str();
}

// How many subscriptions of "/silent" the peer has received.
std::size_t silent_subscriptions(const std::string& output)
{
    std::size_t count = 0;
    for (auto at = output.find("\"event\":\"/silent\""); at != std::string::npos;
         at = output.find("\"event\":\"/silent\"", at + 1)) {
        ++count;
    }
    return count;
}

class ClientEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(dir.file("port")); })) << peer.errors();
        const auto port = static_cast<std::uint16_t>(std::stoi(nx::testing::read_file(dir.file("port"))));
        config::Configuration configuration(id);
        configuration.SetTimeout(10s);
        configuration.SetBindings(std::vector<config::Binding>{config::Binding("127.0.0.1", port)});
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
        client = std::make_unique<Client>(id);
    }

    Uri uri(const std::string& path) { return Uri::Builder(path, GetDefaultAllocator()).ToUri(); }

    std::function<void(const Event&, SubscriptionState)> states(const std::string& path)
    {
        return [this, path](const Event&, SubscriptionState state) { journal.add(path + " " + state_text(state)); };
    }

    // The handler runs on a notification; until it has, the subscription is
    // made again, a second apart, up to five times.
    template <class Result>
    static void resubscribe_until(std::future<Result>& finished, std::unique_ptr<Event>& event, std::mutex& mutex)
    {
        for (int i = 0; i < 5 && finished.wait_for(1s) != std::future_status::ready; ++i) {
            std::future<bool> again;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (event) {
                    again = event->Resubscribe();
                }
            }
            if (again.valid()) {
                again.wait();
            }
        }
    }

    nx::testing::Temp_dir dir{"restcli_events_"};
    nx::testing::Child_process peer{{"/usr/bin/python3", RESTCLI_WS_EVENT_PEER, dir.file("port"), "events"}};
    std::string id = "restcli_events_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    nx::testing::Journal journal;
    std::unique_ptr<Client> client;
};

TEST_F(ClientEvents, HandleChecksComeFirst)
{
    auto notify = [](const ogm::Object&) {};
    try {
        client->Subscribe(uri("/e"), EventPolicy::kTriggered, -1us, {});
        FAIL() << "accepted";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Notification handler must be given");
    }
    try {
        client->Subscribe(uri("/e"), EventPolicy::kTriggered, -1us, notify);
        FAIL() << "accepted";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Subscription duration should be >= 0 micro seconds");
    }
    client->Stop(ShutdownPolicy::kGraceful).wait();
    try {
        client->Subscribe(uri("/e"), EventPolicy::kTriggered, 0us, {});
        FAIL() << "accepted";
    } catch (const LogicException& e) {
        EXPECT_STREQ(e.what(), "Cannot subscribe event, client already stopped");
    }
}

TEST_F(ClientEvents, NotificationsStatesAndTheUnsubscriptionOfADestroyedEvent)
{
    std::promise<std::size_t> notified;
    std::once_flag once;
    auto event = std::make_unique<Event>(
        client
            ->Subscribe(uri("http://10.9.9.9:1/speed?unit=kmh"), EventPolicy::kPeriodic, 1500ms,
                        [&](const ogm::Object& object) {
                            std::call_once(once, [&] { notified.set_value(object.GetSize()); });
                        },
                        states("/speed"))
            .get());
    EXPECT_EQ(event->GetSubscriptionState(), SubscriptionState::kSubscribed);
    auto seen = notified.get_future();
    ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
    // Scheme, host and port of the URI given are not the application's to
    // choose: the subscription names the path and query only and goes to
    // the client's websocket.
    EXPECT_TRUE(peer.wait_for_output(
        R"(got {"event":"/speed?unit=kmh","interval":1500,"type":"subscribe","updatelimit":0})"))
        << peer.output();
    event.reset();
    EXPECT_TRUE(peer.wait_for_output("\"type\":\"unsubscribe\""));
    EXPECT_EQ(journal.lines().front(), "/speed Subscribed");
}

TEST_F(ClientEvents, AnEventDestroyedInItsOwnHandlerEnds)
{
    // The handler may run until the Event is gone, so what it touches is
    // shared with it rather than borrowed from this frame.
    auto event = std::make_shared<std::unique_ptr<Event>>();
    auto mutex = std::make_shared<std::mutex>();
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto subscribed = client->Subscribe(uri("/speed"), EventPolicy::kTriggered, 0us,
                                        [event, mutex, done](const ogm::Object&) {
                                            std::lock_guard<std::mutex> lock(*mutex);
                                            if (*event) {
                                                event->reset();
                                                done->set_value();
                                            }
                                        });
    {
        std::lock_guard<std::mutex> lock(*mutex);
        *event = std::make_unique<Event>(subscribed.get());
    }
    resubscribe_until(finished, *event, *mutex);
    EXPECT_EQ(finished.wait_for(10s), std::future_status::ready);
}

// From a handler on the I/O thread, an unsubscribe runs there and hands back
// a future that is ready: a task that waited for the I/O thread would wait
// for the handler that waits for it.
TEST_F(ClientEvents, AnUnsubscribeFromItsOwnHandlerIsReadyAtOnce)
{
    auto event = std::make_shared<std::unique_ptr<Event>>();
    auto mutex = std::make_shared<std::mutex>();
    auto done = std::make_shared<std::promise<bool>>();
    auto finished = done->get_future();
    auto subscribed = client->Subscribe(uri("/speed"), EventPolicy::kTriggered, 0us,
                                        [event, mutex, done](const ogm::Object&) {
                                            std::lock_guard<std::mutex> lock(*mutex);
                                            if (*event) {
                                                auto result = (*event)->Unsubscribe();
                                                done->set_value(result.wait_for(0s) == std::future_status::ready);
                                                event->reset();
                                            }
                                        });
    {
        std::lock_guard<std::mutex> lock(*mutex);
        *event = std::make_unique<Event>(subscribed.get());
    }
    resubscribe_until(finished, *event, *mutex);
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(finished.get());
    EXPECT_TRUE(peer.wait_for_output("\"type\":\"unsubscribe\""));
}

// What the event manager refuses reaches the client's error observer.
TEST_F(ClientEvents, ASecondSubscriptionOfOneUriIsReportedToTheObserver)
{
    std::mutex lock;
    std::vector<std::error_code> errors;
    client->ObserveError([&](std::error_code error) {
        std::lock_guard guard(lock);
        errors.push_back(error);
    });
    auto notify = [](const ogm::Object&) {};
    Event first = client->Subscribe(uri("/speed"), EventPolicy::kTriggered, 0us, notify).get();
    EXPECT_EQ(first.GetSubscriptionState(), SubscriptionState::kSubscribed);
    auto second = client->Subscribe(uri("/speed"), EventPolicy::kTriggered, 0us, notify);
    std::string outcome = "event";
    try {
        Event event = second.get();
        outcome = state_text(event.GetSubscriptionState());
    } catch (const std::exception& e) {
        outcome = e.what();
    }
    EXPECT_EQ(outcome, "Invalid");
    EXPECT_EQ(first.GetSubscriptionState(), SubscriptionState::kSubscribed);
    std::lock_guard guard(lock);
    EXPECT_EQ(errors, std::vector<std::error_code>{make_error_code(GenericErrorCode::kInvalidArgument)});
}

TEST_F(ClientEvents, AClientDestroyedInAHandlerOnItsIoThreadEnds)
{
    std::promise<void> done;
    std::once_flag once;
    std::mutex mutex;
    std::future<Event> subscribed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        subscribed = client->Subscribe(uri("/speed"), EventPolicy::kTriggered, 0us, [&](const ogm::Object&) {
            std::call_once(once, [&] {
                std::lock_guard<std::mutex> hold(mutex);
                client.reset();
                done.set_value();
            });
        });
    }
    auto event = subscribed.get();
    EXPECT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
}

// The client destroyed on one thread while its event is destroyed on
// another: the event's unsubscribe either runs before the client goes or
// finds it gone, and never uses what the client has taken down.
TEST_F(ClientEvents, AnEventDestroyedWhileItsClientGoesOnAnotherThreadEnds)
{
    for (int round = 0; round < 20; ++round) {
        if (!client) {
            client = std::make_unique<Client>(id);
        }
        auto event = std::make_unique<Event>(
            client->Subscribe(uri("/speed"), EventPolicy::kTriggered, 0us, [](const ogm::Object&) {}).get());
        std::thread goes([&] { client.reset(); });
        event.reset();
        goes.join();
    }
}

TEST_F(ClientEvents, ASendFromAHandlerIsRefusedInsteadOfBlockingTheLoop)
{
    auto outcome = std::make_shared<std::promise<std::string>>();
    auto once = std::make_shared<std::once_flag>();
    auto request = std::make_shared<Request>(RequestMethod::kGet, "/x");
    Client* raw = client.get();
    auto event = client
                     ->Subscribe(uri("/speed"), EventPolicy::kTriggered, 0us,
                                 [raw, outcome, once, request](const ogm::Object&) {
                                     std::call_once(*once, [&] {
                                         try {
                                             raw->Send(*request).get();
                                             outcome->set_value("answered");
                                         } catch (const LogicException& e) {
                                             outcome->set_value(e.what());
                                         }
                                     });
                                 })
                     .get();
    auto seen = outcome->get_future();
    ASSERT_EQ(seen.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(seen.get(), "Cannot wait for a reply on the client's I/O thread");
}

TEST_F(ClientEvents, AStopOnTheIoThreadGoesOnByItself)
{
    auto outcome = std::make_shared<std::promise<std::string>>();
    auto once = std::make_shared<std::once_flag>();
    Client* raw = client.get();
    auto event = client
                     ->Subscribe(uri("/speed"), EventPolicy::kTriggered, 0us,
                                 [raw, outcome, once](const ogm::Object&) {
                                     std::call_once(*once, [&] {
                                         try {
                                             raw->Stop(ShutdownPolicy::kGraceful).get();
                                             outcome->set_value("waited on the I/O thread");
                                         } catch (const LogicException& e) {
                                             outcome->set_value(e.what());
                                         }
                                     });
                                 })
                     .get();
    auto seen = outcome->get_future();
    ASSERT_EQ(seen.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(seen.get(),
              "Client::Stop: a stop cannot be waited for on the client's I/O thread; it goes on by itself");
    // The stop went on without anyone waiting for it: the websocket is
    // closed while the client still exists, and new work is refused.
    EXPECT_TRUE(peer.wait_for_output("closed ")) << peer.output();
    Request request(RequestMethod::kGet, "/x");
    EXPECT_THROW(client->Send(request), LogicException);
    EXPECT_EQ(client->Stop(ShutdownPolicy::kForced).wait_for(0s), std::future_status::deferred);
    // The client then goes in bounded time (it waits for the stop).
    auto gone = std::make_shared<std::promise<void>>();
    auto ended = gone->get_future();
    std::thread([moved = std::move(client), gone]() mutable {
        moved.reset();
        gone->set_value();
    }).detach();
    EXPECT_EQ(ended.wait_for(20s), std::future_status::ready);
}

TEST_F(ClientEvents, ResubscribeAfterTheWebsocketDropped)
{
    auto event = client->Subscribe(uri("/speed"), EventPolicy::kTriggered, 0us, [](const ogm::Object&) {},
                                   states("/speed"))
                     .get();
    ASSERT_EQ(event.GetSubscriptionState(), SubscriptionState::kSubscribed);
    // The peer aborts the TCP connection on this subscription.
    auto dropped = client->Subscribe(uri("/drop"), EventPolicy::kTriggered, 0us, [](const ogm::Object&) {}).get();
    ASSERT_TRUE(nx::testing::eventually([&] { return event.GetSubscriptionState() != SubscriptionState::kSubscribed; }));
    EXPECT_TRUE(event.Resubscribe().get());
    EXPECT_EQ(event.GetSubscriptionState(), SubscriptionState::kResubscribed);
    EXPECT_TRUE(journal.wait_for("/speed Resubscribed"));
}

// A subscription waits for an answer the server never sends while the
// client stops on another thread: the stop ends the wait (the event is
// invalid) long before the subscription's time-out, by either policy.
TEST_F(ClientEvents, AStopEndsASubscriptionWaitingForItsAnswer)
{
    for (const ShutdownPolicy policy : {ShutdownPolicy::kForced, ShutdownPolicy::kGraceful}) {
        SCOPED_TRACE(policy == ShutdownPolicy::kForced ? "forced" : "graceful");
        config::Configuration configuration(id + "_long");
        configuration.SetTimeout(120s);
        configuration.SetBindings(config::ConfigurationManagerType<config::Configuration>::Instance().Get(id).GetBindings());
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
        Client waiting(id + "_long");
        const std::size_t asked = silent_subscriptions(peer.output());
        auto subscription = waiting.Subscribe(uri("/silent"), EventPolicy::kTriggered, 0us, [](const ogm::Object&) {});
        ASSERT_TRUE(nx::testing::eventually([&] { return silent_subscriptions(peer.output()) > asked; }));
        auto stop = waiting.Stop(policy);
        ASSERT_EQ(subscription.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(subscription.get().GetSubscriptionState(), SubscriptionState::kInvalid);
        EXPECT_EQ(stop.wait_for(30s), std::future_status::ready);
    }
}

// The client destroyed on another thread while a notification handler runs
// on the I/O thread: the destruction waits for that handler, and once it
// has returned no handler of the client runs any more.
TEST_F(ClientEvents, ADestructionWaitsForARunningHandlerAndNoneRunsAfterIt)
{
    nx::testing::Gate gate;
    std::atomic<int> calls{0};
    std::atomic<bool> gone{false};
    std::atomic<int> after{0};
    auto event = std::make_unique<Event>(
        client
            ->Subscribe(uri("/speed"), EventPolicy::kTriggered, 0us,
                        [&](const ogm::Object&) {
                            if (gone) {
                                ++after;
                            }
                            if (++calls == 1) {
                                gate.pass();
                            }
                        })
            .get());
    ASSERT_TRUE(gate.wait_held());
    auto destroyer = std::async(std::launch::async, [&] {
        client.reset();
        gone = true;
    });
    EXPECT_EQ(destroyer.wait_for(200ms), std::future_status::timeout) << "the destruction did not wait";
    gate.open();
    ASSERT_EQ(destroyer.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(after.load(), 0);
    event.reset();
    EXPECT_EQ(after.load(), 0);
}

} // namespace
} // namespace ara::rest
