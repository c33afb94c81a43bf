// Event websockets through a real server and a python3 websockets client:
// observers that stop the server or set observers again, ServerEvent used
// from many threads at once, Invalid offered once for every subscription of
// a closed websocket.

#include <gtest/gtest.h>

#include <csignal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/server.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/scalars.h"
#include "event/cancel_seam.h"
#include "event/event_info.h"
#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "server/test/raw_http.h"
#include "test_rounds.h"

#ifndef NX_WS_PEER
#error "NX_WS_PEER: the path of the websocket peer script is a build setting"
#endif

namespace ara::rest {
namespace {

using namespace std::chrono_literals;

const Server::Handler answer_hello = [](const ServerRequest&, ServerReply& reply) {
    reply.Send(std::string("hello"));
};

std::string subscribe(const std::string& uri)
{
    return R"(send {"event":")" + uri + R"(","type":"subscribe"})";
}

// One server on a dynamic port, and python peers connected to it.
class EventServerTest : public ::testing::Test {
protected:
    Server& start(const std::string& id)
    {
        const std::string file = m_dir.write(
            id + ".json", R"([{"id":")" + id +
                              R"(","event_loop_interval":20,"bindings":[{"host":"127.0.0.1","use_dynamic_port":true,)"
                              R"("dynamic_port_min":40000,"dynamic_port_max":60000}]}])");
        m_server.emplace(id, file, answer_hello);
        m_server->ObserveState([this](Server::State state) { m_state.store(state); });
        m_port = config::ConfigurationManagerType<config::Configuration>::Instance().Get(id).GetBindings().at(0).GetPort();
        m_run = m_server->Start(StartupPolicy::kDetached);
        return *m_server;
    }

    std::unique_ptr<nx::testing::Child_process> peer()
    {
        auto child = std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{"/usr/bin/python3", NX_WS_PEER, std::to_string(m_port)});
        EXPECT_TRUE(nx::testing::eventually([&] { return child->output().find("ready\n") != std::string::npos; }, 20s))
            << child->output() << child->errors();
        return child;
    }

    static bool says(nx::testing::Child_process& child, const std::string& text)
    {
        return nx::testing::eventually([&] { return child.output().find(text) != std::string::npos; }, 20s);
    }

    nx::testing::Temp_dir m_dir{"restsrv_events_"};
    std::optional<Server> m_server;
    std::future<void> m_run;
    std::atomic<Server::State> m_state{Server::State::Stopped};
    std::uint16_t m_port = 0;
};

TEST_F(EventServerTest, an_observer_may_stop_the_server)
{
    Server& server = start("events_stop");
    std::atomic<int> subscriptions{0};
    server.ObserveSubscriptions(
        [&](ServerEvent) {
            ++subscriptions;
            // On the event thread the stop goes on by itself.
            EXPECT_THROW(server.Stop(ShutdownPolicy::kForced).get(), LogicException);
        },
        [](ServerEvent& event, SubscriptionState state) { event.SetSubscriptionState(state); });
    auto client = peer();
    client->write(subscribe("/a") + "\nrecv 1\n");
    EXPECT_TRUE(nx::testing::eventually([&] { return m_state.load() == Server::State::Stopped; }, 20s));
    EXPECT_EQ(subscriptions.load(), 1);
    client->write("quit\n");
    m_server.reset();
}

// A subscription offered Invalid as the server stops is offered on the
// stop's own thread, which every start waits for: a start there is refused
// instead of waiting for itself, and the stop ends.
TEST_F(EventServerTest, a_start_from_an_observer_the_stop_calls_is_refused)
{
    // Fresh: a start that waits for itself holds up only that run.
    const std::string problem = nx::testing::run_in_fresh_process([this]() -> std::string {
        Server& server = start("events_start_in_stop");
        std::atomic<int> refused{0};
        server.ObserveSubscriptions([](ServerEvent) {},
                                    [&](ServerEvent& event, SubscriptionState state) {
                                        if (state != SubscriptionState::kInvalid) {
                                            event.SetSubscriptionState(state);
                                            return;
                                        }
                                        try {
                                            server.Start();
                                        } catch (const LogicException&) {
                                            ++refused;
                                        }
                                    });
        auto client = peer();
        client->write(subscribe("/a") + "\nrecv 1\n");
        if (!says(*client, R"({"event":"/a","status":"ok","type":"subscribe"})")) {
            return "not subscribed: " + client->output();
        }
        auto stopping = server.Stop();
        if (stopping.wait_for(20s) != std::future_status::ready) {
            return "the stop never ended";
        }
        stopping.get();
        client->write("quit\n");
        m_server.reset();
        return refused.load() == 1 ? "" : std::to_string(refused.load()) + " starts refused, not 1";
    }, 60s);
    EXPECT_EQ(problem, "");
}

TEST_F(EventServerTest, an_observer_may_set_the_observers_again)
{
    Server& server = start("events_again");
    std::mutex lock;
    std::vector<ServerEvent> kept;
    const ServerEvent::StateHandler accept = [](ServerEvent& event, SubscriptionState state) {
        event.SetSubscriptionState(state);
    };
    std::atomic<int> replaced{0};
    server.ObserveSubscriptions(
        [&](ServerEvent event) {
            server.ObserveSubscriptions(
                [&](ServerEvent later) {
                    ++replaced;
                    std::lock_guard guard(lock);
                    kept.push_back(std::move(later));
                },
                accept);
            std::lock_guard guard(lock);
            kept.push_back(std::move(event));
        },
        accept);
    auto client = peer();
    client->write(subscribe("/a") + "\nrecv 1\n" + subscribe("/b") + "\nrecv 1\n");
    EXPECT_TRUE(says(*client, R"({"event":"/b","status":"ok","type":"subscribe"})")) << client->output();
    EXPECT_EQ(replaced.load(), 1);
    client->write("quit\n");
    // The observers use this test's locals: the server goes first.
    m_server.reset();
}

TEST_F(EventServerTest, events_are_used_from_many_threads_and_offered_invalid_once_on_close)
{
    Server& server = start("events_threads");
    std::mutex lock;
    std::vector<ServerEvent> kept;
    std::atomic<int> invalid{0};
    server.ObserveSubscriptions(
        [&](ServerEvent event) {
            std::lock_guard guard(lock);
            kept.push_back(std::move(event));
        },
        [&](ServerEvent& event, SubscriptionState state) {
            if (state == SubscriptionState::kInvalid) {
                ++invalid;
            }
            event.SetSubscriptionState(state);
        });
    auto client = peer();
    client->write(subscribe("/a") + "\nrecv 1\n" + subscribe("/b") + "\nrecv 1\n");
    ASSERT_TRUE(says(*client, R"({"event":"/b","status":"ok","type":"subscribe"})")) << client->output();

    // Concurrent notifications may take one another's place; each future
    // completes and at least one message arrives per event.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 50; ++n) {
                std::unique_lock guard(lock);
                ServerEvent& event = kept[static_cast<std::size_t>(t % 2)];
                guard.unlock();
                auto done = event.Notify("n" + std::to_string(n));
                EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
                event.GetHash();
                event.GetSubscriptionState();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Every future is ready: what was sent is queued ahead of the answer to
    // a later message (an unsubscribe of nothing, so that no subscription is
    // added beside those the threads use), which the client reads up to,
    // however slowly the messages come.
    client->write(R"(send {"event":"/z","type":"unsubscribe"})" "\nuntil \"event\":\"/z\"\n");
    ASSERT_TRUE(says(*client, R"("event":"/z","type":"error")")) << client->output();
    const std::string output = client->output();
    int received = 0;
    for (auto at = output.find(R"("type":"data")"); at != std::string::npos;
         at = output.find(R"("type":"data")", at + 1)) {
        ++received;
    }
    EXPECT_GE(received, 2);
    EXPECT_LE(received, 200);
    EXPECT_NE(kept[0].GetHash(), 0U);

    client->write("quit\n");
    EXPECT_TRUE(client->wait_for_exit(20s));
    EXPECT_TRUE(nx::testing::eventually([&] { return invalid.load() >= 2; }, 20s));
    // After the stop the registry offers nothing more.
    server.Stop().get();
    EXPECT_EQ(invalid.load(), 2);
    m_server.reset();
}

// Application threads notify (with data and by the handler), send errors
// and give up their handles while another client joins, HTTP requests run
// the same handler, and then the client's websocket closes, or while the
// server stops: every call returns, every future completes (sent, dropped,
// or told it never will be), the stop returns, each subscription is
// offered Invalid once and every booking of the limits comes back.
TEST_F(EventServerTest, application_threads_meet_a_closing_websocket_and_a_stop)
{
    for (const bool stop : {false, true}) {
        const std::string id = stop ? "events_meet_stop" : "events_meet_close";
        Server& server = start(id);
        std::mutex lock;
        std::vector<std::shared_ptr<ServerEvent>> kept;
        std::atomic<int> invalid{0};
        server.ObserveSubscriptions(
            [&](ServerEvent event) {
                std::lock_guard guard(lock);
                kept.push_back(std::make_shared<ServerEvent>(std::move(event)));
            },
            [&](ServerEvent& event, SubscriptionState state) {
                if (state == SubscriptionState::kInvalid) {
                    ++invalid;
                }
                event.SetSubscriptionState(state);
            });
        auto client = peer();
        const std::vector<std::string> uris = {"/now", "/paced", "/periodic"};
        client->write(subscribe("/now") + "\n" + R"(send {"event":"/paced","type":"subscribe","updatelimit":50})" +
                      "\n" + R"(send {"event":"/periodic","type":"subscribe","interval":50})" + "\nrecv 3\n");
        ASSERT_TRUE(says(*client, R"({"event":"/periodic","status":"ok","type":"subscribe"})")) << client->output();
        client->write("count 100000\n");

        std::atomic<bool> ended{false};
        std::atomic<int> calls{0};
        std::atomic<int> unfinished{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // On, and 40 calls more once the end has come.
                for (int n = 0, after = 0; after < 40; ++n) {
                    after += ended.load() ? 1 : 0;
                    std::shared_ptr<ServerEvent> event;
                    {
                        std::lock_guard guard(lock);
                        event = kept[static_cast<std::size_t>(n + t) % kept.size()];
                    }
                    std::future<void> done;
                    switch ((n + t) % 4) {
                    case 0:
                        done = event->Notify("n" + std::to_string(n));
                        break;
                    case 1:
                        done = event->Notify();
                        break;
                    case 2:
                        event->SendError(503, "busy");
                        break;
                    default:
                        event->GetHash();
                        break;
                    }
                    ++calls;
                    if (done.valid() && done.wait_for(20s) != std::future_status::ready) {
                        ++unfinished;
                    }
                }
            });
        }
        EXPECT_TRUE(nx::testing::eventually([&] { return calls.load() >= 100; }, 20s));
        if (!stop) {
            // Meanwhile a client's websocket joins the registry's passes,
            // and HTTP requests run the handler that the notifications run.
            auto late = peer();
            late->write(subscribe("/late") + "\nrecv 1\n");
            EXPECT_TRUE(says(*late, R"({"event":"/late","status":"ok","type":"subscribe"})")) << late->output();
            for (int n = 0; n < 20; ++n) {
                const auto reply = test::get(m_port, "/", "127.0.0.1");
                EXPECT_EQ(reply.body, "hello");
            }
            late->write("quit\n");
            EXPECT_TRUE(late->wait_for_exit(20s));
        }
        if (stop) {
            auto stopping = server.Stop();
            EXPECT_EQ(stopping.wait_for(20s), std::future_status::ready) << id;
        } else {
            // Gone at once, busy reading as it is.
            client->kill(SIGKILL);
            EXPECT_TRUE(client->wait_for_exit(20s)) << id;
        }
        const int at_end = calls.load();
        ended = true;
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_GT(calls.load(), at_end) << id << ": nothing met the end";
        EXPECT_EQ(unfinished.load(), 0) << id;
        const int subscriptions = stop ? 3 : 4;
        EXPECT_TRUE(nx::testing::eventually([&] { return invalid.load() == subscriptions; }, 20s))
            << id << " " << invalid.load();
        if (!stop) {
            server.Stop().get();
        }
        EXPECT_EQ(invalid.load(), subscriptions) << id;
        // The bookings of the clean-ups on the application threads and of
        // the close on the registry's all came back.
        const event::EventInfo& info = event::EventInfo::ForInstance(id);
        EXPECT_EQ(info.GetTotalSubscriptions(), 0U) << id;
        EXPECT_EQ(info.GetTotalNumberOfWebsockets(), 0U) << id;
        client.reset();
        kept.clear();
        m_server.reset();
    }
}

// Two application threads cancel one subscription at once, both having
// found it active: the client is sent one cancel. The first is held after
// it scheduled its cancel, until that has gone out; the second goes on only
// then (the hook holds both where a cancel is asked, and the first where its
// cancel is scheduled).
TEST_F(EventServerTest, a_subscription_cancelled_on_two_threads_at_once_sends_one_cancel)
{
    Server& server = start("events_cancel");
    std::mutex lock;
    std::condition_variable changed;
    std::optional<ServerEvent> kept;
    int asked = 0;
    int let_through = 0;
    int scheduled = 0;
    bool scheduled_open = false;
    int returned = 0;
    server.ObserveSubscriptions(
        [&](ServerEvent event) {
            std::lock_guard guard(lock);
            if (!kept) {
                kept.emplace(std::move(event));
                changed.notify_all();
            }
        },
        [](ServerEvent& event, SubscriptionState state) { event.SetSubscriptionState(state); });
    auto client = peer();
    client->write(subscribe("/a") + "\nrecv 1\n");
    ASSERT_TRUE(says(*client, R"({"event":"/a","status":"ok","type":"subscribe"})")) << client->output();
    const auto wait = [&](auto condition) { return nx::testing::wait_until(lock, changed, condition); };
    ASSERT_TRUE(wait([&] { return kept.has_value(); }));
    const struct Hooked {
        explicit Hooked(std::function<void(event::detail::CancelStep)> hook) { event::detail::SetCancelHook(hook); }
        ~Hooked() { event::detail::SetCancelHook({}); }
    } hooked([&](event::detail::CancelStep step) {
        std::unique_lock guard(lock);
        if (step == event::detail::CancelStep::kAsked) {
            const int mine = ++asked;
            changed.notify_all();
            // Bounded: a test that goes wrong lets the thread go.
            changed.wait_for(guard, nx::testing::default_timeout, [&] { return let_through >= mine; });
        } else {
            ++scheduled;
            changed.notify_all();
            changed.wait_for(guard, nx::testing::default_timeout, [&] { return scheduled_open; });
        }
    });
    {
        std::vector<std::jthread> cancels;
        for (int t = 0; t < 2; ++t) {
            cancels.emplace_back([&] {
                kept->SetSubscriptionState(SubscriptionState::kCanceled);
                std::lock_guard guard(lock);
                ++returned;
                changed.notify_all();
            });
        }
        EXPECT_TRUE(wait([&] { return asked == 2; }));
        {
            std::lock_guard guard(lock);
            let_through = 1;
        }
        changed.notify_all();
        EXPECT_TRUE(wait([&] { return scheduled == 1; }));
        client->write("recv 1\n");
        EXPECT_TRUE(says(*client, R"({"event":"/a","type":"unsubscribe"})")) << client->output();
        {
            std::lock_guard guard(lock);
            let_through = 2;
        }
        changed.notify_all();
        // The second has given up, or scheduled a cancel of its own.
        EXPECT_TRUE(wait([&] { return returned == 1 || scheduled == 2; }));
        {
            std::lock_guard guard(lock);
            scheduled_open = true;
        }
        changed.notify_all();
    }
    // A cancel left by the second goes out before the answer to a later
    // subscribe: the registry's pass sends what is due before it serves.
    client->write(subscribe("/z") + "\nrecv 1\n");
    const auto count = [&] {
        const std::string output = client->output();
        std::size_t found = 0;
        for (auto at = output.find(R"("type":"unsubscribe")"); at != std::string::npos;
             at = output.find(R"("type":"unsubscribe")", at + 1)) {
            ++found;
        }
        return found;
    };
    EXPECT_TRUE(nx::testing::eventually(
        [&] { return count() > 1 || client->output().find(R"("event":"/z")") != std::string::npos; }, 20s));
    EXPECT_EQ(count(), 1U) << client->output();
    EXPECT_EQ(kept->GetSubscriptionState(), SubscriptionState::kCanceled);
    client->write("quit\n");
    m_server.reset();
}

// The application cancels a subscription on a thread of its own while the
// event thread serves its client's own message, held where the observer
// has answered and the phase is not yet changed: a refused unsubscribe is
// answered with its error and the cancel follows (the subscription ends,
// and its client is told); an accepted subscribe never goes live, and its
// client gets an error instead of "ok". Either way the handle reads
// Canceled and no other cancel message goes out.
TEST_F(EventServerTest, an_application_cancel_meets_the_clients_own_message)
{
    const struct Row {
        const char* name;
        event::detail::CancelStep step;
        bool subscribed_first;
        const char* message;
        const char* answer;
        std::size_t cancels;
    } rows[] = {
        {"a refused unsubscribe", event::detail::CancelStep::kUnsubscribeRefused, true,
         R"(send {"event":"/a","type":"unsubscribe"})", R"("event":"/a","type":"error")", 1},
        {"an accepted subscribe", event::detail::CancelStep::kSubscribeAccepted, false,
         R"(send {"event":"/a","type":"subscribe"})", R"("event":"/a","type":"error")", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Server& server = start(std::string("events_meet_") + (row.subscribed_first ? "unsubscribe" : "subscribe"));
        std::mutex lock;
        std::optional<ServerEvent> kept;
        server.ObserveSubscriptions(
            [&](ServerEvent event) {
                std::lock_guard guard(lock);
                if (!kept) {
                    kept.emplace(std::move(event));
                }
            },
            // The client's unsubscribes are refused.
            [](ServerEvent& event, SubscriptionState state) {
                if (state != SubscriptionState::kCanceled) {
                    event.SetSubscriptionState(state);
                }
            });
        auto client = peer();
        if (row.subscribed_first) {
            client->write(subscribe("/a") + "\nrecv 1\n");
            ASSERT_TRUE(says(*client, R"({"event":"/a","status":"ok","type":"subscribe"})")) << client->output();
        }
        std::atomic<bool> cancelled{false};
        {
            const struct Hooked {
                explicit Hooked(std::function<void(event::detail::CancelStep)> hook)
                {
                    event::detail::SetCancelHook(std::move(hook));
                }
                ~Hooked() { event::detail::SetCancelHook({}); }
            } hooked([&](event::detail::CancelStep step) {
                if (step != row.step || cancelled.exchange(true)) {
                    return;
                }
                // The cancel runs to its end while this side is held.
                std::jthread cancel([&] {
                    std::unique_lock guard(lock);
                    ServerEvent& event = *kept;
                    guard.unlock();
                    event.SetSubscriptionState(SubscriptionState::kCanceled);
                });
            });
            client->write(std::string(row.message) + "\nrecv 1\n");
            EXPECT_TRUE(says(*client, row.answer)) << client->output();
        }
        EXPECT_TRUE(cancelled.load());
        if (row.cancels > 0) {
            client->write("recv 1\n");
            EXPECT_TRUE(says(*client, R"({"event":"/a","type":"unsubscribe"})")) << client->output();
        }
        // A second cancel, had one been scheduled, would go out before the
        // answer to a later subscribe: the registry's pass sends what is due
        // before it serves.
        client->write(subscribe("/z") + "\nrecv 1\n");
        ASSERT_TRUE(says(*client, R"({"event":"/z","status":"ok","type":"subscribe"})")) << client->output();
        const std::string output = client->output();
        std::size_t cancels = 0;
        for (auto at = output.find(R"({"event":"/a","type":"unsubscribe"})"); at != std::string::npos;
             at = output.find(R"({"event":"/a","type":"unsubscribe"})", at + 1)) {
            ++cancels;
        }
        EXPECT_EQ(cancels, row.cancels) << output;
        EXPECT_EQ(output.find(R"({"event":"/a","status":"ok","type":"unsubscribe"})"), std::string::npos) << output;
        {
            std::lock_guard guard(lock);
            ASSERT_TRUE(kept.has_value());
            EXPECT_EQ(kept->GetSubscriptionState(), SubscriptionState::kCanceled);
            kept.reset();
        }
        client->write("quit\n");
        EXPECT_TRUE(client->wait_for_exit(20s));
        m_server.reset();
    }
}

// What a handle tells of its subscription, and a notification with an object
// that the caller keeps and changes afterwards. The periodic subscription's
// first notification goes out at the event thread's next pass after its
// subscribe; it is read before the triggered one is notified, so that the
// one message read then can only be the triggered one's (the next period is
// a minute away).
TEST_F(EventServerTest, handles_report_policy_and_duration_and_a_notified_object_is_copied)
{
    Server& server = start("events_handles");
    std::mutex lock;
    std::vector<ServerEvent> kept;
    server.ObserveSubscriptions(
        [&](ServerEvent event) {
            std::lock_guard guard(lock);
            kept.push_back(std::move(event));
        },
        [](ServerEvent& event, SubscriptionState state) { event.SetSubscriptionState(state); });
    auto client = peer();
    client->write(R"(send {"event":"/t","type":"subscribe","updatelimit":250})" "\nrecv 1\n"
                  R"(send {"event":"/p","type":"subscribe","interval":60000})" "\nrecv 2\n");
    ASSERT_TRUE(says(*client, R"({"event":"/p","status":"ok","type":"subscribe"})")) << client->output();
    ASSERT_TRUE(says(*client, R"({"data":"hello","event":"/p","type":"data"})")) << client->output();
    std::unique_lock guard(lock);
    ASSERT_EQ(kept.size(), 2U);
    ServerEvent& triggered = kept[0];
    ServerEvent& periodic = kept[1];
    guard.unlock();
    EXPECT_EQ(triggered.GetPolicy(), EventPolicy::kTriggered);
    EXPECT_EQ(triggered.GetDuration(), std::chrono::milliseconds(250));
    EXPECT_EQ(periodic.GetPolicy(), EventPolicy::kPeriodic);
    EXPECT_EQ(periodic.GetDuration(), std::chrono::milliseconds(60000));
    EXPECT_TRUE(triggered != periodic);
    EXPECT_FALSE(triggered != triggered);
    EXPECT_NE(triggered < periodic, periodic < triggered);
    std::ostringstream out;
    out << periodic;
    EXPECT_EQ(out.str(), periodic.GetId().ToString());

    auto data = MakePointer<ogm::Object>(GetDefaultAllocator());
    data->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "k", MakePointer<ogm::String>(GetDefaultAllocator(), "v")));
    client->write("recv 1\n");
    auto sent = triggered.Notify(data);
    static_cast<ogm::String*>(data->GetField(0).GetValue())->SetValue("changed");
    EXPECT_EQ(sent.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(says(*client, R"({"data":{"k":"v"},"event":"/t","type":"data"})")) << client->output();
    client->write("quit\n");
    m_server.reset();
}

// A child subscription made by the application on the client's channel:
// the client hears only of its own subscription, the child is listed by its
// parent and notified like any other.
TEST_F(EventServerTest, a_child_is_subscribed_on_the_parents_channel)
{
    Server& server = start("events_child");
    std::mutex lock;
    std::vector<ServerEvent> kept;
    const ServerEvent::StateHandler accept = [](ServerEvent& event, SubscriptionState state) {
        event.SetSubscriptionState(state);
    };
    server.ObserveSubscriptions(
        [&](ServerEvent event) {
            if (event.GetUri().ToString(false) == "/parent") {
                event.MakeChild(
                    Uri::Builder("/parent/child", GetDefaultAllocator()).ToUri(),
                    [&](ServerEvent child) {
                        std::lock_guard guard(lock);
                        kept.push_back(std::move(child));
                    },
                    accept);
            }
            std::lock_guard guard(lock);
            kept.push_back(std::move(event));
        },
        accept);
    auto client = peer();
    client->write(subscribe("/parent") + "\nrecv 1\n");
    ASSERT_TRUE(says(*client, R"({"event":"/parent","status":"ok","type":"subscribe"})")) << client->output();
    std::unique_lock guard(lock);
    ASSERT_EQ(kept.size(), 2U);
    ServerEvent& child = kept[0];
    ServerEvent& parent = kept[1];
    guard.unlock();
    EXPECT_EQ(child.GetParentId(), parent.GetId());
    ASSERT_EQ(parent.GetChildIds().size(), 1U);
    EXPECT_EQ(parent.GetChildIds()[0], child.GetId());
    client->write("recv 1\n");
    child.Notify(std::string("from the child")).wait();
    EXPECT_TRUE(says(*client, R"({"data":"from the child","event":"/parent/child","type":"data"})"))
        << client->output();
    client->write("quit\n");
    m_server.reset();
}

// A child the application makes on another thread while the client's
// websocket closes: the close offers Invalid to what the channel has, and a
// child that comes after that is offered Invalid by its own subscribe, so
// none is left subscribed on a closed channel.
TEST_F(EventServerTest, a_child_made_while_the_websocket_closes_is_offered_invalid)
{
    Server& server = start("events_child_close");
    std::mutex lock;
    std::condition_variable changed;
    std::optional<ServerEvent> parent;
    bool parent_invalid = false;
    bool child_offered = false;
    int child_invalid = 0;
    server.ObserveSubscriptions(
        [&](ServerEvent event) {
            std::lock_guard guard(lock);
            parent.emplace(std::move(event));
            changed.notify_all();
        },
        [&](ServerEvent& event, SubscriptionState state) {
            std::lock_guard guard(lock);
            parent_invalid = parent_invalid || state == SubscriptionState::kInvalid;
            changed.notify_all();
            event.SetSubscriptionState(state);
        });
    auto client = peer();
    client->write(subscribe("/parent") + "\nrecv 1\n");
    ASSERT_TRUE(says(*client, R"({"event":"/parent","status":"ok","type":"subscribe"})")) << client->output();
    std::unique_lock guard(lock);
    ASSERT_TRUE(parent.has_value());
    ServerEvent& made = *parent;
    guard.unlock();

    std::thread application([&] {
        made.MakeChild(
            Uri::Builder("/parent/child", GetDefaultAllocator()).ToUri(), [](ServerEvent) {},
            [&](ServerEvent& child, SubscriptionState state) {
                std::unique_lock held(lock);
                if (state == SubscriptionState::kSubscribed) {
                    // Accepted only once the close has gone through the
                    // channel's subscriptions.
                    child_offered = true;
                    changed.notify_all();
                    changed.wait_for(held, 20s, [&] { return parent_invalid; });
                } else if (state == SubscriptionState::kInvalid) {
                    ++child_invalid;
                    changed.notify_all();
                }
                child.SetSubscriptionState(state);
            });
    });
    guard.lock();
    ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return child_offered; }));
    guard.unlock();
    client->write("quit\n");
    guard.lock();
    EXPECT_TRUE(changed.wait_for(guard, 20s, [&] { return child_invalid == 1; }));
    guard.unlock();
    application.join();
    EXPECT_TRUE(client->wait_for_exit(20s));
    m_server.reset();
}

// Two servers of one instance share its subscription counts, each served
// by its own event thread. A subscription's place is booked as the limit is
// tested: with one place in all, two subscribes whose observers are both
// running at once (each waits for the other's offer) are one subscribed and
// one refused with 503, not two subscribed past the limit.
TEST(EventLimitTest, two_event_threads_at_the_last_place_take_it_once)
{
    nx::testing::Temp_dir dir{"restsrv_limit_"};
    const std::string id = "events_last_place";
    const std::string file =
        dir.write(id + ".json", R"([{"id":")" + id + R"(","event_loop_interval":20,"max_total_subscriptions":1,)"
                                R"("bindings":[{"host":"127.0.0.1","use_dynamic_port":true,)"
                                R"("dynamic_port_min":40000,"dynamic_port_max":60000}]}])");
    std::mutex lock;
    std::condition_variable changed;
    int offered = 0;
    int subscribed = 0;
    const auto observe = [&](Server& server) {
        server.ObserveSubscriptions([](ServerEvent) {},
                                    [&](ServerEvent& event, SubscriptionState state) {
                                        std::unique_lock held(lock);
                                        // The first two calls are the subscribes' offers.
                                        if (offered < 2) {
                                            ++offered;
                                            subscribed += state == SubscriptionState::kSubscribed ? 1 : 0;
                                            changed.notify_all();
                                            changed.wait_for(held, 10s, [&] { return offered == 2; });
                                        }
                                        event.SetSubscriptionState(state);
                                    });
    };
    auto& store = config::ConfigurationManagerType<config::Configuration>::Instance();
    std::optional<Server> first;
    std::optional<Server> second;
    first.emplace(id, file, answer_hello);
    const std::uint16_t first_port = store.Get(id).GetBindings().at(0).GetPort();
    second.emplace(id, file, answer_hello);
    const std::uint16_t second_port = store.Get(id).GetBindings().at(0).GetPort();
    ASSERT_NE(first_port, second_port);
    observe(*first);
    observe(*second);
    auto first_run = first->Start(StartupPolicy::kDetached);
    auto second_run = second->Start(StartupPolicy::kDetached);
    std::vector<std::unique_ptr<nx::testing::Child_process>> clients;
    for (const std::uint16_t port : {first_port, second_port}) {
        clients.push_back(std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{"/usr/bin/python3", NX_WS_PEER, std::to_string(port)}));
        ASSERT_TRUE(nx::testing::eventually(
            [&] { return clients.back()->output().find("ready\n") != std::string::npos; }, 20s))
            << clients.back()->errors();
    }
    for (auto& client : clients) {
        client->write(subscribe("/a") + "\nrecv 1\n");
    }
    int answers = 0;
    int refused = 0;
    for (auto& client : clients) {
        EXPECT_TRUE(nx::testing::eventually(
            [&] { return client->output().find("\n", client->output().find("ready\n") + 6) != std::string::npos; },
            20s))
            << client->output();
        refused += client->output().find("Subscription limit reached") != std::string::npos ? 1 : 0;
        answers += client->output().find(R"("status":"ok")") != std::string::npos ? 1 : 0;
    }
    {
        std::lock_guard held(lock);
        EXPECT_EQ(offered, 2);
        EXPECT_EQ(subscribed, 1) << "the last place went to one of them";
    }
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(event::EventInfo::ForInstance(id).GetTotalSubscriptions(), 1U);
    for (auto& client : clients) {
        client->write("quit\n");
        EXPECT_TRUE(client->wait_for_exit(20s));
    }
    first->Stop(ShutdownPolicy::kForced).get();
    second->Stop(ShutdownPolicy::kForced).get();
    first_run.get();
    second_run.get();
}

// A client whose link goes down answers no ping: its websocket is closed
// and its subscription offered Invalid within the ping-pong bound.
TEST(EventDeadPeerTest, a_peer_behind_a_link_gone_down_is_removed)
{
    // A ping-pong bound of 1 s keeps the wait short enough for every run.
    auto server_space = nx::testing::Net_namespace::create();
    auto client_space = nx::testing::Net_namespace::create();
    if (!server_space || !client_space) {
        NX_SKIP_MISSING("network namespaces (CAP_SYS_ADMIN and ip)");
    }
    ASSERT_TRUE(nx::testing::join_veth(*server_space, "10.62.0.1/24", *client_space, "10.62.0.2/24"));
    nx::testing::Temp_dir dir{"restsrv_dead_peer_"};
    const std::string file =
        dir.write("dead.json", R"([{"id":"events_dead_peer","event_loop_interval":20,"ping_pong_timeout":1,)"
                               R"("bindings":[{"host":"10.62.0.1","port":18462}]}])");
    std::atomic<int> invalid{0};
    std::mutex lock;
    std::vector<ServerEvent> kept;
    std::optional<Server> server;
    // The server's sockets live in its namespace: made on a thread there.
    std::thread([&] {
        server_space->enter_this_thread();
        server.emplace("events_dead_peer", file, answer_hello);
    }).join();
    server->ObserveSubscriptions(
        [&](ServerEvent event) {
            std::lock_guard guard(lock);
            kept.push_back(std::move(event));
        },
        [&](ServerEvent& event, SubscriptionState state) {
            if (state == SubscriptionState::kInvalid) {
                ++invalid;
            }
            event.SetSubscriptionState(state);
        });
    auto running = server->Start(StartupPolicy::kDetached);
    std::vector<std::string> command = client_space->exec_prefix();
    for (const std::string& part : {std::string("/usr/bin/python3"), std::string(NX_WS_PEER), std::string("18462"),
                                    std::string("10.62.0.1")}) {
        command.push_back(part);
    }
    nx::testing::Child_process client(command);
    ASSERT_TRUE(nx::testing::eventually([&] { return client.output().find("ready\n") != std::string::npos; }, 20s))
        << client.output() << client.errors();
    client.write(subscribe("/a") + "\nrecv 1\n");
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return client.output().find(R"("status":"ok")") != std::string::npos; }, 20s))
        << client.output();
    ASSERT_TRUE(client_space->ip({"link", "set", "veth1", "down"}));
    const auto down = std::chrono::steady_clock::now();
    EXPECT_TRUE(nx::testing::eventually([&] { return invalid.load() == 1; }, 25s));
    EXPECT_LT(std::chrono::steady_clock::now() - down, 20s);
    client.kill(SIGKILL);
    server->Stop(ShutdownPolicy::kForced).get();
    running.get();
}

} // namespace
} // namespace ara::rest
