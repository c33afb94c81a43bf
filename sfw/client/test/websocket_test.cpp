#include "sfw/client/ClientLib.h"
#include "sfw/client/ServiceHandler.h"
#include "sfw/client/WebSocketRequestHandler.h"
#include "sfw/rest/Command/WebSocketRequestObject.h"

#include "client_test_support.h"
#include "log_capture_channel.h"

#include "nx/testing/gate.h"
#include "nx/testing/signal_rain.h"
#include "nx/testing/temp_dir.h"

#include <Poco/Delegate.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/syscall.h>

namespace {

// True while a thread of this process waits in the kernel on the futex at
// `address` (a pthread mutex's lock word is its first member).
bool a_thread_waits_on(const void* address)
{
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0x%lx", reinterpret_cast<unsigned long>(address));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "syscall");
        long number = -1;
        std::string first;
        in >> number >> first;
        if (number == SYS_futex && first == wanted) {
            return true;
        }
    }
    return false;
}


using Wexa::Client::ClientLib;
using Wexa::Client::ServiceHandler;
using namespace std::chrono_literals;

constexpr uint16_t wsServicePort = 8082;
constexpr uint32_t reconnectDelayMs = 1000;

// What a service handler raised, in order, with the time of each
// availability change.
struct Recorder {
    struct Notification {
        std::string event, fragment, type;
        int value;
    };
    void onData(const void*, const Wexa::Client::ServiceHandlerNotificationData_t& data)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int value = -1;
        if (data.container && data.container->has("data") && data.container->isObject("data")) {
            value = data.container->getObject("data")->getValue<int>("value");
        }
        notifications.push_back({data.event, data.additionalFragment, data.type, value});
    }
    void onAvailability(const void*, const Wexa::Client::ServiceRegistrationEventData_t& data)
    {
        std::lock_guard<std::mutex> lock(mutex);
        availability.emplace_back(data.handler->isAvailable(), std::chrono::steady_clock::now());
    }
    std::vector<Notification> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return notifications;
    }
    std::vector<std::pair<bool, std::chrono::steady_clock::time_point>> changes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return availability;
    }
    std::mutex mutex;
    std::vector<Notification> notifications;
    std::vector<std::pair<bool, std::chrono::steady_clock::time_point>> availability;
};

class ClientWebsocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NX_SKIP_IF_MISSING(sfw_client_test::missing_peers());
        space = nx::testing::Net_namespace::create();
        if (!space) {
            NX_SKIP_MISSING("a network namespace of its own (root and ip)");
        }
        // Every thread the client starts from here on (the application's
        // worker among them) opens its sockets in the namespace.
        space->enter_this_thread();
        // The host configures logging before any framework thread runs; a
        // log capture of a test body would otherwise do it while the
        // application's worker already logs.
        Logging::Log::GetCompoundLogChannel();
        queue = std::make_unique<sfw_client_test::App_queue>();
        registry = sfw_client_test::start_peer(*space, "ws-registry", wsServicePort);
        service = sfw_client_test::start_peer(*space, "ws-service", wsServicePort);
        ASSERT_TRUE(registry && service);
        ClientLib::ClientLibParameters params{};
        params.useragent = "sfw-client-test/1";
        params.timeoutBeforePingServiceRegistry = 60000;
        params.countConnectService_Retry = 4;
        params.delayConnectService_Retry = reconnectDelayMs;
        client = std::make_unique<ClientLib>(queue.get(), params);
        client->startup();
        ASSERT_TRUE(nx::testing::eventually([&] { return !client->getServiceRegistryWebSocket().isNull(); }));
    }

    void TearDown() override
    {
        if (client) {
            client->shutdown();
        }
        handler = nullptr;
        client.reset();
        queue.reset();
    }

    ServiceHandler::Ptr addHandler(Recorder& recorder)
    {
        handler = new ServiceHandler("svc", client.get(), queue.get(), 60000);
        handler->SocketDataAvailable += Poco::delegate(&recorder, &Recorder::onData);
        handler->MicroServiceRegistrationChanged += Poco::delegate(&recorder, &Recorder::onAvailability);
        // On the worker, where the client's reaction to the registry's news
        // runs too: the application serialises the two.
        queue->run([&] { client->addService(handler); });
        return handler;
    }

    // The text frames the service peer received.
    std::vector<Poco::JSON::Object::Ptr> serviceFrames(size_t count = 0)
    {
        std::vector<Poco::JSON::Object::Ptr> frames;
        nx::testing::eventually([&] {
            frames.clear();
            for (const auto& record : sfw_client_test::records(*service)) {
                if (record->has("frame")) {
                    Poco::JSON::Parser parser;
                    frames.push_back(parser.parse(record->getValue<std::string>("frame"))
                                         .extract<Poco::JSON::Object::Ptr>());
                }
            }
            return frames.size() >= count;
        });
        return frames;
    }

    // Stops `peer` and starts one of `mode` in its place.
    bool replacePeer(std::unique_ptr<nx::testing::Child_process>& peer, const char* mode)
    {
        peer.reset();
        peer = sfw_client_test::start_peer(*space, mode, wsServicePort);
        return peer != nullptr;
    }

    size_t countRecords(const nx::testing::Child_process& peer, const char* key)
    {
        size_t count = 0;
        for (const auto& record : sfw_client_test::records(peer)) {
            count += record->has(key) ? 1 : 0;
        }
        return count;
    }
    size_t registryFrames() { return countRecords(*registry, "frame"); }
    size_t registryConnects() { return countRecords(*registry, "connected"); }
    size_t serviceConnects() { return countRecords(*service, "connected"); }

    // Outlives the client: the handler reports to it until the client is shut down.
    Recorder recorder;
    std::optional<nx::testing::Net_namespace> space;
    std::unique_ptr<sfw_client_test::App_queue> queue;
    std::unique_ptr<nx::testing::Child_process> registry;
    std::unique_ptr<nx::testing::Child_process> service;
    std::unique_ptr<ClientLib> client;
    ServiceHandler::Ptr handler;
};

TEST_F(ClientWebsocketTest, registry_subscription_then_the_service_socket_from_the_listed_address)
{
    addHandler(recorder);
    ASSERT_TRUE(nx::testing::eventually([&] { return handler->isAvailable(); }));
    ASSERT_TRUE(nx::testing::eventually([&] { return !recorder.changes().empty(); }));
    EXPECT_TRUE(recorder.changes().front().first);
    EXPECT_EQ(handler->getServiceDescription(), "svc (::1)");

    // The registry got one subscribe frame naming the service, nothing more
    // (also when the registry socket's news came after the handler).
    ASSERT_TRUE(nx::testing::eventually([&] { return registryFrames() >= 1; }));
    queue->run([] {});
    std::vector<Poco::JSON::Object::Ptr> frames;
    for (const auto& record : sfw_client_test::records(*registry)) {
        if (record->has("frame")) {
            Poco::JSON::Parser parser;
            frames.push_back(parser.parse(record->getValue<std::string>("frame")).extract<Poco::JSON::Object::Ptr>());
        }
    }
    ASSERT_EQ(frames.size(), 1u) << registry->output();
    EXPECT_EQ(frames[0]->getValue<std::string>("type"), "subscribe");
    const std::string event = frames[0]->getValue<std::string>("event");
    EXPECT_EQ(event.rfind("/?name=svc#", 0), 0u) << event;
    EXPECT_EQ(event.substr(event.size() - 4), "-svc");
    EXPECT_EQ(frames[0]->size(), 2u);

    // The service child writes down its connection on its own time.
    ASSERT_TRUE(nx::testing::eventually([&] { return serviceConnects() >= 1; })) << service->output();

    // A repeated start subscribes again, but the handler sits on the
    // registry socket's events once: the answers connect nothing twice.
    queue->run([&] { handler->start(); });
    EXPECT_TRUE(nx::testing::eventually([&] {
        size_t count = 0;
        for (const auto& record : sfw_client_test::records(*registry)) {
            count += record->has("frame") ? 1 : 0;
        }
        return count == 2;
    }));
    queue->run([] {});
    EXPECT_EQ(serviceConnects(), 1u);
}

TEST_F(ClientWebsocketTest, a_refreshed_subscription_moves_to_the_new_url_and_an_empty_one_ends_it)
{
    addHandler(recorder);
    ASSERT_TRUE(nx::testing::eventually([&] { return handler->isAvailable(); }));
    std::string url;
    std::string uri;
    queue->run([&] { handler->RefreshSubscription(url, uri, "/svc/res"); });
    EXPECT_EQ(url, "/svc/res");
    ASSERT_EQ(uri.rfind("/svc/res/#", 0), 0u) << uri;
    const std::string first = uri;
    queue->run([&] { handler->RefreshSubscription(url, uri, "/svc/res"); }); // the same URL: nothing
    EXPECT_EQ(uri, first);
    queue->run([&] { handler->RefreshSubscription(url, uri, "/svc/other"); });
    EXPECT_EQ(url, "/svc/other");
    ASSERT_EQ(uri.rfind("/svc/other/#", 0), 0u) << uri;
    const std::string second = uri;
    queue->run([&] { handler->RefreshSubscription(url, uri, ""); });
    EXPECT_EQ(url, "");
    EXPECT_EQ(uri, "");
    const auto frames = serviceFrames(4);
    ASSERT_EQ(frames.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"subscribe", first}, {"unsubscribe", first}, {"subscribe", second}, {"unsubscribe", second}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(frames[i]->getValue<std::string>("type"), expected[i].first) << i;
        EXPECT_EQ(frames[i]->getValue<std::string>("event"), expected[i].second) << i;
    }
    EXPECT_EQ(handler->wireSubscriptionCount(), 0u);
}

TEST_F(ClientWebsocketTest, keepalive_on_a_loopback_websocket_takes_the_local_values)
{
    sfw_util_test::Framework_log_capture log;
    ClientLib::ClientLibParameters params{};
    params.useragent = "sfw-client-test/1";
    params.timeoutBeforePingServiceRegistry = 60000;
    params.tcp_keepalive_enabled = true;
    params.tcp_keepalive_count_local = 3;
    params.tcp_keepalive_time_local = 41;
    params.tcp_keepalive_intval_local = 5;
    params.tcp_keepalive_count_external = 7;
    params.tcp_keepalive_time_external = 71;
    params.tcp_keepalive_intval_external = 9;
    ClientLib keepalive(queue.get(), params);
    keepalive.startup();
    Poco::SharedPtr<Wexa::Client::WebSocketRequestHandler> socket =
        keepalive.createNewWebsocket("svc", "[::1]", wsServicePort, 60000);
    EXPECT_FALSE(socket.isNull());
    for (const char* line : {"setTcpKeepaliveParameters: set TCP_KEEPCNT = 3",
                             "setTcpKeepaliveParameters: set TCP_KEEPIDLE = 41",
                             "setTcpKeepaliveParameters: set TCP_KEEPINTVL = 5"}) {
        EXPECT_GE(log.count(line), 1u) << line;
    }
    EXPECT_EQ(log.count("= 71"), 0u);
    EXPECT_EQ(log.count("returned an error"), 0u);
    socket = nullptr;
    keepalive.shutdown();
}

TEST_F(ClientWebsocketTest, shared_subscription_replay_and_unsubscribe_with_the_first_uri)
{
    addHandler(recorder);
    ASSERT_TRUE(nx::testing::eventually([&] { return handler->isAvailable(); }));

    std::string first;
    queue->run([&] { first = handler->addSubscription("/svc/res", "f1", false); });
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.rfind("/svc/res/#", 0), 0u) << first;
    auto frames = serviceFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->size(), 4u);
    EXPECT_EQ(frames[0]->getValue<std::string>("type"), "subscribe");
    EXPECT_EQ(frames[0]->getValue<std::string>("event"), first);
    EXPECT_EQ(frames[0]->getValue<int>("interval"), 0);
    EXPECT_EQ(frames[0]->getValue<int>("updatelimit"), 100);
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.all().size() == 1; }));
    EXPECT_EQ(recorder.all()[0].event, first);
    EXPECT_EQ(recorder.all()[0].fragment, "f1");
    EXPECT_EQ(recorder.all()[0].value, 1);

    // A second local subscriber: nothing on the wire, the last value replayed
    // to it alone, under its own URI and with its fragment (a "-" kept).
    std::string second;
    queue->run([&] { second = handler->addSubscription("/svc/res/", "0x7-b", false); });
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.all().size() == 2; }));
    EXPECT_EQ(recorder.all()[1].event, second);
    EXPECT_EQ(recorder.all()[1].fragment, "0x7-b");
    EXPECT_EQ(recorder.all()[1].value, 1);
    queue->run([] {});
    EXPECT_EQ(serviceFrames().size(), 1u);
    EXPECT_EQ(handler->wireSubscriptionCount(), 1u);

    // The first subscriber leaves: still nothing on the wire. The last one
    // leaves: one unsubscribe with the first subscriber's URI.
    queue->run([&] { handler->removeSubscription(first); });
    queue->run([] {});
    EXPECT_EQ(serviceFrames().size(), 1u);
    queue->run([&] { handler->removeSubscription(second); });
    frames = serviceFrames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1]->getValue<std::string>("type"), "unsubscribe");
    EXPECT_EQ(frames[1]->getValue<std::string>("event"), first);
    EXPECT_EQ(frames[1]->getValue<int>("interval"), 0);
    EXPECT_EQ(frames[1]->getValue<int>("updatelimit"), 100);
    EXPECT_EQ(handler->wireSubscriptionCount(), 0u);
}

TEST_F(ClientWebsocketTest, a_killed_service_is_reported_unavailable_and_reconnected_after_the_delay)
{
    addHandler(recorder);
    ASSERT_TRUE(nx::testing::eventually([&] { return handler->isAvailable(); }));
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.changes().size() == 1; }));

    service->kill(SIGKILL);
    ASSERT_TRUE(service->wait_for_exit());
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.changes().size() == 2; }));
    EXPECT_FALSE(recorder.changes()[1].first);
    EXPECT_FALSE(handler->isAvailable());
    service = sfw_client_test::start_peer(*space, "ws-service", wsServicePort);
    ASSERT_TRUE(service);
    const auto ready = std::chrono::steady_clock::now();
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.changes().size() == 3; }));
    const auto changes = recorder.changes();
    EXPECT_TRUE(changes[2].first);
    EXPECT_TRUE(handler->isAvailable());
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    const std::chrono::milliseconds delay(reconnectDelayMs);
    // The first attempt of the reconnect thread comes after the delay plus
    // 0 to 99 ms, each further one a delay after the one before. The first
    // that finds the restarted peer ready succeeds. Peer ready by the first
    // attempt: that one reconnects, within its jitter and its own time on a
    // loaded machine (400 ms, well below a wrong pace of another delay). On
    // a loaded machine the peer may take longer to start than the delay, and
    // an attempt under way as it became ready fails: then the next one, less
    // than a delay and that margin after it was ready.
    const long margin = 400;
    EXPECT_GE(ms(changes[2].second - changes[1].second), static_cast<long>(reconnectDelayMs));
    const auto due = changes[1].second + delay;
    const long late = ready <= due ? ms(changes[2].second - due) : ms(changes[2].second - ready) - reconnectDelayMs;
    EXPECT_LT(late, margin) << "it was ready " << ms(ready - changes[1].second)
                            << " ms after the drop, the reconnect came " << ms(changes[2].second - changes[1].second)
                            << " ms after it";
}

TEST_F(ClientWebsocketTest, tshark_sees_the_client_frames_masked_text_and_final)
{
    const std::string tshark = nx::testing::find_program("tshark");
    if (tshark.empty()) {
        NX_SKIP_MISSING("tshark is not installed");
    }
    nx::testing::Temp_dir folder;
    const std::string capture = folder.file("client.pcapng");
    std::vector<std::string> command = space->exec_prefix();
    command.insert(command.end(),
                   {tshark, "-i", "lo", "-f", "tcp port " + std::to_string(wsServicePort), "-w", capture});
    nx::testing::Child_process::Options options;
    options.output_path = folder.file("tshark.log");
    options.stop_signal = SIGINT;
    nx::testing::Child_process sniffer(command, options);
    ASSERT_TRUE(nx::testing::eventually([&] {
        struct stat info {};
        return ::stat(capture.c_str(), &info) == 0 && info.st_size > 0 &&
               nx::testing::read_file(folder.file("tshark.log")).find("Capturing") != std::string::npos;
    }));

    addHandler(recorder);
    ASSERT_TRUE(nx::testing::eventually([&] { return handler->isAvailable(); }));
    std::string uri;
    queue->run([&] { uri = handler->addSubscription("/svc/res", "", false); });
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.all().size() == 1; }));
    queue->run([&] { handler->removeSubscription(uri); });
    ASSERT_EQ(serviceFrames(2).size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // tshark writes what it saw in batches
    sniffer.kill(SIGINT);
    ASSERT_TRUE(sniffer.wait_for_exit());

    nx::testing::Child_process reader({tshark, "-r", capture, "-d", "tcp.port==" + std::to_string(wsServicePort) + ",http",
                                       "-Y", "websocket", "-T", "fields", "-e", "tcp.srcport", "-e",
                                       "websocket.opcode", "-e", "websocket.mask", "-e", "websocket.fin"});
    ASSERT_TRUE(reader.wait_for_exit());
    std::istringstream lines(reader.output());
    std::string line;
    int clientFrames = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string port, opcode, mask, fin;
        fields >> port >> opcode >> mask >> fin;
        if (port == std::to_string(wsServicePort)) {
            continue;
        }
        ++clientFrames;
        EXPECT_EQ(opcode, "1") << line;
        EXPECT_TRUE(mask == "1" || mask == "True") << line;
        EXPECT_TRUE(fin == "1" || fin == "True") << line;
    }
    EXPECT_EQ(clientFrames, 2) << reader.output();
}

TEST_F(ClientWebsocketTest, request_handler_sends_compact_json_and_closes_once)
{
    Poco::SharedPtr<Wexa::Client::WebSocketRequestHandler> socket =
        client->createNewWebsocket("svc", "[::1]", wsServicePort, 60000);
    ASSERT_FALSE(socket.isNull());
    EXPECT_EQ(socket->peerAddress().port(), wsServicePort);
    Wexa::Command::WebSocketRequestObject request(Wexa::Command::WebSocketRequestObject::TYPE_SUBSCRIBE,
                                                  "/svc/res/#1-svc", Poco::Optional<long>(0),
                                                  Poco::Optional<long>(100), nullptr, true);
    Poco::JSON::Object::Ptr nested = new Poco::JSON::Object;
    nested->set("inner", Poco::JSON::Object::Ptr(new Poco::JSON::Object));
    request.getJson()->set("extra", nested);
    *socket << request;
    const auto frames = serviceFrames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0]->getValue<bool>("autosubscribe"));
    EXPECT_TRUE(frames[0]->getObject("extra")->has("inner"));
    bool compact = false;
    for (const auto& record : sfw_client_test::records(*service)) {
        if (record->has("frame")) {
            const std::string text = record->getValue<std::string>("frame");
            compact = text.find('\n') == std::string::npos && text.find(": ") == std::string::npos;
        }
    }
    EXPECT_TRUE(compact);

    EXPECT_TRUE(socket->shutdown());
    EXPECT_TRUE(socket->shutdown());
    EXPECT_EQ(socket->address().port(), 0);
    // Queued after the close: never sent.
    *socket << request;
    client->destroyWebsocket(socket);
    socket = nullptr;
    queue->run([] {});
    EXPECT_EQ(serviceFrames().size(), 1u);
}

// The handler's thread is about to send while its owner holds the socket's
// mutex (as the service handler does while it moves its delegates), and the
// owner shuts the socket down still holding it. The shutdown returns within
// its wait, the held frame never goes out on the closed socket, and the
// thread ends, so the handler can go.
TEST_F(ClientWebsocketTest, a_send_waiting_for_the_owners_lock_meets_the_shutdown)
{
    Poco::SharedPtr<Wexa::Client::WebSocketRequestHandler> socket =
        client->createNewWebsocket("svc", "[::1]", wsServicePort, 60000);
    ASSERT_FALSE(socket.isNull());
    auto subscribe = [](const std::string& event) {
        return Wexa::Command::WebSocketRequestObject(Wexa::Command::WebSocketRequestObject::TYPE_SUBSCRIBE, event,
                                                     Poco::Optional<long>(0), Poco::Optional<long>(100), nullptr, true);
    };
    {
        Poco::ScopedLock<Poco::Mutex> lock(socket->getSocketMutex());
        *socket << subscribe("/svc/res/#1-held");
        EXPECT_TRUE(nx::testing::eventually([&] { return a_thread_waits_on(&socket->getSocketMutex()); }))
            << "the thread never waited for the lock";
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(socket->shutdown()) << "the thread was held: its end is not awaited";
        EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    }
    client->destroyWebsocket(socket);
    auto going = std::async(std::launch::async, [&] { socket = nullptr; });
    EXPECT_EQ(going.wait_for(10s), std::future_status::ready) << "the thread did not end";

    // A frame on a new websocket marks the point by which the held one would
    // have arrived.
    auto marker = client->createNewWebsocket("svc", "[::1]", wsServicePort, 60000);
    ASSERT_FALSE(marker.isNull());
    *marker << subscribe("/svc/res/#2-marker");
    auto texts = [&] {
        std::string all;
        for (const auto& record : sfw_client_test::records(*service)) {
            if (record->has("frame")) {
                all += record->getValue<std::string>("frame") + "\n";
            }
        }
        return all;
    };
    EXPECT_TRUE(nx::testing::eventually([&] { return texts().find("#2-marker") != std::string::npos; }));
    EXPECT_EQ(texts().find("#1-held"), std::string::npos) << texts();
    marker->shutdown();
    client->destroyWebsocket(marker);
}

TEST_F(ClientWebsocketTest, the_example_client_prints_each_update_of_its_element)
{
    std::vector<std::string> command = space->exec_prefix();
    command.insert(command.end(), {SFW_CLIENT_EXAMPLE, "/svc/res/1", "--count", "1"});
    nx::testing::Child_process example(command);
    ASSERT_TRUE(example.wait_for_exit()) << example.output() << example.errors();
    EXPECT_TRUE(example.exited_with(0)) << example.errors();
    EXPECT_NE(example.output().find("available\nupdate {\"value\":1}\n"), std::string::npos) << example.output();
    const auto frames = serviceFrames(1);
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(frames[0]->getValue<std::string>("event").rfind("/svc/res/1#", 0), 0u);
}

TEST_F(ClientWebsocketTest, a_lost_registry_socket_leaves_the_service_socket_and_is_subscribed_again)
{
    addHandler(recorder);
    ASSERT_TRUE(nx::testing::eventually([&] { return handler->isAvailable(); }));
    std::string uri;
    queue->run([&] { uri = handler->addSubscription("/svc/res", "", false); });
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.all().size() == 1; }));
    registry->kill(SIGKILL);
    ASSERT_TRUE(registry->wait_for_exit());
    registry = sfw_client_test::start_peer(*space, "ws-registry", wsServicePort);
    ASSERT_TRUE(registry);
    // The new registry socket gets the handler's registry subscription.
    EXPECT_TRUE(nx::testing::eventually([&] { return registryFrames() == 1; }));
    queue->run([] {});
    // The service socket stayed as it was: one connection, no change told,
    // the subscription still there and the address still known.
    EXPECT_EQ(serviceConnects(), 1u);
    EXPECT_EQ(recorder.changes().size(), 1u);
    EXPECT_TRUE(handler->isAvailable());
    EXPECT_EQ(handler->wireSubscriptionCount(), 1u);
}

TEST_F(ClientWebsocketTest, a_registry_that_closes_its_first_websocket_gets_the_subscriptions_again)
{
    ASSERT_TRUE(replacePeer(registry, "ws-registry-drop"));
    addHandler(recorder);
    ASSERT_TRUE(nx::testing::eventually([&] { return handler->isAvailable(); }));
    std::string uri;
    queue->run([&] { uri = handler->addSubscription("/svc/res", "", false); });
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.all().size() == 1; }));
    ASSERT_TRUE(registry->wait_for_output("{\"closed\": true}"));
    // Subscribed again on the registry's second websocket (the first one
    // may be a handler's from before the restart of the fixture's client).
    ASSERT_TRUE(nx::testing::eventually([&] { return registryFrames() == 2; }));
    EXPECT_EQ(registryConnects(), 2u);
    queue->run([] {});
    EXPECT_EQ(serviceConnects(), 1u);
    EXPECT_EQ(recorder.changes().size(), 1u);
    // Data still flows on the service socket: a second subscription is served.
    std::string other;
    queue->run([&] { other = handler->addSubscription("/svc/other", "", false); });
    EXPECT_TRUE(nx::testing::eventually([&] { return recorder.all().size() == 2; }));
}

TEST_F(ClientWebsocketTest, a_service_that_closes_its_first_websocket_gets_every_subscription_again)
{
    ASSERT_TRUE(replacePeer(service, "ws-service-drop"));
    addHandler(recorder);
    ASSERT_TRUE(nx::testing::eventually([&] { return handler->isAvailable(); }));
    std::string first;
    std::string second;
    queue->run([&] {
        first = handler->addSubscription("/svc/res", "a", false);
        second = handler->addSubscription("/svc/res", "b", false);
    });
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.all().size() == 2; }));
    // The service closes the socket 1 s later: the application is told, the
    // handler connects again and sends the subscription again, and both
    // subscribers see data again (the peer counts subscribes).
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.all().size() == 4; }));
    const auto seen = recorder.all();
    EXPECT_EQ(seen[2].value, 2);
    EXPECT_EQ(seen[2].event, first);
    EXPECT_EQ(seen[3].value, 2);
    EXPECT_EQ(seen[3].event, second);
    const auto changes = recorder.changes();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_TRUE(changes[0].first);
    EXPECT_FALSE(changes[1].first);
    EXPECT_TRUE(changes[2].first);
    const auto frames = serviceFrames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1]->getValue<std::string>("type"), "subscribe");
    EXPECT_EQ(frames[1]->getValue<std::string>("event"), first);
    EXPECT_EQ(frames[1]->getValue<int>("updatelimit"), 100);
    EXPECT_EQ(serviceConnects(), 2u);
    EXPECT_EQ(handler->wireSubscriptionCount(), 1u);
}

TEST_F(ClientWebsocketTest, the_example_client_follows_its_element_across_a_closed_websocket)
{
    ASSERT_TRUE(replacePeer(service, "ws-service-drop"));
    std::vector<std::string> command = space->exec_prefix();
    command.insert(command.end(), {SFW_CLIENT_EXAMPLE, "/svc/res/1", "--count", "2"});
    nx::testing::Child_process example(command);
    ASSERT_TRUE(example.wait_for_exit()) << example.output() << example.errors();
    EXPECT_TRUE(example.exited_with(0)) << example.errors();
    EXPECT_NE(example.output().find("available\nupdate {\"value\":1}\n"), std::string::npos) << example.output();
    EXPECT_NE(example.output().find("unavailable\navailable\n"), std::string::npos) << example.output();
    EXPECT_NE(example.output().find("update {\"value\":"), example.output().rfind("update {\"value\":"))
        << example.output();
}

TEST_F(ClientWebsocketTest, the_example_client_ends_promptly_on_sigterm_while_a_service_never_answers)
{
    ASSERT_TRUE(replacePeer(service, "tcp-silent"));
    std::vector<std::string> command = space->exec_prefix();
    command.insert(command.end(), {SFW_CLIENT_EXAMPLE, "/svc/res/1"});
    nx::testing::Child_process example(command);
    // Its handshake is under way: the service has taken the connection.
    ASSERT_TRUE(service->wait_for_output("\"accepted\": 1")) << example.errors();
    std::this_thread::sleep_for(300ms); // into the wait for the handshake's answer
    const auto signalled = std::chrono::steady_clock::now();
    example.kill(SIGTERM);
    ASSERT_TRUE(example.wait_for_exit()) << example.errors();
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_TRUE(example.exited_with(0)) << example.errors();
    // The handshake's own bound is 5 s; the stop does not wait for it.
    EXPECT_LE(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A websocket's handshake with a service that trickles its answer a byte
// at a time, or says nothing while signals fall on the connecting thread:
// the handshake as a whole ends at its 5 s bound, neither each byte nor
// each interrupted wait starting the bound again.
TEST_F(ClientWebsocketTest, a_websocket_handshake_ends_at_its_bound_whatever_trickles_or_interrupts_it)
{
    struct Row {
        const char* name;
        bool trickles;
        bool signals;
    };
    for (const Row row : {Row{"an answer trickled", true, false}, Row{"silent, a signal every 50 ms", false, true}}) {
        SCOPED_TRACE(row.name);
        Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("::1", 0));
        std::atomic<bool> stop{false};
        // The service: takes the connection, then sends a byte of a head
        // that never ends every 200 ms (or nothing), for at most 15 s.
        std::thread serviceThread([&] {
            if (!listener.poll(Poco::Timespan(10, 0), Poco::Net::Socket::SELECT_READ)) {
                return;
            }
            Poco::Net::StreamSocket connection = listener.acceptConnection();
            std::string head = "HTTP/1.1 101 Switching Protocols\r\nX-Filler: ";
            const auto until = std::chrono::steady_clock::now() + 15s;
            for (std::size_t i = 0; !stop && std::chrono::steady_clock::now() < until; ++i) {
                if (row.trickles) {
                    const char byte = i < head.size() ? head[i] : 'x';
                    try {
                        connection.sendBytes(&byte, 1);
                    } catch (const Poco::Exception&) {
                        return;
                    }
                }
                std::this_thread::sleep_for(200ms);
            }
        });
        std::string outcome;
        std::chrono::steady_clock::duration took{};
        std::promise<pthread_t> connecting;
        nx::testing::Gate done;
        std::thread connector([&] {
            connecting.set_value(pthread_self());
            const auto start = std::chrono::steady_clock::now();
            try {
                client->createNewWebsocket("svc", "[::1]", listener.address().port(), 60000);
                outcome = "connected";
            } catch (const Poco::Exception&) {
                outcome = "failed";
            }
            took = std::chrono::steady_clock::now() - start;
            // Still here while the signals fall, so that none meets a thread that has gone.
            done.pass();
        });
        std::optional<nx::testing::Signal_rain> rain;
        if (row.signals) {
            rain.emplace(connecting.get_future().get(), 50ms);
        }
        const bool ended = done.wait_held(1, 10s);
        rain.reset();
        stop = true;
        serviceThread.join();
        done.open();
        connector.join();
        EXPECT_TRUE(ended) << "still in the handshake after 10 s";
        EXPECT_EQ(outcome, "failed");
        EXPECT_GE(took, 4500ms);
        EXPECT_LT(took, 8s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
}

// The resident memory of process `pid` in KiB; 0 when it cannot be read.
long residentKib(pid_t pid)
{
    std::istringstream status(nx::testing::read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// What a flood that comes faster than the client takes fills, at most: the
// connection manager's pending frames and the websocket's queue (20 MiB of
// 2 KB frames) with their copies in flight, as each build lays them out.
// Above the build's idle figure (the same client with its one update), on
// a quiet machine and beside a load on every core alike, the flood added:
// - plain: 19-24 MiB (a client that held every frame: 300 MiB);
// - AddressSanitizer, with redzones and its 8 MiB quarantine: 45-54 MiB
//   (every frame held: 150 MiB);
// - ThreadSanitizer, with a shadow and a meta shadow beside every byte
//   touched: 142-153 MiB (every frame held: 224 MiB).
#if defined(__SANITIZE_THREAD__)
constexpr long floodBoundKib = 176 * 1024;
#elif defined(__SANITIZE_ADDRESS__)
constexpr long floodBoundKib = 80 * 1024;
#else
constexpr long floodBoundKib = 48 * 1024;
#endif

TEST_F(ClientWebsocketTest, a_flood_of_notifications_is_paced_and_the_memory_stays_bounded)
{
    // A small allocator quarantine in sanitizer builds, so that the resident
    // memory shows what the program holds (no effect elsewhere).
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string("ASAN_OPTIONS=") + (inherited != nullptr ? inherited : "") +
                             (inherited != nullptr && *inherited != '\0' ? ":" : "") + "quarantine_size_mb=8";
    std::vector<std::string> command = space->exec_prefix();
    command.insert(command.end(), {"/usr/bin/env", asan, SFW_CLIENT_EXAMPLE, "/svc/res/1"});

    // The idle figure: the same client, subscribed, with its one update. The
    // flooded one has filled a part of its bounds by its first update, and
    // on a busy machine it may still be filling them a second later.
    long idle = 0;
    {
        nx::testing::Child_process quiet(command);
        ASSERT_TRUE(quiet.wait_for_output("update {")) << quiet.errors();
        idle = residentKib(quiet.pid());
        quiet.kill(SIGTERM);
        ASSERT_TRUE(quiet.wait_for_exit());
        EXPECT_TRUE(quiet.exited_with(0)) << quiet.errors();
    }
    ASSERT_GT(idle, 0);

    ASSERT_TRUE(replacePeer(service, "ws-flood"));
    nx::testing::Child_process example(command);
    ASSERT_TRUE(example.wait_for_output("update {")) << example.errors();
    const auto started = std::chrono::steady_clock::now();
    long highest = residentKib(example.pid());
    // Sampled until the peer has sent its last notification (8 s of flood).
    EXPECT_TRUE(nx::testing::eventually(
        [&] {
            highest = std::max(highest, residentKib(example.pid()));
            return service->output().find("\"flooded\"") != std::string::npos;
        },
        60s));
    // What the client holds when the flood ends (its websocket queue, held at
    // its bound, and the socket buffers) drains at the client's own pace,
    // which an -O0 build with atomic coverage counters makes over ten times
    // slower: the wait goes on while updates keep coming, each pace period,
    // within the case's own limit of 120 s.
    bool gotLast = false;
    for (std::size_t seen = 0; !gotLast;) {
        gotLast = example.wait_for_output("\"last\":true", 10s);
        const std::size_t now = example.output().size();
        if (now == seen || std::chrono::steady_clock::now() - started > 100s) {
            break;
        }
        seen = now;
    }
    ASSERT_TRUE(gotLast) << "updates stalled: " << example.output().size() << " bytes of output" << example.errors();
    const auto took = std::chrono::steady_clock::now() - started;
    highest = std::max(highest, residentKib(example.pid()));
    example.kill(SIGTERM);
    ASSERT_TRUE(example.wait_for_exit());
    EXPECT_TRUE(example.exited_with(0)) << example.errors();

    long flooded = 0;
    for (const auto& record : sfw_client_test::records(*service)) {
        if (record->has("flooded")) {
            flooded = record->getValue<long>("flooded");
        }
    }
    size_t updates = 0;
    for (size_t at = example.output().find("update {"); at != std::string::npos;
         at = example.output().find("update {", at + 1)) {
        ++updates;
    }
    // At most one update per 100 ms reached the application, the last one
    // among them; thousands were sent.
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100;
    EXPECT_GE(flooded, 2000);
    EXPECT_GE(updates, 10u);
    EXPECT_LE(static_cast<long>(updates), tenths + 20) << flooded << " sent";
    const std::string last = "{\"last\":true,\"value\":" + std::to_string(flooded) + "}";
    EXPECT_NE(example.output().find(last), std::string::npos) << example.output().substr(example.output().size() - 200);
    EXPECT_LT(highest - idle, floodBoundKib) << "KiB from the idle figure of " << idle << " KiB";
}

// Counts a websocket's data frames, and the "value" of each, with a gate
// that holds its thread (the websocket's own) while closed.
struct GatedFrames {
    std::mutex gate;
    std::mutex mutex;
    std::vector<int> values;
    bool last = false;
    void onData(const void*, const Wexa::Net::WebsocketDataEventPayload& payload)
    {
        std::lock_guard<std::mutex> wait(gate);
        int value = 0;
        const auto at = payload.data.find("\"value\":");
        if (at != std::string::npos) {
            value = std::atoi(payload.data.c_str() + at + 8);
        }
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(value);
        last = last || payload.data.find("\"last\": true") != std::string::npos;
    }
    bool ended()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }
    std::vector<int> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
};

TEST_F(ClientWebsocketTest, a_websocket_whose_subscriber_lags_stalls_only_itself_and_loses_nothing)
{
    ASSERT_TRUE(replacePeer(service, "ws-flood"));
    const auto subscribe = [](Wexa::Client::WebSocketRequestHandler& socket) {
        Wexa::Command::WebSocketRequestObject request(Wexa::Command::WebSocketRequestObject::TYPE_SUBSCRIBE,
                                                      "/svc/res/#1-svc", Poco::Optional<long>(0),
                                                      Poco::Optional<long>(100), nullptr, true);
        socket << request;
    };
    GatedFrames lagging;
    GatedFrames other;
    Poco::SharedPtr<Wexa::Client::WebSocketRequestHandler> first =
        client->createNewWebsocket("svc", "[::1]", wsServicePort, 60000);
    Poco::SharedPtr<Wexa::Client::WebSocketRequestHandler> second =
        client->createNewWebsocket("svc", "[::1]", wsServicePort, 60000);
    ASSERT_FALSE(first.isNull() || second.isNull());
    first->SocketDataAvailable += Poco::delegate(&lagging, &GatedFrames::onData);
    second->SocketDataAvailable += Poco::delegate(&other, &GatedFrames::onData);
    std::unique_lock<std::mutex> closed(lagging.gate);
    subscribe(*first);
    // 2 KB notifications as fast as the client takes them: the lagging
    // socket's queue is full within a fraction of a second.
    std::this_thread::sleep_for(1s);
    subscribe(*second);
    // The bound is what a loaded two-core machine needs to start the second
    // subscription beside the flood; the lagging one stays held meanwhile.
    const bool othersServed = nx::testing::eventually([&] { return other.seen().size() >= 100; }, 30s);
    closed.unlock();
    EXPECT_TRUE(othersServed) << "the other websocket got " << other.seen().size() << " frames meanwhile";
    // Once the subscriber goes on, every notification of its flood arrives, in order.
    EXPECT_TRUE(nx::testing::eventually([&] { return lagging.ended(); }, 60s));
    const auto values = lagging.seen();
    EXPECT_GT(values.size(), 2000u);
    // The subscribe answer first (no value), then 1, 2, ...
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (values[i] != static_cast<int>(i)) {
            ADD_FAILURE() << "frame " << i << " has value " << values[i];
            break;
        }
    }
    first->SocketDataAvailable -= Poco::delegate(&lagging, &GatedFrames::onData);
    second->SocketDataAvailable -= Poco::delegate(&other, &GatedFrames::onData);
    client->destroyWebsocket(first);
    client->destroyWebsocket(second);
}

} // namespace
