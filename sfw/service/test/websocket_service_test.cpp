/*
 * Runs a service built on GenericServiceBootstrap with real websocket clients and checks
 * subscriptions, limits, slow data sources, shutdown and the process-wide service entries.
 * TestService starts an HTTP server whose handler passes each upgraded socket to the connection
 * manager; messages then reach CountingTrigger, which vets a subscription and loads its data. The
 * trigger can hold either call, and the tests use that to meet the service in the middle of its
 * work. Clients are the C++ Client, python3 scripts or openssl. Further tests start the example
 * program as a child process.
 */
#include "sfw/service/GenericServiceBootstrap.h"
#include "sfw/service/WebSocketGenericRequestProcessor.h"
#include "sfw/service/WebsocketSubsystem.h"

#include "join_or_end.h"
#include "log_capture_channel.h"
#include "nx/testing/child_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "sfw/rest/Command/ResponseObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"
#include "sfw/util/ApplicationServices.h"

#include "ClientConnectionManager.h"
#include "Websocket/WebSocketGenericRequestHandler.h"
#include "Websocket/WebsocketConnectionManager.h"

#include <Poco/Delegate.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/WebSocket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using sfw_service_test::joinOrEnd;
using Wexa::Service::GenericServiceBootstrap;
using Wexa::Service::SubscriptionTrigger;

// Serves {"value": n} for every event; one event can be held until released.
class CountingTrigger : public SubscriptionTrigger {
public:
    // Called at the start of each load and vetting with the event's path.
    using Hook = std::function<void(const std::string& path)>;

    // Reports the end of the trigger's life. The flag is held by shared_ptr, so a test can still
    // read it when the trigger has gone.
    ~CountingTrigger() override
    {
        if (destroyed) {
            *destroyed = true;
        }
    }

    // An empty hook switches the calls off. A call already under way keeps the copy it took in
    // callHook.
    void setHook(Hook hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }

    bool fetchData(const Wexa::Service::SubscriptionRequest& request,
                   Wexa::Command::WebSocketResponseObject& response) override
    {
        // Counted before the hold, so a test can see that a load has begun while it still waits.
        ++fetches;
        callHook(request.getEvent().getPath());
        if (request.getEvent().getPath() == heldPath) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The limit of 30 seconds lets the service's worker go on even if a test forgets to
            // release it. Once m_release is set it stays set, so later loads of the held path do
            // not wait.
            m_released.wait_for(lock, std::chrono::seconds(30), [this] { return m_release; });
        }
        Poco::JSON::Object::Ptr data = new Poco::JSON::Object();
        // Read after the hold: the answer carries the value at the time of release, not the one at
        // the start of the load.
        data->set("value", value.load());
        if (request.getEvent().getPath() == bigPath) {
            data->set("padding", std::string(512 * 1024, 'x'));
        }
        const Wexa::Command::ResponseObject page(data);
        response.setData(&page);
        return true;
    }
    void checkNewSubscription(Wexa::Service::SubscriptionSubscribingEventPayload& payload) override
    {
        callHook(payload.request.getEvent().getPath());
        if (payload.request.getEvent().getPath() == heldVetPath) {
            // Raised before the wait, so a value of 1 tells the test that a vetting has arrived
            // here. It is not lowered again.
            ++vettingsHeld;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_released.wait_for(lock, std::chrono::seconds(30), [this] { return m_release; });
        }
    }

    // Frees held loads and held vettings together, since both wait for the same flag. It may come
    // before the wait: the predicate is then already true.
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_release = true;
        m_released.notify_all();
    }

    std::atomic<int> fetches{0};
    std::atomic<int> value{1};
    // The service's threads compare these paths without a lock, so a test that wants other paths
    // has to set them before it sends messages.
    std::string heldPath = "/held/path";
    std::string heldVetPath = "/held/vetting";  // the vetting waits until released
    std::atomic<int> vettingsHeld{0};
    std::string bigPath = "/big/path";  // half a megabyte per answer
    std::shared_ptr<std::atomic<bool>> destroyed;  // set by the destructor when given

private:
    // Copies the hook under the lock and calls it without. A hook may block at a gate or stop the
    // subsystem, and with the lock held it would keep other loads, setHook and release waiting.
    void callHook(const std::string& path)
    {
        Hook hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hook = m_hook;
        }
        if (hook) {
            hook(path);
        }
    }

    // Guards m_release and m_hook. The counters and the value are atomic because the tests read
    // them while loads run.
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    Hook m_hook;
};

// Upgrades every request and hands the websocket to the process's manager.
class UpgradeHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        auto manager = ApplicationServices::getService<Wexa::Net::WebsocketConnectionManager>();
        // The constructor performs the upgrade and sends the answer, so a refusal after this point
        // can no longer be an HTTP status. It has to travel as a websocket close frame.
        Poco::SharedPtr<Poco::Net::WebSocket> socket = new Poco::Net::WebSocket(request, response);
        try {
            manager->addConnection(socket, Wexa::Net::WebsocketConnectionManager::defaultPingTimeoutMs);
        } catch (const Poco::Net::ConnectionRefusedException&) {
            // The refusal's close frame is written: the descriptor closes
            // here, on the thread that wrote on it. Left to the last
            // reference, it may close on the server's accepting thread,
            // ordered after these writes only by a counter inside
            // libPocoNet, which ThreadSanitizer does not see.
            socket->close();
        }
    }
};

class UpgradeFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // A new handler for each request; Poco's server deletes it when the request is done.
        return new UpgradeHandler();
    }
};

// A service that serves websockets on [::1] and records its hooks.
class TestService : public GenericServiceBootstrap {
public:
    // The stop is called here and not left to the base class: once this destructor has finished, a
    // virtual call no longer reaches shutdownImpl, and the HTTP server would not be stopped by it.
    ~TestService() override { shutdown(); }

    bool startupImpl() override
    {
        // Counted before startOk is looked at, so a start that was refused here also shows.
        ++starts;
        if (!startOk) {
            return false;
        }
        // Port 0 lets the system choose a free port, which is read back from the bound socket for
        // the clients.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("[::1]:0"));
        port = socket.address().port();
        server = std::make_unique<Poco::Net::HTTPServer>(new UpgradeFactory(), socket, new Poco::Net::HTTPServerParams());
        server->start();
        return true;
    }
    bool shutdownImpl() override
    {
        ++stops;
        // There may be no server: this runs after a failed start too, and again when a stop that
        // reported failure is repeated.
        if (server) {
            // The argument true aborts the connections that are still being served instead of
            // letting them run on.
            server->stopAll(true);
            server.reset();
        }
        // With stopOk false the server is stopped all the same; the failure is in the return value
        // alone.
        return stopOk;
    }
    // Hands the service the same trigger the test holds. Setting the member to null is how a test
    // makes a service without one.
    SubscriptionTrigger::Ptr createSubscriptionInterface() override { return trigger; }

    Poco::SharedPtr<CountingTrigger> trigger = new CountingTrigger();
    std::unique_ptr<Poco::Net::HTTPServer> server;
    Poco::UInt16 port = 0;
    bool startOk = true;
    bool stopOk = true;
    int starts = 0;
    int stops = 0;
};

// A websocket client of the test service.
class Client {
public:
    // Connects and performs the upgrade, so the constructor throws when the server does not accept
    // the websocket.
    explicit Client(Poco::UInt16 port) : m_session("::1", port)
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        m_socket = std::make_unique<Poco::Net::WebSocket>(m_session, request, response);
        m_socket->setReceiveTimeout(Poco::Timespan(20, 0));
    }

    void send(const std::string& text)
    {
        // FRAME_TEXT includes the final-fragment bit, so the text goes out as one complete frame.
        m_socket->sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
    }

    // The next text frame as JSON; null when none comes in time.
    Poco::JSON::Object::Ptr receive(Poco::Timespan timeout = Poco::Timespan(20, 0))
    {
        m_socket->setReceiveTimeout(timeout);
        // Poco raises an exception for a frame larger than the buffer, so this method suits the
        // small answers and not the half-megabyte ones.
        char buffer[65536];
        int flags = 0;
        try {
            while (true) {
                const int n = m_socket->receiveFrame(buffer, sizeof(buffer), flags);
                // No bytes means that the peer has ended the connection. The caller gets null, as
                // it does after a timeout.
                if (n <= 0) {
                    return nullptr;
                }
                // The mask removes the final-fragment bit and leaves the opcode. Other frames, a
                // ping for instance, are passed over, and the wait for the next frame then starts
                // afresh.
                if ((flags & Poco::Net::WebSocket::FRAME_OP_BITMASK) == Poco::Net::WebSocket::FRAME_OP_TEXT) {
                    return Poco::JSON::Parser().parse(std::string(buffer, static_cast<size_t>(n)))
                        .extract<Poco::JSON::Object::Ptr>();
                }
            }
        } catch (const Poco::TimeoutException&) {
            return nullptr;
        }
    }

    // Sends the websocket's close frame; the TCP connection itself stays open until the object
    // goes.
    void close() { m_socket->shutdown(); }

private:
    Poco::Net::HTTPClientSession m_session;
    std::unique_ptr<Poco::Net::WebSocket> m_socket;
};

// Lets whatever the trigger holds go, also when an assertion ends the test
// early (the service's stop waits for its request workers).
struct ReleaseOnExit {
    // Must be declared after the service, or be a local of a fixture test. It is then destroyed
    // first and frees the workers before the service's destructor waits for them.
    CountingTrigger& trigger;
    ~ReleaseOnExit() { trigger.release(); }
};

std::string subscribeMessage(const std::string& event)
{
    // The event is inserted as it is, so it must not contain a quote or a backslash. "/a/one"
    // gives {"type":"subscribe","event":"/a/one"}.
    return R"({"type":"subscribe","event":")" + event + R"("})";
}

class WebsocketService : public ::testing::Test {
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the bodies can rely on
    // a running service.
    void SetUp() override { ASSERT_TRUE(service.startup()); }

    Poco::SharedPtr<Wexa::Service::SubscriptionManager> manager()
    {
        // Asked from the subsystem on each call, so it needs a service that has one.
        return service.getWebsocketSubsystem()->subscriptionManager();
    }

    // `client` subscribes, gets its data and unsubscribes.
    static void expectServed(Client& client)
    {
        // The answers are read in the order in which they must come: acknowledgement, first data,
        // then the answer to the unsubscribe. With no interval and no change, no further data
        // frame is expected in between.
        client.send(subscribeMessage("/fast/path"));
        const auto ack = client.receive();
        ASSERT_FALSE(ack.isNull());
        EXPECT_EQ("ok", ack->getValue<std::string>("status"));
        const auto data = client.receive();
        ASSERT_FALSE(data.isNull());
        EXPECT_EQ("data", data->getValue<std::string>("type"));
        client.send(R"({"type":"unsubscribe","event":"/fast/path"})");
        const auto gone = client.receive();
        ASSERT_FALSE(gone.isNull());
        EXPECT_EQ("unsubscribe", gone->getValue<std::string>("type"));
    }

    // Declared before the service so that it is destroyed after it and also captures what the
    // shutdown logs.
    sfw_util_test::Framework_log_capture log;
    TestService service;
};

TEST_F(WebsocketService, TheSubsystemIsInitializedOnlyWhileTheServiceRuns)
{
    // The pointer is kept so that the subsystem can still be asked after the shutdown.
    const auto subsystem = service.getWebsocketSubsystem();
    ASSERT_FALSE(subsystem.isNull());
    EXPECT_TRUE(subsystem->isInitialized());
    ASSERT_TRUE(service.shutdown());
    EXPECT_FALSE(subsystem->isInitialized());
}

// The service stops while a subscribe message is held inside its vetting
// or its first load: the stop waits for it, the message ends, and the
// service starts and stops again afterwards.
TEST(WebsocketServiceStop, MeetsAHeldSubscribeMessage)
{
    const struct {
        const char* name;
        bool vetting;
    } rows[] = {{"vetting", true}, {"first load", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestService service;
        // Declared after the service and so destroyed before it: a failed assertion frees the held
        // message before the service is stopped.
        ReleaseOnExit release{*service.trigger};
        ASSERT_TRUE(service.startup());
        const auto subsystem = service.getWebsocketSubsystem();
        Client client(service.port);
        if (row.vetting) {
            client.send(subscribeMessage(service.trigger->heldVetPath));
            // The vetting runs before the acknowledgement is sent, so there is no answer to wait
            // for yet and the counter is watched instead.
            ASSERT_TRUE(nx::testing::eventually([&] { return service.trigger->vettingsHeld.load() == 1; }));
        } else {
            client.send(subscribeMessage(service.trigger->heldPath));
            ASSERT_FALSE(client.receive().isNull());  // the acknowledgement; the load waits
            ASSERT_TRUE(nx::testing::eventually([&] { return service.trigger->fetches.load() == 1; }));
        }
        std::atomic<bool> stopped{false};
        // A plain bool is enough, because it is read after the join. `stopped` is atomic because
        // it is read while the thread runs.
        bool stoppedOk = false;
        std::thread stopper([&] {
            stoppedOk = service.shutdown();
            stopped = true;
        });
        // The held message has not been released, so the shutdown cannot have returned.
        EXPECT_FALSE(stopped.load());
        // The release comes before the join: the stopper waits for the message and the message
        // waits for this call.
        service.trigger->release();
        stopper.join();
        EXPECT_TRUE(stoppedOk);
        EXPECT_FALSE(subsystem->isInitialized());
        // The same service object starts a second time, which shows that the stop left it in a
        // usable state.
        EXPECT_TRUE(service.startup());
        EXPECT_TRUE(service.shutdown());
    }
}

// The subsystem stopped, or the whole service let go by its last owner, from
// inside the subsystem's own calls: a change's load on the reporting
// thread, a first load or a vetting on a request worker, the removal of a
// closed connection's subscription on the delivery thread. Two of them meet
// where the row has two: both threads are inside their calls before either
// stops. Each stop returns (none waits for its own call, nor for the other
// stop, which waits for it), the calls go on to their end, nothing is left
// published, and a service starts and stops again afterwards.
TEST(WebsocketServiceStop, FromInsideItsOwnCalls)
{
    enum class Call { change, firstLoad, vetting, close };
    enum class Stop { subsystem, service };
    const struct {
        const char* name;
        std::vector<Call> calls;
        Stop stop;
    } rows[] = {
        {"two changes' loads stop the subsystem", {Call::change, Call::change}, Stop::subsystem},
        {"a first load stops the subsystem", {Call::firstLoad}, Stop::subsystem},
        {"a change's load and a vetting stop the subsystem", {Call::change, Call::vetting}, Stop::subsystem},
        {"a change's load lets the service go", {Call::change}, Stop::service},
        {"a first load lets the service go", {Call::firstLoad}, Stop::service},
        {"a closed connection's removal stops the subsystem", {Call::close}, Stop::subsystem},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Held by pointer so that a hook can destroy the service from inside one of its own calls.
        auto service = std::make_unique<TestService>();
        auto destroyed = std::make_shared<std::atomic<bool>>(false);
        service->trigger->destroyed = destroyed;
        ASSERT_TRUE(service->startup());
        // A raw pointer on purpose: a counted one would keep the subsystem alive and change what
        // is tested when the service is let go.
        Wexa::Service::WebsocketSubsystem* const subsystem = service->getWebsocketSubsystem().get();
        // This reference keeps the trigger usable after the service is gone. It must be given up
        // further down, or the wait for its destruction would fail.
        Poco::SharedPtr<CountingTrigger> trigger = service->trigger;
        std::vector<std::unique_ptr<Client>> clients;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < row.calls.size(); ++i) {
            clients.push_back(std::make_unique<Client>(service->port));
            // 31 zeros and one digit make an id of 32 characters, such as thirty-one zeros and a 1
            // for the second call. One digit is enough for up to ten calls in a row.
            const std::string id = std::string(31, '0') + std::to_string(i);
            // Changes need the form /svc/res/<id> that changedElement is called with below. The
            // other paths start with /held/ but differ from the trigger's own held path, so
            // nothing but the hook stops them.
            paths.push_back((row.calls[i] == Call::change ? "/svc/res/" : "/held/") + id);
            // These calls need a subscription that exists beforehand. The hook is not set yet, so
            // its vetting and its first load pass freely.
            if (row.calls[i] == Call::change || row.calls[i] == Call::close) {
                // No update limit: the change's load runs on the reporting thread.
                clients[i]->send(R"({"type":"subscribe","updatelimit":0,"event":")" + paths[i] + R"("})");
                ASSERT_FALSE(clients[i]->receive().isNull());  // ok
                ASSERT_FALSE(clients[i]->receive().isNull());  // the first data
            }
        }

        nx::testing::Gate inside;
        // Lines up the callers: each stays at the gate until the test has seen all of them inside.
        std::atomic<int> stopped{0};
        std::mutex serviceMutex;  // the one stop of the service takes it
        std::mutex armedMutex;
        std::vector<std::string> armed = paths;  // each path's first call stops
        // Stands in for code that stops the service from within a call the service itself has
        // made. It runs on whichever thread made that call.
        const auto stopInside = [&](const std::string& path) {
            {
                // The lock ends with this block, before the gate. Held any longer, it would keep
                // the second caller out and the gate would not see both.
                std::lock_guard<std::mutex> lock(armedMutex);
                const auto it = std::find(armed.begin(), armed.end(), path);
                if (it == armed.end()) {
                    // A path's later calls pass straight through, so each path stops once and does
                    // not come to the gate again.
                    return;
                }
                armed.erase(it);
            }
            inside.pass();  // until every caller of the row is inside its call
            if (row.stop == Stop::subsystem) {
                // Called while this thread is still inside a load, a vetting or a removal of the
                // same subsystem, so the stop must not wait for the call that makes it.
                subsystem->uninitializeSystem();
            } else {
                std::lock_guard<std::mutex> lock(serviceMutex);
                service.reset();
            }
            // Counted after the stop has returned, so the total tells how many stops came back.
            ++stopped;
        };
        // Set after the preparatory subscriptions, so the calls started below are the ones that
        // reach it.
        trigger->setHook(stopInside);
        // A service's own listener of removed subscriptions.
        struct Removals {
            void removed(const void*, Wexa::Service::SubscriptionRemovedEventPayload& payload)
            {
                // Passes the path on to the same function as the loads, so a removal is matched
                // against the armed paths in the same way.
                stop(payload.subscription.getUrlPath().getUri().getPath());
            }
            std::function<void(const std::string&)> stop;
        } removals{stopInside};
        for (std::size_t i = 0; i < row.calls.size(); ++i) {
            if (row.calls[i] == Call::close) {
                // Attached to the trigger and not to the service, for the one path whose
                // connection will be closed.
                ASSERT_TRUE(trigger->registerEvent(Wexa::Command::UrlPath(Poco::URI(paths[i])),
                                                   Poco::delegate(&removals, &Removals::removed)));
            }
        }
        std::vector<std::thread> changers;
        for (std::size_t i = 0; i < row.calls.size(); ++i) {
            if (row.calls[i] == Call::change) {
                const std::string element = paths[i].substr(std::string("/svc/res/").size());
                // The change loads its data on the calling thread and is held there, so each
                // change needs a thread of its own. The element is captured by value because it
                // ends with this pass of the loop.
                changers.emplace_back([&trigger, element] {
                    trigger->changedElement(Wexa::Command::HttpRequest::POST, "svc", "res", element, nullptr);
                });
            } else if (row.calls[i] == Call::close) {
                // Ending the connection removes its subscription, and that calls the listener
                // registered above.
                clients[i]->close();
            } else {
                clients[i]->send(subscribeMessage(paths[i]));
            }
        }
        // Both threads of a two-call row must be inside their calls before either stops. Opening
        // earlier would let one stop finish before the other began.
        EXPECT_TRUE(inside.wait_held(static_cast<int>(row.calls.size())));
        inside.open();
        std::vector<std::thread*> joined;
        for (auto& changer : changers) {
            joined.push_back(&changer);
        }
        joinOrEnd([&] { return stopped.load() == static_cast<int>(row.calls.size()); }, joined,
                  "a stop from inside waits for good");
        // The hook refers to locals of this pass, so it is taken off the trigger before they go.
        trigger->setHook(nullptr);
        for (std::size_t i = 0; i < row.calls.size(); ++i) {
            if (row.calls[i] == Call::close) {
                trigger->removeEvent(Wexa::Command::UrlPath(Poco::URI(paths[i])),
                                     Poco::delegate(&removals, &Removals::removed));
            }
        }
        // In the rows that let the service go, `service` is already null here. In the others it
        // must still shut down cleanly although its subsystem was stopped before.
        if (row.stop == Stop::subsystem) {
            EXPECT_FALSE(subsystem->isInitialized());
            EXPECT_TRUE(ApplicationServices::getService<SubscriptionTrigger>().isNull());
            EXPECT_TRUE(service->shutdown());
            service.reset();
        }
        clients.clear();
        // Gives up the test's own reference, so that the wait below depends on the service's
        // references alone.
        trigger = nullptr;
        // What the stops let go while their threads were still inside it
        // ends once those are through.
        EXPECT_TRUE(nx::testing::eventually([&] { return destroyed->load(); }));
        EXPECT_TRUE(ApplicationServices::getService<SubscriptionTrigger>().isNull());
        // Starting another service in this process shows that no entry of the former one is left
        // to refuse it.
        TestService again;
        EXPECT_TRUE(again.startup());
        EXPECT_TRUE(again.shutdown());
    }
}

TEST_F(WebsocketService, AcknowledgementComesBeforeTheFirstData)
{
    // The tests on this fixture read the port at this point because it is chosen anew when the
    // service starts.
    Client client(service.port);
    client.send(R"({"type":"subscribe","event":"/weather/stations","Authorization":"Bearer secret-token"})");
    const auto ack = client.receive();
    ASSERT_FALSE(ack.isNull());
    EXPECT_EQ("subscribe", ack->getValue<std::string>("type"));
    EXPECT_EQ("ok", ack->getValue<std::string>("status"));
    EXPECT_EQ("/weather/stations", ack->getValue<std::string>("event"));
    const auto data = client.receive();
    ASSERT_FALSE(data.isNull());
    EXPECT_EQ("data", data->getValue<std::string>("type"));
    EXPECT_EQ(1, manager()->getSubscriptionCount());
    // Neither the token nor the message text reach the log.
    EXPECT_EQ(0u, log.count("secret-token"));
    // One such line is expected, which also shows that the capture was at work when the token was
    // not found.
    EXPECT_EQ(1u, log.count("New subscription: "));
}

TEST_F(WebsocketService, RefusalsTable)
{
    struct Case {
        std::string message;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"not json", 400, "Bad subscription."},
        {R"({"type":"data","event":"/weather/stations"})", 400,
         "The service registry can emit 'data' events but does not receive those."},
        {R"({"type":"unsubscribe","event":"/weather/stations?x=1"})", 404,
         "There was no subscription to unsubscribe."},
        {R"({"type":"shout","event":"/weather/stations"})", 400, "Bad subscription."},
        {R"({"type":"subscribe","event":"/weather?$expand=1"})", 400,
         "Expand is only allowed on elements with the maximum expand level 3. For service or resource the expand is "
         "restricted to level 0."},
        // What a subscription keeps is bounded: the event and the message.
        {R"({"type":"subscribe","event":"/weather/stations?q=)" + std::string(4100, 'a') + R"("})", 400,
         "event too long"},
        {R"({"type":"subscribe","event":"/weather/stations","Authorization":")" + std::string(20000, 'a') + R"("})",
         400, "Message too long."},
    };
    // One connection serves all the rows, so a refusal must leave it open and fit for the next
    // message.
    Client client(service.port);
    for (const auto& c : cases) {
        client.send(c.message);
        const auto answer = client.receive();
        ASSERT_FALSE(answer.isNull()) << c.message;
        EXPECT_EQ("error", answer->getValue<std::string>("type")) << c.message;
        EXPECT_EQ(c.code, answer->getValue<int>("code")) << c.message;
        EXPECT_EQ(c.text, answer->getValue<std::string>("message")) << c.message;
        // An error carries a code and a message. The field "status" belongs to acknowledgements,
        // and a client may tell the two apart by it.
        EXPECT_FALSE(answer->has("status")) << c.message;
    }
    EXPECT_EQ(0, manager()->getSubscriptionCount());
    // The refusals happen before any data is asked for, so the trigger has seen no load.
    EXPECT_EQ(0, service.trigger->fetches.load());
}

TEST_F(WebsocketService, UnsubscribeDropsTheQueryAndClosingEndsEverySubscription)
{
    Client client(service.port);
    // The two answers are read for each event before the next one is sent, so the count below is
    // settled.
    for (const char* event : {"/a/one", "/a/two", "/a/three"}) {
        client.send(subscribeMessage(event));
        ASSERT_FALSE(client.receive().isNull());  // ok
        ASSERT_FALSE(client.receive().isNull());  // data
    }
    EXPECT_EQ(3, manager()->getSubscriptionCount());
    // The subscription was made without a query. The unsubscribe finds it because its own query is
    // dropped, and the answer names the event without it.
    client.send(R"({"type":"unsubscribe","event":"/a/two?$fields=name"})");
    const auto ack = client.receive();
    ASSERT_FALSE(ack.isNull());
    EXPECT_EQ("ok", ack->getValue<std::string>("status"));
    EXPECT_EQ("/a/two", ack->getValue<std::string>("event"));
    EXPECT_EQ(2, manager()->getSubscriptionCount());

    client.close();
    // The close is handled on the service's side after the client has sent it, so the count is
    // polled rather than read once.
    ASSERT_TRUE(nx::testing::eventually([&] { return manager()->getSubscriptionCount() == 0; }));
    EXPECT_TRUE(nx::testing::eventually([&] { return log.count("Closed websocket connection:") == 1; }));
}

// Connections that open and close, half of them with a subscribe just
// before the close: within seconds the processor keeps nothing of any of
// them and no subscription stays, while no other message comes to sweep.
TEST_F(WebsocketService, AClosedConnectionLeavesNothingBehind)
{
    auto processor = service.getWebsocketSubsystem()->requestProcessor();
    for (int i = 0; i < 200; ++i) {
        Client client(service.port);
        if (i % 2 == 0) {
            // Neither answer is read before the close, so the connection may end while its
            // subscribe is still queued or being worked on. That must not leave a subscription
            // without a connection.
            client.send(subscribeMessage("/churn/path"));
        }
        client.close();
    }
    EXPECT_TRUE(nx::testing::eventually([&] { return processor->trackedConnections() == 0; },
                                        std::chrono::seconds(5)))
        << processor->trackedConnections() << " connections kept";
    EXPECT_TRUE(nx::testing::eventually([&] { return manager()->getSubscriptionCount() == 0; }));
    // A new connection is served as before.
    Client client(service.port);
    // A full round of subscribe, data and unsubscribe shows that the worker threads survived the
    // churn.
    expectServed(client);
}

TEST_F(WebsocketService, ASlowFirstLoadHoldsUpNoOtherWebsocket)
{
    Client slow(service.port);
    slow.send(subscribeMessage(service.trigger->heldPath));
    // The acknowledgement is sent before the load starts, so it arrives although the load is held.
    ASSERT_FALSE(slow.receive().isNull());  // the acknowledgement is not held
    Client other(service.port);
    // Passes only if a different thread handles this connection while the first one's load still
    // waits.
    expectServed(other);
    service.trigger->release();
    // The frame that was held arrives after the release on the same connection, so the load was
    // delayed and not lost.
    const auto held = slow.receive();
    ASSERT_FALSE(held.isNull());
    EXPECT_EQ("data", held->getValue<std::string>("type"));
}

// A vetting that takes long holds up its own connection only: another
// connection subscribes, gets its data and unsubscribes meanwhile.
TEST_F(WebsocketService, ASlowVettingHoldsUpOnlyItsOwnConnection)
{
    ReleaseOnExit release{*service.trigger};
    Client slow(service.port);
    slow.send(subscribeMessage(service.trigger->heldVetPath));
    // Waits until the vetting is really inside the trigger. The second client could otherwise be
    // served before anything was held.
    ASSERT_TRUE(nx::testing::eventually([&] { return service.trigger->vettingsHeld.load() == 1; }));
    Client other(service.port);
    expectServed(other);
    EXPECT_EQ(1, service.trigger->vettingsHeld.load());  // still held
    service.trigger->release();
    // The acknowledgement follows the vetting, so this answer could not come before the release.
    const auto slowAck = slow.receive();
    ASSERT_FALSE(slowAck.isNull());
    EXPECT_EQ("ok", slowAck->getValue<std::string>("status"));
}

// A client that keeps subscribing and unsubscribing while the data source
// is slow: what waits for the source is bounded per connection, the rest
// is refused with 503, and every message gets its answer.
TEST_F(WebsocketService, RequestsWaitingForASlowSourceAreBounded)
{
    sfw_util_test::Framework_log_capture log;
    ReleaseOnExit release{*service.trigger};
    // Read from the default limits, so the test follows the bound if it is changed.
    const auto limit = Wexa::Service::WebSocketGenericRequestProcessor::Limits().messagesPerConnection;
    Client client(service.port);
    client.send(subscribeMessage(service.trigger->heldPath));  // its first load waits
    ASSERT_FALSE(client.receive().isNull());                   // the acknowledgement
    // Each round sends two messages, so twice the bound arrives while nothing is worked off. Were
    // the bound 10, twenty would be sent, ten kept and ten refused.
    const int rounds = static_cast<int>(limit);  // twice the bound in messages
    for (int i = 0; i < rounds; ++i) {
        client.send(subscribeMessage("/loop/path"));
        client.send(R"({"type":"unsubscribe","event":"/loop/path"})");
    }
    auto processor = service.getWebsocketSubsystem()->requestProcessor();
    int refused = 0;
    // While the first load is held, the kept messages have no answers. Every frame read in this
    // loop must therefore be a refusal.
    while (refused < 2 * rounds - static_cast<int>(limit)) {
        const auto answer = client.receive(Poco::Timespan(10, 0));
        ASSERT_FALSE(answer.isNull()) << refused;
        ASSERT_EQ(503, answer->getValue<int>("code"));
        EXPECT_EQ("Too many requests pending.", answer->getValue<std::string>("message"));
        ++refused;
    }
    // The refused messages take no place in the queue, which stands exactly at the bound.
    EXPECT_EQ(limit, processor->queuedMessages());
    // Each refusal at information priority; the warning once a period.
    EXPECT_EQ(static_cast<std::size_t>(refused), log.count("Info: Too many requests pending from "));
    EXPECT_EQ(1u, log.count("Websocket requests dropped, too many were pending from "));
    service.trigger->release();
    int answered = 0;
    bool first = true;
    // After the release each kept message owes one answer. Data frames come in between and are not
    // counted, since how many there are depends on which subscriptions live long enough to load.
    while (answered < static_cast<int>(limit)) {
        const auto answer = client.receive();
        ASSERT_FALSE(answer.isNull()) << answered;
        if (first && answer->getValue<std::string>("type") == "data") {
            first = false;  // the held first load
            continue;
        }
        if (answer->getValue<std::string>("type") != "data") {
            ++answered;
        }
    }
    // The subscription to the held path remains, while those of the loop end with their
    // unsubscribes.
    EXPECT_TRUE(nx::testing::eventually([&] { return manager()->getSubscriptionCount() <= 1; }));
    EXPECT_EQ(0u, processor->queuedMessages());
}

// A foreign client: python3's websockets library.
TEST_F(WebsocketService, Python3WebsocketsClientGetsOkThenDataAndRefusals)
{
    // The import runs in a child process of its own, and its exit code tells whether the library
    // is there. A machine without it skips the test and does not fail it.
    nx::testing::Child_process probe({"/usr/bin/python3", "-c", "import websockets"});
    if (!probe.wait_for_exit() || !probe.exited_with(0)) {
        NX_SKIP_MISSING("python3-websockets");
    }
    nx::testing::Temp_dir dir("sfw_service_ws_");
    // Prints one line per answer and a last line "done", then sleeps so that its subscription is
    // still there when the test counts it. The output is flushed because a pipe would otherwise
    // keep it back.
    const auto script = dir.write("client.py", R"(import asyncio, json, sys, websockets
async def main():
    async with websockets.connect("ws://[::1]:%s/ws" % sys.argv[1]) as ws:
        await ws.send('{"type":"subscribe","event":"/weather/stations"}')
        for _ in range(2):
            m = json.loads(await ws.recv())
            print(m["type"], m.get("status", "-"), m.get("event"))
        for text in ['not json', '{"type":"unsubscribe","event":"/never/subscribed"}']:
            await ws.send(text)
            m = json.loads(await ws.recv())
            print(m["type"], m["code"], m["message"])
        print("done", flush=True)
        await asyncio.sleep(30)
asyncio.run(main())
)");
    nx::testing::Child_process client({"/usr/bin/python3", script, std::to_string(service.port)});
    const auto output = client.read_until("done\n");
    EXPECT_EQ("subscribe ok /weather/stations\n"
              "data - /weather/stations\n"
              "error 400 Bad subscription.\n"
              "error 404 There was no subscription to unsubscribe.\n"
              "done\n",
              output)
        << client.errors();
    EXPECT_EQ(1, manager()->getSubscriptionCount());
    // SIGKILL gives the client no chance to send a close frame. The service has to notice the end
    // from the connection itself.
    client.kill(SIGKILL);
    ASSERT_TRUE(nx::testing::eventually([&] { return manager()->getSubscriptionCount() == 0; }));
}

// A subscriber that stops reading while its frames keep coming is dropped
// with its subscriptions; another one goes on getting its data.
TEST_F(WebsocketService, ASubscriberThatStopsReadingIsDroppedNotWaitedFor)
{
    Client stalled(service.port);
    Client reader(service.port);
    // The healthy subscriber gets its first data before the other one starts, so its service is
    // established when the load begins.
    reader.send(R"({"type":"subscribe","event":"/a/one","interval":100})");
    ASSERT_FALSE(reader.receive().isNull());  // ok
    ASSERT_FALSE(reader.receive().isNull());  // data
    // Half a megabyte every 10 ms soon fills the socket buffers of a client that does not read.
    stalled.send(R"({"type":"subscribe","event":")" + service.trigger->bigPath + R"(","interval":10})");
    // The stalled client must not read, not even its acknowledgement, so the log tells when its
    // subscription exists.
    ASSERT_TRUE(nx::testing::eventually([&] { return log.count("New subscription: ") == 2; }));
    // Never read: the frames pile up until the service lets the connection go.
    ASSERT_TRUE(nx::testing::eventually([&] { return manager()->getSubscriptionCount() == 1; },
                                        std::chrono::seconds(30)));
    for (int i = 0; i < 3; ++i) {
        // A new frame has to arrive within five seconds, so the dropped connection must not hold
        // up the periodic data of this one.
        const auto frame = reader.receive(Poco::Timespan(5, 0));
        ASSERT_FALSE(frame.isNull()) << i;
        EXPECT_EQ("data", frame->getValue<std::string>("type"));
    }
}

// The engine through the template, seen by a python3-websockets client. The
// script is the client; the test changes the data and reads what it printed.
class PythonSubscriber : public WebsocketService {
protected:
    void SetUp() override
    {
        // Starts the service before the library is looked for. If the test is then skipped, the
        // service's destructor still stops it.
        WebsocketService::SetUp();
        nx::testing::Child_process probe({"/usr/bin/python3", "-c", "import websockets"});
        if (!probe.wait_for_exit() || !probe.exited_with(0)) {
            NX_SKIP_MISSING("python3-websockets");
        }
    }

    // The body must define main(); the lines put around it import the modules and set URL and
    // EVENT from the arguments. Each run writes the same file name in the test's directory, so one
    // client per test is what this is made for.
    std::unique_ptr<nx::testing::Child_process> run(const std::string& body, const std::string& event)
    {
        const auto script = m_dir.write("client.py", "import asyncio, json, sys, time, websockets\n"
                                                     "URL = 'ws://[::1]:%s/ws' % sys.argv[1]\n"
                                                     "EVENT = sys.argv[2]\n" +
                                                         body + "asyncio.run(main())\n");
        return std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{"/usr/bin/python3", script, std::to_string(service.port), event});
    }

    void change(const std::string& element, int newValue)
    {
        // The value is set first: the change makes the service load the data, and that load must
        // already see the new number.
        service.trigger->value = newValue;
        service.trigger->changedElement(Wexa::Command::HttpRequest::POST, "svc", "res", element, nullptr);
    }

    // Waits for the whole output line of `tag`: its start can be read
    // before the rest of it.
    static bool wait_for_line(nx::testing::Child_process& client, const std::string& tag, std::chrono::seconds limit)
    {
        return nx::testing::eventually(
            [&] {
                const auto output = client.output();
                const auto at = output.find(tag + " ");
                // The tag must be followed by a space, and a line end must come after it. The text
                // may otherwise stop in the middle of a number.
                return at != std::string::npos && output.find('\n', at) != std::string::npos;
            },
            limit);
    }

    // The numbers after `tag` on the output line that starts with it.
    static std::vector<long> numbers(const std::string& output, const std::string& tag)
    {
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            // Compares at the start of the line and with the space, so a tag inside another line
            // does not match.
            if (line.rfind(tag + " ", 0) == 0) {
                std::istringstream fields(line.substr(tag.size()));
                std::vector<long> values;
                long v = 0;
                // Reading stops at the first word that is not a number. "frame 4 1003 1000" gives
                // 4, 1003 and 1000 for the tag "frame"; a line that is missing gives an empty
                // vector.
                while (fields >> v) {
                    values.push_back(v);
                }
                return values;
            }
        }
        return {};
    }

    static std::string element(int i)
    {
        // 32 hexadecimal digits and the terminating zero. element(7) is 31 zeros and a 7, the same
        // text as "%032x" % 7 in the scripts.
        char id[33];
        std::snprintf(id, sizeof(id), "%032x", i);
        return id;
    }

private:
    nx::testing::Temp_dir m_dir{"sfw_service_py_"};
};

TEST_F(PythonSubscriber, ChangesFasterThanTheUpdateLimitGiveOneFrameWithTheLastState)
{
    // Prints "frame" with the value, the time since the first data as received, and the difference
    // of the two timestamps the service sent. It then waits another 1.5 seconds, longer than the
    // limit, for a frame that should not come.
    auto client = run(R"(async def main():
    async with websockets.connect(URL) as ws:
        await ws.send(json.dumps({"type": "subscribe", "event": EVENT, "updatelimit": 1000}))
        ack = json.loads(await ws.recv())
        first = json.loads(await ws.recv())
        t0 = time.monotonic()
        print("first", int(ack["status"] == "ok"), first["data"]["value"], flush=True)
        m = json.loads(await asyncio.wait_for(ws.recv(), 10))
        gap = round((time.monotonic() - t0) * 1000)
        print("frame", m["data"]["value"], gap, m["timestamp"] - first["timestamp"], flush=True)
        try:
            await asyncio.wait_for(ws.recv(), 1.5)
            print("more 1", flush=True)
        except asyncio.TimeoutError:
            print("more 0", flush=True)
)",
                      "/svc/res/" + element(1));
    // The changes must follow the first data, or they could be part of it and no second frame
    // would be due.
    ASSERT_TRUE(client->wait_for_output("first ")) << client->output() << client->errors();
    // Three changes within 200 ms of the first data.
    for (int v = 2; v <= 4; ++v) {
        change(element(1), v);
        // Two pauses of 90 ms separate the three changes, about 180 ms in all and well inside the
        // limit of 1000 ms.
        if (v < 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(90));
        }
    }
    ASSERT_TRUE(client->wait_for_exit()) << client->output();
    const auto output = client->output();
    // The acknowledgement was ok and the first data carried the trigger's initial value, 1.
    EXPECT_EQ((std::vector<long>{1, 1}), numbers(output, "first")) << output << client->errors();
    const auto frame = numbers(output, "frame");
    ASSERT_EQ(3u, frame.size()) << output << client->errors();
    EXPECT_EQ(4, frame[0]);  // the last state
    // One limit after the previous frame: as sent (the service's stamps) and
    // as received.
    EXPECT_GE(frame[2], 950) << output;
    EXPECT_LE(frame[2], 1050) << output;
    // The received gap has the same lower bound as the stamps but 200 ms more at the top, since it
    // also includes delivery and the scheduling of the client.
    EXPECT_GE(frame[1], 950) << output;
    EXPECT_LE(frame[1], 1250) << output;
    EXPECT_EQ((std::vector<long>{0}), numbers(output, "more")) << output;
}

TEST_F(PythonSubscriber, PeriodicSubscriptionSendsEvery500Ms)
{
    // Takes five arrivals and five timestamps, which give four gaps each. The arrival gaps are
    // measured by the client's clock and the stamps come from the service.
    auto client = run(R"(async def main():
    async with websockets.connect(URL) as ws:
        await ws.send(json.dumps({"type": "subscribe", "event": EVENT, "interval": 500}))
        ack = json.loads(await ws.recv())
        first = json.loads(await ws.recv())
        print("first", int(ack["status"] == "ok"), int(first["type"] == "data"), flush=True)
        arrivals, stamps = [time.monotonic()], [first["timestamp"]]
        for _ in range(4):
            m = json.loads(await asyncio.wait_for(ws.recv(), 5))
            arrivals.append(time.monotonic())
            stamps.append(m["timestamp"])
        print("gaps", *[round((b - a) * 1000) for a, b in zip(arrivals, arrivals[1:])], flush=True)
        print("stamps", *[b - a for a, b in zip(stamps, stamps[1:])], flush=True)
)",
                      "/svc/res/" + element(2));
    ASSERT_TRUE(client->wait_for_exit()) << client->output();
    const auto output = client->output();
    EXPECT_EQ((std::vector<long>{1, 1}), numbers(output, "first")) << output << client->errors();
    const auto gaps = numbers(output, "gaps");
    const auto stamps = numbers(output, "stamps");
    ASSERT_EQ(4u, gaps.size()) << output << client->errors();
    ASSERT_EQ(4u, stamps.size()) << output;
    long sum = 0;
    for (size_t i = 0; i < gaps.size(); ++i) {
        // A single gap may be well off 500 ms when the machine is busy, so the bounds for one gap
        // are wide and the sum below is the stricter test.
        EXPECT_GE(gaps[i], 400) << output;
        EXPECT_LE(gaps[i], 800) << output;
        EXPECT_GE(stamps[i], 450) << output;  // a fresh stamp on every copy
        // The differences add up to the last stamp minus the first, so a delay that built up from
        // one interval to the next would show here.
        sum += stamps[i];
    }
    // No drift: four intervals take about two seconds.
    EXPECT_GE(sum, 1950) << output;
    EXPECT_LE(sum, 2300) << output;
}

// "subscribe" and "unsubscribe" of a 10 ms periodic subscription in one
// frame, twenty times: the answers come in order and no data frame
// follows the unsubscribe acknowledgement.
TEST_F(PythonSubscriber, NoDataAfterTheUnsubscribeAcknowledgement)
{
    // Both messages travel in one frame, separated by a line break. An acknowledgement is noted as
    // "subscribe-ok" or "unsubscribe-ok", and a plain "unsubscribe" is appended after the latter
    // to end the loop, which puts the acknowledgement at kinds[-2]. Each round then listens until
    // 0.2 seconds pass without a frame and counts data for its own event as late.
    auto client = run(R"(async def main():
    async with websockets.connect(URL) as ws:
        late, order = 0, 0
        for i in range(20):
            event = EVENT + "%032x" % i
            sub = json.dumps({"type": "subscribe", "event": event, "interval": 10})
            unsub = json.dumps({"type": "unsubscribe", "event": event})
            await ws.send(sub + "\n" + unsub)
            kinds = []
            while "unsubscribe" not in kinds:
                m = json.loads(await asyncio.wait_for(ws.recv(), 10))
                kinds.append(m["type"] if m.get("status") != "ok" else m["type"] + "-ok")
                if m["type"] == "unsubscribe":
                    kinds.append("unsubscribe")
            order += int(kinds[0] == "subscribe-ok" and kinds[-2] == "unsubscribe-ok")
            try:
                while True:
                    m = json.loads(await asyncio.wait_for(ws.recv(), 0.2))
                    late += int(m["type"] == "data" and m["event"] == event)
            except asyncio.TimeoutError:
                pass
        print("rounds", order, late, flush=True)
)",
                      "/svc/res/");
    ASSERT_TRUE(client->wait_for_exit()) << client->output() << client->errors();
    // All twenty rounds must be in order and no late frame may have come.
    EXPECT_EQ((std::vector<long>{20, 0}), numbers(client->output(), "rounds")) << client->output() << client->errors();
    EXPECT_TRUE(nx::testing::eventually([&] { return manager()->getSubscriptionCount() == 0; }));
}

// Five clients hold 200 subscriptions each (the first one's 201st is
// refused);
// then 300 strangers from as many source ports are refused (those past the
// websocket places of their address at the upgrade, the others at their
// subscription), the holders keep theirs and still get their changes, and
// a place freed by a holder that leaves goes to the next comer.
TEST_F(PythonSubscriber, LimitsRefuseWith503AndAFloodEvictsNoHolder)
{
    // Every holder comes from [::1]: this test is about the total, so the
    // share of one peer address is the whole service's here.
    auto limits = manager()->limits();
    // With the default share, the limit of one address could refuse a subscription before the
    // total does, and the message checked below would be a different one.
    limits.perPeerAddress = limits.total;
    manager()->setLimits(limits);
    // Five holders with 200 subscriptions fill the total of 1000, so a stranger that gets a
    // websocket is refused at its subscription. The extra request of the first holder uses id 999,
    // outside its range of 0 to 199, so it is a new event and not a repeat. At the end the script
    // waits on its standard input, which keeps the final counts still until the test has read
    // them.
    auto client = run(R"(async def subscribe_all(ws, count):
    for i in range(count):
        await ws.send(json.dumps({"type": "subscribe", "event": EVENT + "%032x" % i}))
    kinds = {}
    for _ in range(2 * count):
        m = json.loads(await asyncio.wait_for(ws.recv(), 30))
        kind = m.get("status", m["type"])
        kinds[kind] = kinds.get(kind, 0) + 1
    return kinds.get("ok", 0), kinds.get("data", 0)

async def refused(ws, event):
    await ws.send(json.dumps({"type": "subscribe", "event": event}))
    m = json.loads(await asyncio.wait_for(ws.recv(), 30))
    return m["type"] == "error" and "status" not in m, m.get("code"), m.get("message")

async def stranger(event):
    try:
        ws = await websockets.connect(URL)
        return ws, await refused(ws, event)
    except (websockets.exceptions.InvalidStatusCode, websockets.exceptions.ConnectionClosed):
        return None, "no websocket place"

async def main():
    holders = [await websockets.connect(URL) for _ in range(5)]
    counts = [await subscribe_all(holders[0], 200)]
    ok, code, text = await refused(holders[0], EVENT + "%032x" % 999)
    print("own", int(ok), code, text, flush=True)
    counts += [await subscribe_all(ws, 200) for ws in holders[1:]]
    print("held", sum(ok for ok, _ in counts), sum(data for _, data in counts), flush=True)
    strangers, answers = [], []
    for _ in range(10):
        batch = await asyncio.gather(*[stranger(EVENT + "%032x" % 7) for _ in range(30)])
        strangers += [ws for ws, _ in batch if ws is not None]
        answers += [answer for _, answer in batch]
    ports = {ws.local_address[1] for ws in strangers}
    same = all(a in ((True, 503, "N_EVENT_TOTAL_MAX limit reached"), "no websocket place") for a in answers)
    print("flood", len(answers), int(same), flush=True)
    print("websockets", len(strangers), len(ports), flush=True)
    # The test changes element 7 now: every holder gets it.
    frames = [json.loads(await asyncio.wait_for(ws.recv(), 30)) for ws in holders]
    print("changed", sum(1 for m in frames if m["type"] == "data" and m["data"]["value"] == 5), flush=True)
    await asyncio.gather(*[ws.close() for ws in strangers])
    await holders[4].close()
    late = await websockets.connect(URL)
    deadline = time.monotonic() + 10
    while True:
        await late.send(json.dumps({"type": "subscribe", "event": EVENT + "%032x" % 3}))
        m = json.loads(await asyncio.wait_for(late.recv(), 30))
        if m.get("status") == "ok" or time.monotonic() > deadline:
            break
        await asyncio.sleep(0.05)
    print("late", int(m.get("status") == "ok"), flush=True)
    sys.stdin.readline()
    await asyncio.gather(late.close(), *[ws.close() for ws in holders[:4]])
)",
                      "/svc/res/");
    ASSERT_TRUE(wait_for_line(*client, "flood", std::chrono::seconds(120))) << client->output() << client->errors();
    // Neither the 201st subscription nor any of the strangers' has been added, and none of the
    // holders' has been removed to make room.
    EXPECT_EQ(1000, manager()->getSubscriptionCount());
    // Made after the flood line, when the script has turned to waiting for this frame. The 5 is
    // the value it compares with.
    change(element(7), 5);
    ASSERT_TRUE(wait_for_line(*client, "late", std::chrono::seconds(60))) << client->output() << client->errors();
    const auto output = client->output();
    EXPECT_EQ((std::vector<long>{1000, 1000}), numbers(output, "held")) << output;
    EXPECT_NE(std::string::npos, output.find("own 1 503 N_EVENT_SUB_MAX limit reached\n")) << output;
    EXPECT_EQ((std::vector<long>{300, 1}), numbers(output, "flood")) << output;
    // 75 websockets of one address: the holders' and 70 strangers', from
    // as many source ports.
    EXPECT_EQ((std::vector<long>{70, 70}), numbers(output, "websockets")) << output;
    // Here 5 is the number of holders that received the change, not the changed value.
    EXPECT_EQ((std::vector<long>{5}), numbers(output, "changed")) << output;
    EXPECT_EQ((std::vector<long>{1}), numbers(output, "late")) << output;
    // Four holders with 200 each and the one subscription of the newcomer make 801. The fifth
    // holder's 200 went when it closed.
    EXPECT_EQ(801, manager()->getSubscriptionCount());
    // Answers the readline the script is waiting in, so that it closes its websockets and ends.
    client->write("done\n");
    ASSERT_TRUE(client->wait_for_exit()) << client->errors();
    EXPECT_TRUE(client->exited_with(0)) << client->errors();
    EXPECT_TRUE(nx::testing::eventually([&] { return manager()->getSubscriptionCount() == 0; }));
    EXPECT_TRUE(manager()->tree().isEmpty());  // no state of any connection stays
}

// The example program, as its README starts it.
TEST(ExampleService, ServesTheCounterUntilTerminated)
{
    Poco::UInt16 port = 0;
    {
        // Binds port 0 to learn of a free port and gives it up at the end of the block, so that
        // the example can listen on it.
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1:0"));
        port = probe.address().port();
    }
    nx::testing::Child_process example({SFW_SERVICE_EXAMPLE, std::to_string(port)});
    // The line is printed once the example is listening, so connecting before it appears could be
    // refused.
    ASSERT_TRUE(example.wait_for_output("example service: ws://127.0.0.1:" + std::to_string(port)))
        << example.output() << example.errors();

    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    Poco::Net::WebSocket socket(session, request, response);
    socket.setReceiveTimeout(Poco::Timespan(10, 0));
    const std::string subscribe = R"({"type":"subscribe","event":"/example/counter"})";
    socket.sendFrame(subscribe.data(), static_cast<int>(subscribe.size()), Poco::Net::WebSocket::FRAME_TEXT);
    std::vector<Poco::JSON::Object::Ptr> frames;
    char buffer[4096];
    // The first frame is the acknowledgement, the second the first data and the third a later
    // state of the counter.
    while (frames.size() < 3) {
        int flags = 0;
        const int n = socket.receiveFrame(buffer, sizeof(buffer), flags);
        ASSERT_GT(n, 0);
        frames.push_back(Poco::JSON::Parser().parse(std::string(buffer, static_cast<size_t>(n)))
                             .extract<Poco::JSON::Object::Ptr>());
    }
    EXPECT_EQ("ok", frames[0]->getValue<std::string>("status"));
    const long first = frames[1]->getObject("data")->getValue<long>("value");
    // The counter must have grown between the two data frames, so the third is not a repeat of the
    // second.
    EXPECT_GT(frames[2]->getObject("data")->getValue<long>("value"), first);

    // A second example on the same port says so and ends, instead of
    // sharing the port.
    nx::testing::Child_process second({SFW_SERVICE_EXAMPLE, std::to_string(port)});
    ASSERT_TRUE(second.wait_for_exit());
    // Exit code 1 stands for a port that cannot be used. The TLS test below expects 2 for a key
    // file that cannot be used.
    EXPECT_TRUE(second.exited_with(1)) << second.exit_code();
    EXPECT_NE(second.errors().find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << second.errors();

    example.kill(SIGTERM);
    // The signal must lead to an ordered end with exit code 0, not to the death by signal that
    // SIGTERM brings by default.
    ASSERT_TRUE(example.wait_for_exit());
    EXPECT_TRUE(example.exited_with(0)) << example.exit_code() << example.errors();
}

// The example over TLS with a pre-shared key, reached with openssl
// s_client: the websocket upgrade, a subscription and its data come through
// the TLS channel. A key file that is missing or malformed ends the start.
TEST(ExampleService, ServesTheCounterOverTlsWithAPreSharedKey)
{
    const std::string openssl = nx::testing::find_program("openssl");
    if (openssl.empty()) {
        NX_SKIP_MISSING("openssl");
    }
    nx::testing::Temp_dir dir("sfw_service_tls_");
    const std::string key = "00112233445566778899aabbccddeeff";
    // The file holds one line of identity and hexadecimal key. Both are given to openssl below and
    // have to agree with it.
    const auto pskFile = dir.write("psk", "client1:" + key + "\n");
    // One path that does not exist and one file whose key is not hexadecimal. Each must end the
    // start and be named in the error text.
    for (const auto& bad : {dir.file("missing"), dir.write("bad", "client1:xyz\n")}) {
        nx::testing::Child_process refused({SFW_SERVICE_EXAMPLE, "--tls", bad, "0"});
        ASSERT_TRUE(refused.wait_for_exit());
        EXPECT_TRUE(refused.exited_with(2)) << refused.exit_code();
        EXPECT_NE(std::string::npos, refused.errors().find("--tls " + bad + ": ")) << refused.errors();
    }
    Poco::UInt16 port = 0;
    {
        Poco::Net::ServerSocket free(Poco::Net::SocketAddress("127.0.0.1:0"));
        port = free.address().port();
    }
    nx::testing::Child_process example({SFW_SERVICE_EXAMPLE, "--tls", pskFile, std::to_string(port)});
    ASSERT_TRUE(example.wait_for_output("example service: wss://127.0.0.1:" + std::to_string(port)))
        << example.output() << example.errors();

    // A client's frames are masked (key 1 2 3 4).
    const std::string subscribe = R"({"type":"subscribe","event":"/example/counter"})";
    // 0x81 is a final text frame. The second byte holds the mask bit and the length: the message
    // has 47 bytes, which gives 0xAF. This short form ends at 125 bytes; a longer message would
    // need an extended length field. The four key bytes follow.
    std::string frame = {static_cast<char>(0x81), static_cast<char>(0x80 | subscribe.size()), 1, 2, 3, 4};
    for (size_t i = 0; i < subscribe.size(); ++i) {
        // Byte i is combined with key byte i % 4, whose value is i % 4 + 1. The opening brace,
        // 0x7B, becomes 0x7A.
        frame += static_cast<char>(subscribe[i] ^ (i % 4 + 1));
    }
    // -quiet keeps the session details out of the output that is searched, and -ign_eof keeps the
    // connection open when the standard input ends.
    nx::testing::Child_process client({openssl, "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                       "-tls1_2", "-psk", key, "-psk_identity", "client1", "-cipher",
                                       "PSK-AES128-CBC-SHA256", "-quiet", "-ign_eof"});
    client.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // The frame is held back until the upgrade has been answered, as a websocket client may not
    // send data before that.
    ASSERT_TRUE(client.wait_for_output("HTTP/1.1 101")) << client.output() << client.errors();
    client.write(frame);
    ASSERT_TRUE(client.wait_for_output(R"("status":"ok")")) << client.output() << client.errors();
    EXPECT_TRUE(client.wait_for_output(R"({"value":)")) << client.output() << client.errors();
    // s_client would keep the connection open, so it is ended here before the example is.
    client.kill(SIGTERM);
    client.wait_for_exit();
    example.kill(SIGTERM);
    ASSERT_TRUE(example.wait_for_exit());
    EXPECT_TRUE(example.exited_with(0)) << example.exit_code() << example.errors();
}

// 200 strangers from as many source ports open TCP connections to the
// example and say nothing: the subscriber keeps its websocket and its
// frames, and once they go a newcomer is served again.
TEST(ExampleService, SilentStrangersEvictNoSubscriber)
{
    nx::testing::Child_process probe({"/usr/bin/python3", "-c", "import websockets"});
    if (!probe.wait_for_exit() || !probe.exited_with(0)) {
        NX_SKIP_MISSING("python3-websockets");
    }
    Poco::UInt16 port = 0;
    {
        Poco::Net::ServerSocket free(Poco::Net::SocketAddress("127.0.0.1:0"));
        port = free.address().port();
    }
    nx::testing::Child_process example({SFW_SERVICE_EXAMPLE, std::to_string(port)});
    ASSERT_TRUE(example.wait_for_output("example service: ws://127.0.0.1:" + std::to_string(port)))
        << example.output() << example.errors();
    nx::testing::Temp_dir dir("sfw_service_flood_");
    // The sockets are non-blocking, so BlockingIOError means that the connection is still being
    // made and is no failure. The ports are put in a set, and its size shows how many different
    // ones the strangers used. The newcomer tries again for up to 20 seconds, since the places may
    // take a moment to come free.
    const auto script = dir.write("flood.py", R"(import asyncio, json, socket, sys, time, websockets
URL = "ws://127.0.0.1:%s/" % sys.argv[1]
SUBSCRIBE = '{"type":"subscribe","event":"/example/counter"}'
async def main():
    async with websockets.connect(URL) as ws:
        await ws.send(SUBSCRIBE)
        ack = json.loads(await ws.recv())
        first = json.loads(await ws.recv())["data"]["value"]
        strangers = []
        for _ in range(200):
            s = socket.socket()
            s.setblocking(False)
            try:
                s.connect(("127.0.0.1", int(sys.argv[1])))
            except BlockingIOError:
                pass
            strangers.append(s)
        ports = {s.getsockname()[1] for s in strangers}
        values = [json.loads(await asyncio.wait_for(ws.recv(), 10))["data"]["value"] for _ in range(2)]
        print("held", int(ack["status"] == "ok"), int(first < values[0] < values[1]), len(ports), flush=True)
        for s in strangers:
            s.close()
    deadline = time.monotonic() + 20
    while True:
        try:
            async with websockets.connect(URL, open_timeout=5) as ws:
                await ws.send(SUBSCRIBE)
                print("newcomer", int(json.loads(await asyncio.wait_for(ws.recv(), 5))["status"] == "ok"), flush=True)
                return
        except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException) as error:
            if time.monotonic() > deadline:
                print("newcomer 0", flush=True)
                print("last attempt:", repr(error), file=sys.stderr, flush=True)
                return
            await asyncio.sleep(0.1)
asyncio.run(main())
)");
    nx::testing::Child_process client({"/usr/bin/python3", script, std::to_string(port)});
    ASSERT_TRUE(client.wait_for_exit(std::chrono::seconds(60))) << client.output() << client.errors();
    // The subscription was acknowledged, its counter rose over two more frames while the strangers
    // were connected, 200 different ports were in use, and the newcomer was served.
    EXPECT_EQ("held 1 1 200\nnewcomer 1\n", client.output()) << client.errors();
    // After a burst of connections the stop still ends within a second or
    // so (an HTTP dispatcher thread can miss the stop and sleep out its
    // idle time, which the process's exit waits for).
    const auto stop = std::chrono::steady_clock::now();
    example.kill(SIGTERM);
    ASSERT_TRUE(example.wait_for_exit());
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(5));
    EXPECT_TRUE(example.exited_with(0)) << example.exit_code() << example.errors();
}

// The example program with python3-websockets clients; `sources` are the
// loopback addresses the clients connect from.
class ExampleWithClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        nx::testing::Child_process probe({"/usr/bin/python3", "-c", "import websockets"});
        // A skip in SetUp also keeps the test body from running.
        if (!probe.wait_for_exit() || !probe.exited_with(0)) {
            NX_SKIP_MISSING("python3-websockets");
        }
    }

    // Starts the example; extra environment as NAME=value.
    std::unique_ptr<nx::testing::Child_process> start(const std::vector<std::string>& environment = {})
    {
        {
            Poco::Net::ServerSocket free(Poco::Net::SocketAddress("127.0.0.1:0"));
            port = free.address().port();
        }
        // env sets the variables and then replaces itself with the example, so the child's process
        // id is the example's own. The memory test reads /proc by that id.
        std::vector<std::string> arguments{"/usr/bin/env"};
        arguments.insert(arguments.end(), environment.begin(), environment.end());
        arguments.push_back(SFW_SERVICE_EXAMPLE);
        arguments.push_back(std::to_string(port));
        auto example = std::make_unique<nx::testing::Child_process>(arguments);
        // An EXPECT and not an ASSERT, because an ASSERT cannot be used in a function that returns
        // a value. The child is returned in either case.
        EXPECT_TRUE(example->wait_for_output("example service: ws://127.0.0.1:" + std::to_string(port)))
            << example->output() << example->errors();
        return example;
    }

    // Needs a port chosen by start(), so the example has to be started first. The body gets
    // connect(source), which binds the client's end to the given loopback address, and may read
    // `argument` as sys.argv[2]. Frame size and queue are unlimited, so the library does not hold
    // back what the example sends.
    std::unique_ptr<nx::testing::Child_process> client(const std::string& body, const std::string& argument = "")
    {
        const auto script = m_dir.write("client.py", "import asyncio, json, sys, time, websockets\n"
                                                     "URL = 'ws://127.0.0.1:%s/' % sys.argv[1]\n"
                                                     "def connect(source):\n"
                                                     "    return websockets.connect(URL, local_addr=(source, 0), "
                                                     "max_size=None, max_queue=None)\n" +
                                                         body + "asyncio.run(main())\n");
        return std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{"/usr/bin/python3", script, std::to_string(port), argument});
    }

    static bool sanitizerSilent(const std::string& errors)
    {
        // Looks for the words these tools write on the error output; "runtime error" is the one of
        // the undefined behaviour sanitizer.
        return errors.find("AddressSanitizer") == std::string::npos &&
               errors.find("runtime error") == std::string::npos &&
               errors.find("ThreadSanitizer") == std::string::npos;
    }

    Poco::UInt16 port = 0;

private:
    nx::testing::Temp_dir m_dir{"sfw_service_example_"};
};

// Five websockets from five addresses with 200 periodic subscriptions at
// 10 ms each, then SIGTERM: the updater and every sender stop before the
// websockets and the trigger go; the example exits 0 with no sanitizer
// report.
TEST_F(ExampleWithClients, StopsCleanlyWithLiveSubscriptions)
{
    const int rounds = nx::testing::rounds(3, 20);
    for (int round = 0; round < rounds; ++round) {
        auto example = start();
        // Five clients with 200 subscriptions make 1000 in all. Each event has its own query, so
        // no two on a connection are the same. Data arrives between the acknowledgements and is
        // read but not counted.
        auto clients = client(R"(async def subscribe(ws):
    for i in range(200):
        await ws.send(json.dumps({"type": "subscribe", "event": "/example/counter?i=%d" % i, "interval": 10}))
    acks = 0
    while acks < 200:
        m = json.loads(await asyncio.wait_for(ws.recv(), 30))
        acks += int(m.get("status") == "ok")
async def drain(ws):
    try:
        async for _ in ws:
            pass
    except websockets.exceptions.WebSocketException:
        pass
async def main():
    sockets = [await connect("127.0.0.%d" % (n + 1)) for n in range(5)]
    await asyncio.gather(*[subscribe(ws) for ws in sockets])
    print("subscribed", flush=True)
    await asyncio.wait_for(asyncio.gather(*[drain(ws) for ws in sockets]), 60)
    print("closed", flush=True)
)");
        ASSERT_TRUE(clients->wait_for_output("subscribed\n", std::chrono::seconds(60)))
            << round << clients->output() << clients->errors();
        // Sent while the periodic frames are flowing, so the stop meets senders at work.
        example->kill(SIGTERM);
        ASSERT_TRUE(example->wait_for_exit()) << round;
        EXPECT_TRUE(example->exited_with(0)) << round << " " << example->exit_code() << example->errors();
        EXPECT_TRUE(sanitizerSilent(example->errors())) << round << example->errors();
        // The script prints this once all five websockets have ended, so none was left open by the
        // stop.
        EXPECT_TRUE(clients->wait_for_output("closed\n")) << round << clients->errors();
        // One failed round is enough to report, and further ones would repeat its output.
        if (HasFailure()) {
            break;
        }
    }
}

// One peer address holds at most its share of the example's places (three
// connections of 127.0.0.2 get 250 of their 600, not all), a second address
// the same, and a third address still subscribes; 100 subscriptions with
// 1 MB events are refused with 400 while the example's memory stays where
// it was.
TEST_F(ExampleWithClients, APeerTakesOnlyItsShareAndHugeEventsAreRefused)
{
    // Without the sanitizer's quarantine of freed blocks, resident memory
    // shows what is kept.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The test's own options are kept and the new one is added after a colon; where an option
    // appears twice, the later value counts. With nothing set, the text is just the new option.
    auto example = start({std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                          "quarantine_size_mb=0"});
    // For each of two addresses, three connections ask for 200 places. A last address then sends
    // 100 events of a million characters, and the script prints how many were refused and by how
    // many megabytes the example's resident memory grew.
    auto clients = client(R"(def rss_kb():
    with open("/proc/%s/status" % sys.argv[2]) as status:
        return int(next(l for l in status if l.startswith("VmRSS:")).split()[1])
async def subscribe(ws, count, event):
    for i in range(count):
        await ws.send(json.dumps({"type": "subscribe", "event": event(i)}))
    answers = []
    while len(answers) < count:
        m = json.loads(await asyncio.wait_for(ws.recv(), 60))
        if m["type"] != "data":
            answers.append((m.get("status"), m.get("code"), m.get("message")))
    return answers
async def main():
    held, counts = [], []
    for source in ("127.0.0.2", "127.0.0.3"):
        peers = [await connect(source) for _ in range(3)]
        held += peers
        answers = sum(await asyncio.gather(*[subscribe(ws, 200, lambda i: "/example/counter?i=%d" % i)
                                             for ws in peers]), [])
        counts.append(sum(1 for a in answers if a[0] == "ok"))
        counts.append(sum(1 for a in answers if a[1:] == (503, "N_EVENT_PEER_MAX limit reached")))
    other = await connect("127.0.0.4")
    third = int((await subscribe(other, 1, lambda i: "/example/counter"))[0][0] == "ok")
    print("share", *counts, third, flush=True)
    big = await connect("127.0.0.5")
    before = rss_kb()
    answers = await subscribe(big, 100, lambda i: "/example/counter?q=" + "x" * 1000000 + str(i))
    refused = sum(1 for a in answers if a[1] == 400)
    print("huge", refused, (rss_kb() - before) // 1024, flush=True)
)",
                          std::to_string(example->pid()));
    ASSERT_TRUE(clients->wait_for_exit(std::chrono::seconds(120))) << clients->output() << clients->errors();
    const auto output = clients->output();
    // Of the 600 requests of one address 250 are accepted and 350 refused, for both addresses
    // alike. The closing 1 is the third address, which still gets its place.
    EXPECT_NE(std::string::npos, output.find("share 250 350 250 350 1\n")) << output << clients->errors();
    const auto huge = output.find("huge 100 ");
    ASSERT_NE(std::string::npos, huge) << output << clients->errors();
    // Kept, the events took 670 MB; what the example holds now is transient.
    EXPECT_LT(std::stol(output.substr(huge + 9)), 64) << output;
    example->kill(SIGTERM);
    ASSERT_TRUE(example->wait_for_exit());
    EXPECT_TRUE(example->exited_with(0)) << example->errors();
}

// The framework's upgrade handler behind a server whose sockets make no
// client record (a plain Poco listener): the upgrade is answered 500 and no
// websocket is made; without a connection manager too.
TEST(UpgradeHandler, AnUpgradeWithoutAClientRecordIsAnswered500)
{
    sfw_util_test::Framework_log_capture log;
    Poco::SharedPtr<Wexa::Net::ClientConnectionManager> clients = new Wexa::Net::ClientConnectionManager();
    // The manager itself is registered, so the first request fails for want of a record of its
    // connection and not for want of a manager.
    ASSERT_TRUE(ApplicationServices::registerService<Wexa::Net::ClientConnectionManager>(clients));
    Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager> websockets = new Wexa::Net::WebsocketConnectionManager();
    struct Factory : Poco::Net::HTTPRequestHandlerFactory {
        explicit Factory(const Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager>& m) : manager(m) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override
        {
            // The factory serves both cases from one server: one path goes through the framework's
            // handler, the other calls its registration directly with no connection manager.
            if (request.getURI() == "/without-manager") {
                struct NoManager : Poco::Net::HTTPRequestHandler {
                    void handleRequest(Poco::Net::HTTPServerRequest& rq, Poco::Net::HTTPServerResponse& rs) override
                    {
                        Wexa::Net::WebSocketGenericRequestHandler::registerNewConnection(rq, rs, nullptr);
                    }
                };
                return new NoManager();
            }
            return new Wexa::Net::WebSocketGenericRequestHandler(manager);
        }
        Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager> manager;
    };
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("[::1]:0"));
    Poco::Net::HTTPServer server(new Factory(websockets), socket, new Poco::Net::HTTPServerParams());
    server.start();
    for (const std::string target : {"/ws", "/without-manager"}) {
        Poco::Net::HTTPClientSession session("::1", socket.address().port());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        // A complete upgrade request, so that nothing in the headers is a reason to refuse it.
        request.set("Upgrade", "websocket");
        request.set("Connection", "Upgrade");
        request.set("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
        request.set("Sec-WebSocket-Version", "13");
        // Sent over a plain HTTP session, because Poco's WebSocket would throw at an answer other
        // than 101 and the status could not be compared in the same way.
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response);
        EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, response.getStatus()) << target;
    }
    EXPECT_EQ(0u, websockets->connectionCount());
    // Each of the two requests has its own log line, which shows that they failed for different
    // reasons although both got 500.
    EXPECT_EQ(1u, log.count("Client connection information not available"));
    EXPECT_EQ(1u, log.count("WebsocketConnectionManager not available"));
    server.stopAll(true);
    // The entry is process-wide and would otherwise still be there when the next test starts a
    // service.
    ApplicationServices::unregisterService<Wexa::Net::ClientConnectionManager>();
}

// The locator is process-wide: these run without the fixture's service.
TEST(ServiceBootstrap, ASecondServiceOfTheProcessIsRefusedAndTheFirstKeepsItsEntries)
{
    sfw_util_test::Framework_log_capture log;
    TestService first;
    ASSERT_TRUE(first.startup());
    // The refused second start does not reach startupImpl, so the counter stays at 1.
    EXPECT_FALSE(first.startup());  // a second start of the same service
    EXPECT_EQ(1, first.starts);
    {
        // The inner scope also destroys the refused service, so the checks after it cover its
        // destructor as well as its failed start.
        TestService second;
        EXPECT_FALSE(second.startup());
        EXPECT_EQ(0, second.starts);
        EXPECT_GE(log.count("SubscriptionTrigger is already registered"), 1u);
    }
    // The refused service withdrew nothing of the first one's.
    EXPECT_EQ(first.trigger.get(), ApplicationServices::getService<SubscriptionTrigger>().get());
    // These entries are checked after the second service has gone: it may withdraw only what it
    // registered itself, and it registered nothing.
    EXPECT_FALSE(ApplicationServices::getService<Wexa::Net::ClientConnectionManager>().isNull());
    EXPECT_FALSE(ApplicationServices::getService<Wexa::Net::WebsocketConnectionManager>().isNull());
    ASSERT_TRUE(first.shutdown());
    EXPECT_TRUE(ApplicationServices::getService<SubscriptionTrigger>().isNull());
    EXPECT_TRUE(ApplicationServices::getService<Wexa::Net::ClientConnectionManager>().isNull());
    EXPECT_TRUE(ApplicationServices::getService<Wexa::Net::WebsocketConnectionManager>().isNull());
}

TEST(ServiceBootstrap, AFailedStartPutsBackWhatItChanged)
{
    sfw_util_test::Framework_log_capture log;
    // A local object is installed as the process's handler, so the former one has to be put back
    // before this function ends.
    Poco::ErrorHandler hostHandler;
    Poco::ErrorHandler* const before = Poco::ErrorHandler::set(&hostHandler);
    Poco::SharedPtr<Wexa::Net::ClientConnectionManager> hostClients = new Wexa::Net::ClientConnectionManager();
    ASSERT_TRUE(ApplicationServices::registerService<Wexa::Net::ClientConnectionManager>(hostClients));
    {
        TestService service;
        service.startOk = false;
        EXPECT_FALSE(service.startup());
        // shutdownImpl runs although the start failed, so a service must be able to clean up after
        // a start that got only part of the way.
        EXPECT_EQ(1, service.stops);
        EXPECT_EQ(&hostHandler, Poco::ErrorHandler::get());
        EXPECT_TRUE(ApplicationServices::getService<SubscriptionTrigger>().isNull());
        EXPECT_TRUE(ApplicationServices::getService<Wexa::Net::WebsocketConnectionManager>().isNull());
        EXPECT_EQ(1u, log.count("Service startup failed"));

        // The same object starts after its failure, so the failure left nothing behind that would
        // refuse it.
        service.startOk = true;
        ASSERT_TRUE(service.startup());
        EXPECT_EQ(&hostHandler, Poco::ErrorHandler::get());  // the host's handler stays
        ASSERT_TRUE(service.shutdown());
        // The host's connection manager is not the service's to withdraw.
        EXPECT_EQ(hostClients.get(), ApplicationServices::getService<Wexa::Net::ClientConnectionManager>().get());
    }
    ApplicationServices::unregisterService<Wexa::Net::ClientConnectionManager>();
    Poco::ErrorHandler::set(before);
}

TEST(ServiceBootstrap, HooksAndNotificationsInOrder)
{
    sfw_util_test::Framework_log_capture log;
    std::vector<std::string> seen;
    struct Listener {
        // Both listeners write into one list, which gives the order of the notifications across
        // the two events.
        void onStart(const void*) { seen->push_back("startup"); }
        void onStop(const void*) { seen->push_back("shutdown"); }
        std::vector<std::string>* seen;
    } listener{&seen};
    {
        TestService service;
        // A shutdown without a start counts as success and calls no hook.
        EXPECT_TRUE(service.shutdown());  // never started: nothing runs
        EXPECT_EQ(0, service.stops);
        service.getNotifications()->ServiceStartup += Poco::delegate(&listener, &Listener::onStart);
        service.getNotifications()->ServiceShutdown += Poco::delegate(&listener, &Listener::onStop);
        ASSERT_TRUE(service.startup());
        // No host has set a handler here, so the service installs its own. The test before this
        // one shows that it leaves a host's handler alone.
        EXPECT_NE(nullptr, dynamic_cast<Wexa::Util::SimpleErrorHandler*>(Poco::ErrorHandler::get()));
        service.stopOk = false;
        // A failed stop leaves the service started, so that it can be tried again.
        EXPECT_FALSE(service.shutdown());
        EXPECT_TRUE(service.isStarted());
        service.stopOk = true;
        EXPECT_TRUE(service.shutdown());
        // The shutdown was announced on both attempts, the failed one and the one that succeeded;
        // the shutdown before any start announced nothing.
        EXPECT_EQ((std::vector<std::string>{"startup", "shutdown", "shutdown"}), seen);
        EXPECT_EQ(1u, log.count("Service shutdown failed"));

        // Without a trigger there is nothing to serve, and the start is refused with a message of
        // its own.
        service.trigger = nullptr;
        EXPECT_FALSE(service.startup());
        EXPECT_EQ(1u, log.count("Unable to start service without SubscriptionInterface"));
    }
    EXPECT_TRUE(ApplicationServices::getService<Wexa::Service::ServiceNotifications>().isNull());
    // With the service gone, the handler it installed must no longer be the process's handler, or
    // Poco would call a destroyed object.
    EXPECT_EQ(Wexa::Util::SimpleErrorHandler::pocoDefaultHandler(), Poco::ErrorHandler::get());
}

// A ServiceStartup listener that throws: the exception reaches the caller
// and the service is not left half started.
TEST(ServiceBootstrap, AThrowingStartupListenerUndoesTheStart)
{
    sfw_util_test::Framework_log_capture log;
    struct Listener {
        // Thrown when the service's own start has already succeeded, so everything done up to then
        // has to be taken back.
        void onStart(const void*) { throw Poco::IllegalStateException("not now"); }
    } listener;
    TestService service;
    service.getNotifications()->ServiceStartup += Poco::delegate(&listener, &Listener::onStart);
    EXPECT_THROW(service.startup(), Poco::IllegalStateException);
    EXPECT_FALSE(service.isStarted());
    // shutdownImpl was called once to undo the start, which is why the server is null.
    EXPECT_EQ(1, service.stops);
    EXPECT_EQ(nullptr, service.server);  // its server is stopped
    EXPECT_TRUE(service.getWebsocketSubsystem().isNull());
    EXPECT_TRUE(ApplicationServices::getService<SubscriptionTrigger>().isNull());
    EXPECT_TRUE(ApplicationServices::getService<Wexa::Net::WebsocketConnectionManager>().isNull());
    EXPECT_TRUE(ApplicationServices::getService<Wexa::Net::ClientConnectionManager>().isNull());
    EXPECT_EQ(Wexa::Util::SimpleErrorHandler::pocoDefaultHandler(), Poco::ErrorHandler::get());
    // The listener would throw again, so it is detached before the second start.
    service.getNotifications()->ServiceStartup -= Poco::delegate(&listener, &Listener::onStart);
    ASSERT_TRUE(service.startup());  // and it can start again
    ASSERT_TRUE(service.shutdown());
}

// A service whose stop fails still leaves the process when it is destroyed:
// its entries go, and the next service of the process can start.
TEST(ServiceBootstrap, DestroyedWhileStartedWithdrawsItsEntries)
{
    sfw_util_test::Framework_log_capture log;
    {
        TestService service;
        ASSERT_TRUE(service.startup());
        // The destructor of TestService calls shutdown(), which now reports failure, so the base
        // class is destroyed while it still counts as started. That is the case under test.
        service.stopOk = false;
    }
    // The base class names the situation once in the log and then withdraws the entries itself.
    EXPECT_EQ(1u, log.count("Error: Service destroyed while started; its own parts were not stopped (call shutdown() first)"));
    EXPECT_TRUE(ApplicationServices::getService<SubscriptionTrigger>().isNull());
    EXPECT_TRUE(ApplicationServices::getService<Wexa::Net::WebsocketConnectionManager>().isNull());
    EXPECT_TRUE(ApplicationServices::getService<Wexa::Net::ClientConnectionManager>().isNull());
    EXPECT_TRUE(ApplicationServices::getService<Wexa::Service::ServiceNotifications>().isNull());
    EXPECT_EQ(Wexa::Util::SimpleErrorHandler::pocoDefaultHandler(), Poco::ErrorHandler::get());
    TestService next;
    EXPECT_TRUE(next.startup());
    EXPECT_TRUE(next.shutdown());
}

TEST(ServiceBootstrap, NoClientConnectionManagerNoStart)
{
    sfw_util_test::Framework_log_capture log;
    // An overriding factory method that returns null, as a service might that cannot make its
    // connection manager.
    struct WithoutClients : TestService {
        Poco::SharedPtr<Wexa::Net::ClientConnectionManager> createClientConnectionManager() override { return {}; }
    } service;
    EXPECT_FALSE(service.startup());
    EXPECT_FALSE(service.isStarted());
    // The start is refused before startupImpl, so no server was opened that would have to be
    // stopped.
    EXPECT_EQ(0, service.starts);
    EXPECT_EQ(1u, log.count("Critical: Unable to start service without ClientConnectionManager"));
    EXPECT_TRUE(ApplicationServices::getService<SubscriptionTrigger>().isNull());
}

TEST(ServiceBootstrap, ErrorHandlerLines)
{
    sfw_util_test::Framework_log_capture log;
    // Called directly and not installed, so the process's own handler is not touched.
    Wexa::Util::SimpleErrorHandler handler;
    // A peer that resets or refuses a connection is ordinary for a server, so both are logged at
    // debug level and without the general line checked below.
    handler.exception(Poco::Net::ConnectionResetException("peer"));
    handler.exception(Poco::Net::ConnectionRefusedException("peer"));
    EXPECT_EQ(1u, log.count("Debug: ConnectionResetException: "));
    EXPECT_EQ(1u, log.count("Debug: ConnectionRefusedException: "));
    EXPECT_EQ(0u, log.count("SimpleErrorHandler caught "));
    handler.exception(Poco::DataException("broken"));
    // The text is Poco's display text, the name of the exception followed by its message: "Data
    // error" and "broken".
    EXPECT_EQ(1u, log.count("Error: SimpleErrorHandler caught Data error: broken"));
}

}  // namespace
