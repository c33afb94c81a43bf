// Events and the event manager against a python3 websockets server that
// speaks the event protocol: subscribe, notifications over 1 KiB,
// unsubscribe, rejection, an unanswered subscribe bounded by the time-out,
// a dropped websocket and Resubscribe after it, an unsubscription by the
// server, the registry's limit and duplicates, hostile received texts, and
// handlers that operate on their own event on the I/O thread.

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <future>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/error_code.h"
#include "ara/rest/ogm/scalars.h"
#include "http/event_manager.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "test/raw_peer.h"

namespace ara::rest::impl {
namespace {

using namespace std::chrono_literals;

const std::string kPeer = std::string(NX_WS_EVENT_PEER);

// Stands in for the public handle the state handler is given; only its
// address is passed on.
struct alignas(64) Parent {
    char bytes[64];
};

class Journal {
public:
    void Add(std::string line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
        m_changed.notify_all();
    }
    bool WaitFor(const std::string& line)
    {
        return nx::testing::wait_until(m_mutex, m_changed,
                                       [&] { return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end(); });
    }
    std::size_t Count(const std::string& line)
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), line));
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

std::string text_of(SubscriptionState state)
{
    std::ostringstream out;
    out << state;
    return out.str();
}

class Events : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_peer = std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{"/usr/bin/python3", kPeer, m_dir.file("port"), "events"});
        ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(m_dir.file("port")); })) << m_peer->errors();
        const auto port = static_cast<std::uint16_t>(std::stoi(nx::testing::read_file(m_dir.file("port"))));
        // The time-out bounds the wait for each of the peer's answers and
        // the websocket's idle end: long enough for a loaded machine. The
        // test of the time-out itself has a short one of its own.
        config::Configuration configuration("events63b");
        configuration.SetTimeout(10s);
        configuration.SetBindings(std::vector<config::Binding>{config::Binding("127.0.0.1", port)});
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
        m_thread = std::thread([this] { m_io.run(); });
        m_manager = std::make_shared<EventManager>(
            [this](std::error_code code) { m_journal.Add("error " + std::to_string(code.value())); }, *m_connections);
        m_manager->Configure(configuration);
    }
    // The next websocket is made (with the websocket mutex held by its
    // sender) once `released` is ready, at most 30 s later; `in_maker` says
    // the sender got there.
    void hold_websocket_maker(std::promise<void>& in_maker, std::shared_future<void> released)
    {
        m_manager->SetWebsocketMaker([&in_maker, released](Uri uri, ClientWebsocket::MessageHandler on_message,
                                                           ClientWebsocket::CloseHandler on_close,
                                                           ClientWebsocket::ErrorHandler on_error,
                                                           net::ConnectionManager& connections) {
            in_maker.set_value();
            released.wait_for(30s);
            return MakeSharedPointer<ClientWebsocket>(std::move(uri), std::move(on_message), std::move(on_close),
                                                      std::move(on_error), connections);
        });
    }

    void TearDown() override
    {
        m_manager.reset();
        m_connections.reset();
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }

    std::shared_ptr<EventImpl> Subscribe(const std::string& path, EventPolicy policy = EventPolicy::kTriggered,
                                         std::chrono::microseconds duration = 0us,
                                         EventImpl::NotificationHandler on_notification = {})
    {
        Uri uri;
        uri.SetUri("http://127.0.0.1" + path);
        if (!on_notification) {
            on_notification = [this, path](const ogm::Object& object) {
                const auto* data = static_cast<const ogm::String*>((*object.Find("data"))->GetValue());
                m_journal.Add("notified " + path + " " + std::to_string(data->GetValue().size()));
            };
        }
        auto event = m_manager->MakeEvent(
            uri, policy, duration, std::move(on_notification),
            [this, path](const Event&, SubscriptionState state) { m_journal.Add(path + " " + text_of(state)); }, {});
        event->SetParent(reinterpret_cast<Event*>(&m_parent));
        m_manager->SubscribeEvent(event);
        return event;
    }

    nx::testing::Temp_dir m_dir{"events63b_"};
    std::unique_ptr<nx::testing::Child_process> m_peer;
    Journal m_journal;
    Parent m_parent{};
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work{m_io.get_executor()};
    std::unique_ptr<net::ConnectionManager> m_connections =
        std::make_unique<net::ConnectionManager>(m_io, nullptr, GetDefaultAllocator());
    std::thread m_thread;
    std::shared_ptr<EventManager> m_manager;
};

TEST_F(Events, SubscribeNotifyAndUnsubscribe)
{
    auto event = Subscribe("/speed", EventPolicy::kPeriodic, 1500000us);
    EXPECT_EQ(event->GetState(), EventState::Subscribed);
    EXPECT_TRUE(m_journal.WaitFor("notified /speed 2000"));
    EXPECT_TRUE(m_peer->wait_for_output(
        R"(got {"event":"http://127.0.0.1/speed","interval":1500,"type":"subscribe","updatelimit":0})"))
        << m_peer->output();
    EXPECT_TRUE(event->Unsubscribe({}));
    EXPECT_EQ(m_journal.Lines(),
              (std::vector<std::string>{"/speed Subscribed", "notified /speed 2000", "/speed Canceled"}));
    EXPECT_FALSE(m_manager->GetEventFor(event->GetUriString()));
    // A second unsubscription is refused in its state.
    EXPECT_FALSE(event->Unsubscribe({}));
    EXPECT_EQ(m_journal.Count("error 1"), 1u);
    // Resubscribing after it reports Resubscribed and nothing before.
    EXPECT_TRUE(event->Resubscribe());
    const auto lines = m_journal.Lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[4], "/speed Resubscribed");
}

TEST_F(Events, ARejectionAndASilentServerEndInInvalid)
{
    auto& store = config::ConfigurationManagerType<config::Configuration>::Instance();
    config::Configuration quick("events63b_quick");
    quick.SetTimeout(2s);
    quick.SetBindings(store.Get("events63b").GetBindings());
    store.Add(quick);
    m_manager->Configure(quick);
    auto rejected = Subscribe("/reject");
    EXPECT_EQ(rejected->GetState(), EventState::Invalid);
    // The error callback runs on the client's I/O thread and may come just
    // after the subscription has returned.
    EXPECT_TRUE(m_journal.WaitFor("error 1007"));
    EXPECT_EQ(m_journal.Count("error 1007"), 1u);
    EXPECT_EQ(m_journal.Count("/reject Invalid"), 0u);

    const auto start = std::chrono::steady_clock::now();
    auto silent = Subscribe("/silent");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    EXPECT_EQ(silent->GetState(), EventState::Invalid);
    // The subscription's own time-out reports it; the silent connection's
    // idle time-out, as long, reports a second one when it fires before
    // the fixture ends, as it does on a slow machine.
    EXPECT_TRUE(m_journal.WaitFor("error 1001"));
    EXPECT_LE(m_journal.Count("error 1001"), 2u);
}

TEST_F(Events, ADroppedWebsocketInvalidatesAndResubscribeWorksAfterIt)
{
    auto speed = Subscribe("/speed");
    ASSERT_EQ(speed->GetState(), EventState::Subscribed);
    auto drop = Subscribe("/drop");
    EXPECT_TRUE(m_journal.WaitFor("/speed Invalid"));
    EXPECT_EQ(drop->GetState(), EventState::Invalid);
    // Still registered, yet its own resubscription is accepted.
    EXPECT_TRUE(speed->Resubscribe());
    EXPECT_TRUE(m_journal.WaitFor("/speed Resubscribed"));
    // Over a websocket of its own: a second handshake.
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto output = m_peer->output();
        return output.find("handshake") != output.rfind("handshake");
    }));
}

TEST_F(Events, AnUnsubscriptionByTheServerIsAnswered)
{
    auto event = Subscribe("/cancel");
    EXPECT_TRUE(m_journal.WaitFor("/cancel Canceled"));
    EXPECT_TRUE(m_peer->wait_for_output(R"(got {"event":"http://127.0.0.1/cancel","status":"ok","type":"unsubscribe"})"));
    EXPECT_EQ(event->GetState(), EventState::Unsubscribed);
    // A second unsubscription of the server is refused on the wire; a
    // subscription request from it is no message a client takes.
    m_manager->HandleWebsocketMessage(R"({"type":"unsubscribe","event":"http://127.0.0.1/cancel"})");
    EXPECT_TRUE(m_peer->wait_for_output(
        R"(got {"code":400,"data":"Already unsubscribed","event":"http://127.0.0.1/cancel","type":"error"})"))
        << m_peer->output();
    EXPECT_EQ(event->GetState(), EventState::Unsubscribed);
    m_manager->HandleWebsocketMessage(R"({"type":"subscribe","event":"http://127.0.0.1/cancel"})");
    EXPECT_TRUE(m_journal.WaitFor("error 1012"));
    EXPECT_EQ(event->GetState(), EventState::Unsubscribed);
}

TEST_F(Events, TheRegistryRefusesDuplicatesAndCountsOnlyLiveEvents)
{
    m_manager->SetMaxSubscriptions(1);
    auto first = Subscribe("/speed");
    ASSERT_EQ(first->GetState(), EventState::Subscribed);
    auto again = Subscribe("/speed");
    EXPECT_EQ(again->GetState(), EventState::Invalid);
    EXPECT_EQ(m_journal.Count("error 2"), 1u);
    auto other = Subscribe("/other");
    EXPECT_EQ(other->GetState(), EventState::Invalid);
    EXPECT_EQ(m_journal.Count("error 1"), 1u);
    // An event that is gone holds no place. The I/O thread may still hold
    // the first for a notification it is handing on: gone is when the
    // registry no longer finds it.
    first.reset();
    again.reset();
    ASSERT_TRUE(nx::testing::eventually([&] { return !m_manager->GetEventFor("http://127.0.0.1/speed"); }));
    auto later = Subscribe("/other");
    EXPECT_EQ(later->GetState(), EventState::Subscribed);
}

TEST_F(Events, HostileTextsAreReportedAndTheUnknownHandlerSeesStrangers)
{
    std::vector<std::string> unknown;
    m_manager->SetUnknownEventNotificationHandler(
        [&](const std::string& uri, const ogm::Object&) { unknown.push_back(uri); });
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"not json", "error 2002"},
        {R"({"type":"data"})", "error 1009"},
        {R"({"type":"status","event":"x"})", "error 1009"},
        {"null", "error 1009"},
        {R"({"type":"data","event":"http://127.0.0.1/nobody","data":1})", ""},
    };
    for (const auto& c : cases) {
        m_manager->HandleWebsocketMessage(c.text);
        if (!c.error.empty()) {
            EXPECT_TRUE(m_journal.WaitFor(c.error)) << c.text;
        }
    }
    EXPECT_EQ(unknown, std::vector<std::string>{"http://127.0.0.1/nobody"});

    // An error message with fields of other kinds, for an event that does
    // not expect one: reported, never thrown.
    auto event = Subscribe("/reject");
    ASSERT_EQ(event->GetState(), EventState::Invalid);
    m_manager->HandleWebsocketMessage(R"({"type":"error","event":"http://127.0.0.1/reject","code":"x","data":[1]})");
    EXPECT_EQ(m_journal.Count("error 1012"), 1u);
}

TEST_F(Events, AHandlerMayUnsubscribeAndResetItsOwnEventOnTheIoThread)
{
    Uri uri;
    uri.SetUri("http://127.0.0.1/speed");
    std::weak_ptr<EventImpl> weak;
    auto event = m_manager->MakeEvent(
        uri, EventPolicy::kTriggered, 0us,
        [&](const ogm::Object&) {
            auto self = weak.lock();
            m_journal.Add(self->Unsubscribe({}) ? "unsubscribed at once" : "unsubscribing");
            self->ResetEventHandlers();
        },
        {}, {});
    weak = event;
    m_manager->SubscribeEvent(event);
    // The server's first notification may already have run the handler.
    const EventState state = event->GetState();
    ASSERT_TRUE(state == EventState::Subscribed || state == EventState::Unsubscribing ||
                state == EventState::Unsubscribed)
        << static_cast<int>(state);
    EXPECT_TRUE(m_journal.WaitFor("unsubscribing"));
    EXPECT_TRUE(nx::testing::eventually([&] { return event->GetState() == EventState::Unsubscribed; }));
    EXPECT_TRUE(nx::testing::eventually([&] { return !m_manager->GetEventFor(event->GetUriString()); }));
}

TEST_F(Events, AHandlerMayDropTheLastOwnerOfItsEvent)
{
    Uri uri;
    uri.SetUri("http://127.0.0.1/speed");
    std::mutex mutex;
    std::shared_ptr<EventImpl> owner;
    auto event = m_manager->MakeEvent(
        uri, EventPolicy::kTriggered, 0us,
        [&](const ogm::Object&) {
            std::lock_guard lock(mutex);
            owner.reset();
            m_journal.Add("dropped");
        },
        {}, {});
    std::weak_ptr<EventImpl> weak = event;
    {
        std::lock_guard lock(mutex);
        owner = event;
    }
    m_manager->SubscribeEvent(event);
    event.reset();
    EXPECT_TRUE(m_journal.WaitFor("dropped"));
    EXPECT_TRUE(nx::testing::eventually([&] { return weak.expired(); }));
    // The loop goes on: the same URI can be subscribed again.
    auto again = Subscribe("/speed");
    EXPECT_EQ(again->GetState(), EventState::Subscribed);
}

// A server that takes the upgrade request and never answers: the sender
// waits in the handshake, and a send the I/O thread makes meanwhile gives
// up at once instead of waiting for the thread it runs on.
TEST(EventManagerIoThread, ASendOnTheIoThreadNeverWaitsForAnOpeningHandshake)
{
    test::Raw_peer peer;
    // Before the loop: the I/O thread may still report an error until the
    // loop has joined it.
    Journal journal;
    struct Loop {
        asio::io_context io;
        asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
        std::thread thread{[this] { io.run(); }};
        ~Loop()
        {
            work.reset();
            io.stop();
            thread.join();
        }
    } loop;
    net::ConnectionManager connections(loop.io, nullptr, GetDefaultAllocator());
    config::Configuration configuration("events63b_io");
    configuration.SetTimeout(3s);
    configuration.SetBindings(std::vector<config::Binding>{config::Binding("127.0.0.1", peer.Port())});
    config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
    auto manager = std::make_shared<EventManager>(
        [&](std::error_code code) { journal.Add("error " + std::to_string(code.value())); }, connections);
    manager->Configure(configuration);
    Uri uri;
    uri.SetUri("http://127.0.0.1/speed");
    auto event = manager->MakeEvent(uri, EventPolicy::kTriggered, 0us, {}, {}, {});

    auto sender = std::async(std::launch::async, [&] { return manager->SendSubscribeRequest(*event); });
    peer.Accept();
    ASSERT_NE(peer.ReadRequest().find("Upgrade: websocket"), std::string::npos);
    std::promise<std::pair<bool, std::chrono::steady_clock::duration>> on_io;
    asio::post(loop.io, [&] {
        const auto start = std::chrono::steady_clock::now();
        const bool sent = manager->SendUnsubscribeResponse(*event);
        on_io.set_value({sent, std::chrono::steady_clock::now() - start});
    });
    auto result = on_io.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    const auto [sent, took] = result.get();
    EXPECT_FALSE(sent);
    EXPECT_LT(took, 1s);
    EXPECT_EQ(journal.Count("error 1004"), 1u);
    // The handshake ends at the time-out and the sender reports it.
    EXPECT_FALSE(sender.get());
    manager.reset();
}

// Another thread holds the websocket mutex (here: while its websocket is
// made) when the I/O thread sends: the I/O thread hands the message over
// and returns at once, and the holder sends it after its own.
TEST_F(Events, ASendOnTheIoThreadBehindAnotherSenderIsHandedOverNotWaitedFor)
{
    std::promise<void> in_maker;
    std::promise<void> release;
    auto released = release.get_future().share();
    hold_websocket_maker(in_maker, released);
    Uri uri;
    uri.SetUri("http://127.0.0.1/held/silent");
    auto event = m_manager->MakeEvent(uri, EventPolicy::kTriggered, 0us, {}, {}, {});
    auto sender = std::async(std::launch::async, [&] { return m_manager->SendSubscribeRequest(*event); });
    ASSERT_EQ(in_maker.get_future().wait_for(30s), std::future_status::ready);

    std::promise<bool> on_io;
    asio::post(m_io, [&] { on_io.set_value(m_manager->SendUnsubscribeResponse(*event)); });
    auto handed = on_io.get_future();
    // Before the holder lets go: the I/O thread did not wait for it.
    const auto status = handed.wait_for(30s);
    release.set_value();
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_TRUE(handed.get());
    EXPECT_TRUE(sender.get());
    const std::string subscribe = R"(got {"event":"http://127.0.0.1/held/silent","interval":0,"type":"subscribe")";
    const std::string answer = R"(got {"event":"http://127.0.0.1/held/silent","status":"ok","type":"unsubscribe")";
    ASSERT_TRUE(m_peer->wait_for_output(answer)) << m_peer->output();
    const std::string out = m_peer->output();
    EXPECT_LT(out.find(subscribe), out.find(answer)) << out;
    EXPECT_EQ(m_journal.Count("error 1004"), 0u);
}

// A server that makes the I/O thread answer faster than the holder of the
// websocket mutex sends: the messages handed over are bounded, the ones past
// the bound fail at once (1004) and the others go once the holder lets go.
TEST_F(Events, MessagesHandedOverBehindAnotherSenderAreBounded)
{
    std::promise<void> in_maker;
    std::promise<void> release;
    auto released = release.get_future().share();
    hold_websocket_maker(in_maker, released);
    Uri uri;
    uri.SetUri("http://127.0.0.1/held/many");
    auto event = m_manager->MakeEvent(uri, EventPolicy::kTriggered, 0us, {}, {}, {});
    auto sender = std::async(std::launch::async, [&] { return m_manager->SendSubscribeRequest(*event); });
    ASSERT_EQ(in_maker.get_future().wait_for(30s), std::future_status::ready);

    constexpr std::size_t kBeyond = 8;
    std::promise<std::size_t> on_io;
    asio::post(m_io, [&] {
        std::size_t handed = 0;
        for (std::size_t n = 0; n < EventManager::kMaxPendingMessages + kBeyond; ++n) {
            handed += m_manager->SendUnsubscribeResponse(*event) ? 1 : 0;
        }
        on_io.set_value(handed);
    });
    auto handed = on_io.get_future();
    const auto status = handed.wait_for(30s);
    release.set_value();
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_EQ(handed.get(), EventManager::kMaxPendingMessages);
    EXPECT_EQ(m_journal.Count("error 1004"), kBeyond);
    EXPECT_TRUE(sender.get());
    const std::string answer = R"(got {"event":"http://127.0.0.1/held/many","status":"ok","type":"unsubscribe")";
    EXPECT_TRUE(nx::testing::eventually([&] {
        const std::string out = m_peer->output();
        std::size_t count = 0;
        for (auto at = out.find(answer); at != std::string::npos; at = out.find(answer, at + 1)) {
            ++count;
        }
        return count == EventManager::kMaxPendingMessages;
    })) << m_peer->output().size();
}

TEST(EventStates, PublicStatesAndTransitions)
{
    const struct {
        EventState state;
        SubscriptionState public_state;
        bool transitioning;
    } table[] = {
        {EventState::Initial, SubscriptionState::kInvalid, false},
        {EventState::Subscribing, SubscriptionState::kInvalid, true},
        {EventState::Subscribed, SubscriptionState::kSubscribed, false},
        {EventState::Resubscribing, SubscriptionState::kInvalid, true},
        {EventState::Resubscribed, SubscriptionState::kResubscribed, false},
        {EventState::Unsubscribing, SubscriptionState::kSubscribed, true},
        {EventState::Unsubscribed, SubscriptionState::kCanceled, false},
        {EventState::Invalid, SubscriptionState::kInvalid, false},
        {static_cast<EventState>(9), SubscriptionState::kInvalid, false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(ToSubscriptionState(row.state), row.public_state) << static_cast<int>(row.state);
        EXPECT_EQ(IsTransitioning(row.state), row.transitioning) << static_cast<int>(row.state);
    }
}

} // namespace
} // namespace ara::rest::impl
