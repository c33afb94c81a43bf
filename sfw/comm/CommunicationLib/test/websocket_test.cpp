#include <algorithm>
#include <atomic>
#include <sstream>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <Poco/Delegate.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>

#include "GenericRequestHandlerFactory.h"
#include "Http/HTTPServerFactory.h"
#include "StreamTransport.h"
#include "Websocket/WebsocketConnectionManager.h"
#include "Websocket/WebsocketDataObjectSplitter.h"
#include "comm_fixture.h"
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/signal_rain.h"
#include "nx/testing/skip.h"
#include "nx/testing/wait.h"
#include "nx/testing/at_once.h"
#include "nx/testing/gate.h"
#include "blocked_thread.h"
#include "test_rounds.h"
#include "test_service.h"

using Wexa::Net::WebsocketConnectionManager;
using Wexa::Net::WebsocketDataEventPayload;
using Wexa::Net::WebsocketEventPayload;

namespace sfw_comm_test {
namespace {

// Registers upgrades with a ping time-out of one second.
template <long PingMs>
class PingHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit PingHandler(const Poco::SharedPtr<WebsocketConnectionManager>& manager) : m_manager(manager) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        Poco::SharedPtr<Poco::Net::WebSocket> webSocket = new Poco::Net::WebSocket(request, response);
        m_manager->addConnection(webSocket, PingMs);
    }

private:
    Poco::SharedPtr<WebsocketConnectionManager> m_manager;
};
using ShortPingHandler = PingHandler<1000>;
// For tests whose clients sit unread for longer than two PING periods of a
// slow machine: a PONG time-out would close them for a reason of its own.
using LongPingHandler = PingHandler<60000>;

// What the service saw: frames, split objects and closes, and an echo of every data frame.
struct Recorder {
    void onData(const void*, const WebsocketDataEventPayload& payload)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            flags.push_back(payload.flags);
            frames.push_back(payload.data);
            if (payload.data == "keep") {
                kept.push_back(payload.webSocketProxy);
                return;
            }
            if ((payload.flags & 0x0F) == Poco::Net::WebSocket::FRAME_OP_BINARY) {
                return; // bulk data: not echoed
            }
        }
        Wexa::Net::WebSocketProxy proxy = payload.webSocketProxy;
        proxy.write(payload.data);
    }
    void onObject(const void*, const WebsocketDataEventPayload& payload)
    {
        std::lock_guard<std::mutex> lock(mutex);
        objects.push_back(payload.data);
    }
    void onClosed(const void*, const WebsocketEventPayload& payload)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reasons.push_back(payload.Reason);
        closedAt = std::chrono::steady_clock::now();
    }
    template <class T>
    T get(const T& member)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return member;
    }

    std::mutex mutex;
    std::vector<int> flags;
    std::vector<std::string> frames;
    std::vector<std::string> objects;
    std::vector<std::string> reasons;
    std::vector<Wexa::Net::WebSocketProxy> kept;
    std::chrono::steady_clock::time_point closedAt;
};

template <class WsHandler, class Factory = Wexa::Net::GenericRequestHandlerFactory<TestHandler, WsHandler>>
class WebsocketService {
public:
    explicit WebsocketService(Recorder& recorder,
                              const WebsocketConnectionManager::Limits& limits = WebsocketConnectionManager::Limits())
        : m_recorder(recorder)
    {
        manager = new WebsocketConnectionManager(limits);
        ApplicationServices::registerService(manager);
        manager->DataAvailable += Poco::delegate(&recorder, &Recorder::onData);
        manager->DataAvailable += Poco::delegate(&splitter, &Wexa::Net::WebsocketDataObjectSplitter::onDataBlockAvailable);
        splitter.DataAvailable += Poco::delegate(&recorder, &Recorder::onObject);
        manager->SocketClosed += Poco::delegate(&recorder, &Recorder::onClosed);
        Wexa::Net::HTTPServerFactory::Parameter param;
        param.localhostOnly = true;
        factory = std::make_unique<Wexa::Net::HTTPServerFactory>(
            param, new Factory);
        EXPECT_TRUE(factory->startup());
        port = factory->boundPort("::1");
    }
    ~WebsocketService()
    {
        factory.reset();
        ApplicationServices::unregisterService<WebsocketConnectionManager>();
        if (!manager.isNull()) {
            manager->DataAvailable -= Poco::delegate(&m_recorder, &Recorder::onData);
            manager->DataAvailable -=
                Poco::delegate(&splitter, &Wexa::Net::WebsocketDataObjectSplitter::onDataBlockAvailable);
            manager->SocketClosed -= Poco::delegate(&m_recorder, &Recorder::onClosed);
            manager = nullptr;
        }
    }

    Recorder& m_recorder;
    Wexa::Net::WebsocketDataObjectSplitter splitter;
    Poco::SharedPtr<WebsocketConnectionManager> manager;
    std::unique_ptr<Wexa::Net::HTTPServerFactory> factory;
    Poco::UInt16 port = 0;
};

// Runs a python3 websockets client script with the port as its argument;
// its output, or nullopt when python3 with websockets is missing.
std::optional<std::string> python(const std::string& script, Poco::UInt16 port, Poco::UInt16 secondPort = 0)
{
    nx::testing::Child_process check({"/usr/bin/python3", "-c", "import websockets"});
    if (!check.started() || !check.wait_for_exit() || !check.exited_with(0)) {
        return std::nullopt;
    }
    nx::testing::Child_process child(
        {"/usr/bin/python3", "-c", script, std::to_string(port), std::to_string(secondPort)});
    EXPECT_TRUE(child.wait_for_exit());
    return child.output() + child.errors();
}

const char* const pythonPrelude = R"(
import asyncio, sys, websockets
URI = "ws://[::1]:%s/" % sys.argv[1]
)";

class WebsocketTest : public CommTest {
protected:
    const WeXa_Ifc_ClientData_t answer{InternalClient, 21};
    Host host{&sfwhost_answer_client_data, &answer};
    Recorder recorder;
};

TEST_F(WebsocketTest, python_echo_ping_and_fragments)
{
    WebsocketService<Wexa::Net::WebSocketGenericRequestHandler> service(recorder);
    const auto output = python(std::string(pythonPrelude) + R"(
async def main():
    async with websockets.connect(URI) as ws:
        await ws.send("hello")
        print(await ws.recv())
        pong = await ws.ping(b"abc")
        await asyncio.wait_for(pong, 10)
        print("pong")
        await ws.send(["a", "b", "c"])
        print(await ws.recv(), await ws.recv(), await ws.recv())
asyncio.run(main())
)",
                               service.port);
    if (!output) {
        NX_SKIP_MISSING("/usr/bin/python3 with the websockets package");
    }
    EXPECT_EQ(*output, "hello\npong\na b c\n");
    // websockets ends a fragmented message with an empty final continuation.
    EXPECT_EQ(recorder.get(recorder.flags), (std::vector<int>{0x81, 0x01, 0x00, 0x00, 0x80}));
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.reasons).size() == 1; }));
    EXPECT_EQ(recorder.get(recorder.reasons), std::vector<std::string>{"normal shutdown"});
    EXPECT_EQ(log.count("hello"), 0u) << "payloads are not logged";
}

// A service that supplies only its HTTP handler: upgrades get the generic one.
class HttpOnlyFactory : public Wexa::Net::RequestHandlerFactoryBase {
public:
    Poco::Net::HTTPRequestHandler* createHttpRequestHandler() override { return new TestHandler; }
};

TEST_F(WebsocketTest, the_base_factory_upgrades_with_the_generic_handler_and_a_failed_handshake_gets_400)
{
    WebsocketService<Wexa::Net::WebSocketGenericRequestHandler, HttpOnlyFactory> service(recorder);
    {
        Poco::Net::HTTPClientSession session(Poco::Net::SocketAddress("::1", service.port));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        Poco::Net::WebSocket client(session, request, response);
        const std::string text = "{\"via\":\"base\"}";
        client.sendFrame(text.data(), static_cast<int>(text.size()));
        ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.objects).size() == 1; }));
        EXPECT_EQ(recorder.get(recorder.objects), std::vector<std::string>{text});
        client.shutdown();
    }
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.reasons).size() == 1; }));
    // No key: the handshake fails inside the handler, which answers and ends the connection.
    Poco::Net::StreamSocket raw(Poco::Net::SocketAddress("::1", service.port));
    const std::string noKey = "GET / HTTP/1.1\r\nHost: peer\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
    raw.sendBytes(noKey.data(), static_cast<int>(noKey.size()));
    raw.setReceiveTimeout(Poco::Timespan(20, 0));
    std::string got;
    char buffer[512];
    for (int n = 0; (n = raw.receiveBytes(buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << got;
    EXPECT_EQ(log.count("WebSocketGenericRequestHandler: exception "), 1u);
}

TEST_F(WebsocketTest, a_second_upgrade_of_the_same_user_gets_409)
{
    WebsocketService<Wexa::Net::WebSocketGenericRequestHandler> service(recorder);
    const auto output = python(std::string(pythonPrelude) + R"(
async def main():
    async with websockets.connect(URI) as first:
        try:
            async with websockets.connect(URI) as second:
                print("second accepted")
        except websockets.exceptions.InvalidStatusCode as e:
            print("refused", e.status_code)
        await first.send("still here")
        print(await first.recv())
asyncio.run(main())
)",
                               service.port);
    if (!output) {
        NX_SKIP_MISSING("/usr/bin/python3 with the websockets package");
    }
    EXPECT_EQ(*output, "refused 409\nstill here\n");
    EXPECT_GE(log.count("already has an open websocket connection. Connection refused."), 1u);
}

TEST_F(WebsocketTest, the_same_user_may_hold_one_websocket_per_server_port)
{
    WebsocketService<Wexa::Net::WebSocketGenericRequestHandler> service(recorder);
    Wexa::Net::HTTPServerFactory::Parameter param;
    param.localhostOnly = true;
    Wexa::Net::HTTPServerFactory second(
        param, new Wexa::Net::GenericRequestHandlerFactory<TestHandler, Wexa::Net::WebSocketGenericRequestHandler>);
    ASSERT_TRUE(second.startup());
    const auto output = python(std::string(pythonPrelude) + R"(
OTHER = "ws://[::1]:%s/" % sys.argv[2]
async def main():
    async with websockets.connect(URI) as first:
        async with websockets.connect(OTHER) as other:
            await other.send("other port")
            print(await other.recv())
asyncio.run(main())
)",
                               service.port, second.boundPort("::1"));
    if (!output) {
        NX_SKIP_MISSING("/usr/bin/python3 with the websockets package");
    }
    EXPECT_EQ(*output, "other port\n");
}

class WebsocketExternalTest : public CommTest {
protected:
    const WeXa_Ifc_ClientData_t answer{SystemExternalClient, 5};
    Host host{&sfwhost_answer_client_data, &answer};
    Recorder recorder;
};

TEST_F(WebsocketExternalTest, clients_of_the_unlimited_types_may_hold_several_websockets)
{
    WebsocketService<Wexa::Net::WebSocketGenericRequestHandler> service(recorder);
    const auto output = python(std::string(pythonPrelude) + R"(
async def main():
    async with websockets.connect(URI) as first, websockets.connect(URI) as second:
        await second.send("both open")
        print(await second.recv())
asyncio.run(main())
)",
                               service.port);
    if (!output) {
        NX_SKIP_MISSING("/usr/bin/python3 with the websockets package");
    }
    EXPECT_EQ(*output, "both open\n");
}

TEST_F(WebsocketTest, two_json_objects_in_one_frame_give_two_events)
{
    WebsocketService<Wexa::Net::WebSocketGenericRequestHandler> service(recorder);
    const auto output = python(std::string(pythonPrelude) + R"(
async def main():
    async with websockets.connect(URI) as ws:
        await ws.send('{"a":1}\r\n{"b":2}')
        await ws.recv()
        await ws.send('{"c":3}\x03{"d":4}\x03')
        await ws.recv()
        print("done")
asyncio.run(main())
)",
                               service.port);
    if (!output) {
        NX_SKIP_MISSING("/usr/bin/python3 with the websockets package");
    }
    EXPECT_EQ(*output, "done\n");
    EXPECT_EQ(recorder.get(recorder.objects),
              (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}", "{\"d\":4}"}));
}

TEST_F(WebsocketTest, a_client_that_does_not_read_gets_two_pings_and_is_closed)
{
    WebsocketService<ShortPingHandler> service(recorder);
    Poco::Net::HTTPClientSession session(Poco::Net::SocketAddress("::1", service.port));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    Poco::Net::WebSocket client(session, request, response);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.reasons).size() == 1; }));
    EXPECT_EQ(recorder.get(recorder.reasons), std::vector<std::string>{"PONG timeout"});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(recorder.get(recorder.closedAt) - start);
    EXPECT_GE(took.count(), 2900);
    EXPECT_LE(took.count(), 6000) << "about 3 s: two silent periods after two PINGs";
    // What the server sent, read only now: two PINGs, then the close.
    client.setReceiveTimeout(Poco::Timespan(10, 0));
    std::vector<int> seen;
    char buffer[256];
    for (;;) {
        int flags = 0;
        const int n = client.receiveFrame(buffer, sizeof buffer, flags);
        if (n == 0 && flags == 0) {
            break; // the end of the stream
        }
        seen.push_back(flags & 0x0F);
        if ((flags & 0x0F) == Poco::Net::WebSocket::FRAME_OP_CLOSE) {
            break;
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{9, 9, 8}));
}

// A raw socket upgraded to a websocket; `rest`: what came after the 101's head.
Poco::Net::StreamSocket rawUpgrade(Poco::UInt16 port, std::string& rest)
{
    Poco::Net::StreamSocket raw(Poco::Net::SocketAddress("::1", port));
    const std::string handshake = "GET / HTTP/1.1\r\nHost: [::1]\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    raw.sendBytes(handshake.data(), static_cast<int>(handshake.size()));
    raw.setReceiveTimeout(Poco::Timespan(20, 0));
    std::string received;
    char buffer[1024];
    while (received.find("\r\n\r\n") == std::string::npos) {
        const int n = raw.receiveBytes(buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(received.rfind("HTTP/1.1 101", 0), 0u) << received;
    const std::size_t end = received.find("\r\n\r\n");
    rest = end == std::string::npos ? std::string() : received.substr(end + 4);
    return raw;
}

// Appends what the peer sends until it closes (or is silent for the
// socket's receive time-out: what came is then checked like an end).
void readToEnd(Poco::Net::StreamSocket& raw, std::string& rest)
{
    char buffer[1024];
    for (;;) {
        int n = 0;
        try {
            n = raw.receiveBytes(buffer, sizeof buffer);
        } catch (const Poco::Net::ConnectionResetException&) {
            n = 0;
        } catch (const Poco::TimeoutException&) {
            ADD_FAILURE() << "the peer neither closed nor sent anything for the receive time-out";
            n = 0;
        }
        if (n <= 0) {
            return;
        }
        rest.append(buffer, static_cast<std::size_t>(n));
    }
}

TEST_F(WebsocketTest, an_unmasked_client_frame_closes_the_connection_with_1002)
{
    WebsocketService<Wexa::Net::WebSocketGenericRequestHandler> service(recorder);
    std::string rest;
    Poco::Net::StreamSocket raw = rawUpgrade(service.port, rest);
    const std::string unmasked = "\x81\x02hi";
    raw.sendBytes(unmasked.data(), static_cast<int>(unmasked.size()));
    readToEnd(raw, rest);
    EXPECT_EQ(rest, std::string("\x88\x02\x03\xea", 4)) << "a close frame with 1002, then the end";
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.reasons).size() == 1; }));
    EXPECT_TRUE(recorder.get(recorder.frames).empty());
    EXPECT_EQ(service.manager->connectionCount(), 0u);
}

// A client frame of a short payload, masked with a fixed key.
std::string clientFrame(unsigned char first, const std::string& payload);

// Peers that open websocket after websocket and break each the same way,
// far more often than a period holds: each is closed with its status, and
// one warning of the manager tells of them all.
TEST_F(WebsocketTest, websockets_closed_for_their_peers_faults_are_said_once_a_period)
{
    const struct Row {
        const char* what;
        std::string frame;
        std::string close;
        const char* line;
    } rows[] = {
        {"an unmasked frame", "\x81\x02hi", std::string("\x88\x02\x03\xea", 4), "Websocket protocol error from "},
        {"text that is no UTF-8", clientFrame(0x81, "\xff\xfe\xfd"), std::string("\x88\x02\x03\xef", 4),
         "is not UTF-8. Removing connection."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WebsocketService<Wexa::Net::WebSocketGenericRequestHandler> service(recorder);
        log.channel().clear();
        constexpr int peers = 20;
        for (int i = 0; i < peers; ++i) {
            std::string rest;
            Poco::Net::StreamSocket raw = rawUpgrade(service.port, rest);
            raw.sendBytes(row.frame.data(), static_cast<int>(row.frame.size()));
            readToEnd(raw, rest);
            EXPECT_NE(rest.find(row.close), std::string::npos) << i;
        }
        ASSERT_TRUE(nx::testing::eventually([&] { return log.count(row.line) == peers; }));
        std::size_t severe = 0;
        for (const auto& line : log.channel().lines()) {
            severe += line.priority <= Poco::Message::PRIO_WARNING ? 1 : 0;
        }
        EXPECT_EQ(severe, 1u);
    }
}

std::string clientFrame(unsigned char first, const std::string& payload)
{
    const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
    std::string frame{static_cast<char>(first), static_cast<char>(0x80 | payload.size())};
    frame.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    }
    return frame;
}

TEST_F(WebsocketTest, a_text_message_that_is_not_utf8_closes_with_1007_and_valid_text_is_delivered)
{
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        bool closes;
    };
    const std::vector<Case> cases = {
        {"two-byte character", {clientFrame(0x81, "h\xc3\xa9")}, false},
        {"a character split over two fragments", {clientFrame(0x01, "\xe2\x82"), clientFrame(0x80, "\xac")}, false},
        {"binary bytes are not text", {clientFrame(0x82, "\xff\xfe")}, false},
        {"ff fe fd", {clientFrame(0x81, "\xff\xfe\xfd")}, true},
        {"an overlong slash", {clientFrame(0x81, "\xc0\xaf")}, true},
        {"a surrogate", {clientFrame(0x81, "\xed\xa0\x80")}, true},
        {"above U+10FFFF", {clientFrame(0x81, "\xf4\x90\x80\x80")}, true},
        {"a message that ends inside a character", {clientFrame(0x01, "ok"), clientFrame(0x80, "\xe2\x82")}, true},
    };
    WebsocketService<Wexa::Net::WebSocketGenericRequestHandler> service(recorder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string rest;
        Poco::Net::StreamSocket raw = rawUpgrade(service.port, rest);
        ASSERT_TRUE(nx::testing::eventually([&] { return service.manager->connectionCount() == 1; }));
        const std::size_t framesBefore = recorder.get(recorder.frames).size();
        for (const std::string& frame : c.frames) {
            raw.sendBytes(frame.data(), static_cast<int>(frame.size()));
        }
        if (c.closes) {
            readToEnd(raw, rest);
            EXPECT_NE(rest.find(std::string("\x88\x02\x03\xef", 4)), std::string::npos) << "a close frame with 1007";
        } else {
            EXPECT_TRUE(nx::testing::eventually(
                [&] { return recorder.get(recorder.frames).size() == framesBefore + c.frames.size(); }));
            EXPECT_EQ(service.manager->connectionCount(), 1u);
            raw.close();
        }
        ASSERT_TRUE(nx::testing::eventually([&] { return service.manager->connectionCount() == 0; }));
    }
}

std::unique_ptr<Poco::Net::WebSocket> connectClient(Poco::UInt16 port)
{
    Poco::Net::HTTPClientSession session(Poco::Net::SocketAddress("::1", port));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    auto client = std::make_unique<Poco::Net::WebSocket>(session, request, response);
    client->setReceiveTimeout(Poco::Timespan(20, 0));
    return client;
}

std::string roundTrip(Poco::Net::WebSocket& client, const std::string& text)
{
    client.sendFrame(text.data(), static_cast<int>(text.size()));
    char buffer[256];
    for (;;) {
        int flags = 0;
        const int n = client.receiveFrame(buffer, sizeof buffer, flags);
        const int opcode = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
        // The server's keep-alive PINGs may come first: answered as a browser would.
        if (opcode == Poco::Net::WebSocket::FRAME_OP_PING) {
            client.sendFrame(buffer, n, int(Poco::Net::WebSocket::FRAME_FLAG_FIN) | int(Poco::Net::WebSocket::FRAME_OP_PONG));
            continue;
        }
        if (opcode == Poco::Net::WebSocket::FRAME_OP_PONG) {
            continue;
        }
        return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
}

// Registers one client and hands back the service's proxy of it.
Wexa::Net::WebSocketProxy keptProxy(Recorder& recorder, Poco::Net::WebSocket& client)
{
    client.sendFrame("keep", 4);
    EXPECT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.kept).size() == 1; }));
    return recorder.get(recorder.kept).front();
}

// The first upgrades that reach a fresh request handler factory come on
// several connections at once: each finds the process's websocket manager
// and is served by it.
TEST_F(WebsocketExternalTest, first_upgrades_of_several_connections_at_once_are_all_served)
{
    for (int round = 0; round < nx::testing::rounds(5, 50); ++round) {
        WebsocketService<Wexa::Net::WebSocketGenericRequestHandler> service(recorder);
        const std::string problem = nx::testing::at_once(4, [&](int, std::string&) {
            auto client = connectClient(service.port);
            return roundTrip(*client, "served");
        });
        EXPECT_EQ(problem, "") << "round " << round;
        EXPECT_TRUE(nx::testing::eventually([&] { return service.manager->connectionCount() == 0; }));
    }
}

TEST_F(WebsocketTest, registration_rules)
{
    WebsocketService<ShortPingHandler> service(recorder);
    Poco::SharedPtr<Poco::Net::WebSocket> empty;
    EXPECT_THROW(service.manager->addConnection(empty, 0), Poco::NullPointerException);

    auto client = connectClient(service.port);
    Wexa::Net::WebSocketProxy proxy = keptProxy(recorder, *client);
    Poco::SharedPtr<Poco::Net::WebSocket> again = proxy.webSocket;
    EXPECT_THROW(service.manager->addConnection(again, 0), Poco::Net::ConnectionRefusedException);
    EXPECT_EQ(log.count("Error: Double registration of web socket source detected with address: "), 1u);
    Wexa::Net::WebSocketProxy copy = proxy;
    EXPECT_TRUE(copy == proxy);
    EXPECT_TRUE(copy == *proxy.webSocket);
    EXPECT_EQ(copy.peerAddress(), client->address());

    // Both directions: a client websocket of this process, ping time-out 49 ms.
    Poco::Net::HTTPClientSession session(Poco::Net::SocketAddress("::1", service.port));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    Poco::SharedPtr<Poco::Net::WebSocket> outgoing = new Poco::Net::WebSocket(session, request, response);
    service.manager->addConnection(outgoing, 49);
    EXPECT_EQ(log.count("Warning: Websocket Ping timeout of 49 ms is smaller 50 ms, value changed to 50 ms"), 1u);

    // The proxy's connection goes: its client reads the close (after any
    // PINGs). The outgoing websocket pair is registered and may end on its
    // own meanwhile, so the count says nothing here.
    EXPECT_TRUE(service.manager->shutdownConnection(proxy));
    client->setReceiveTimeout(Poco::Timespan(10, 0));
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        char buffer[256];
        int flags = 0;
        try {
            const int n = client->receiveFrame(buffer, sizeof buffer, flags);
            closed = n == 0 || (flags & 0x0F) == Poco::Net::WebSocket::FRAME_OP_CLOSE;
        } catch (const Poco::TimeoutException&) {
            break;
        } catch (const Poco::Exception&) {
            closed = true; // reset by the server's close
        }
    }
    ASSERT_TRUE(closed);
    EXPECT_FALSE(service.manager->shutdownConnection(proxy));
    proxy.write("to a removed connection"); // dropped, no failure
}

// A proxy of a socket that can no longer name its ends keeps the wildcard
// addresses; one without a websocket refuses a write and a comparison.
TEST_F(WebsocketTest, proxies_without_a_usable_socket)
{
    WebsocketService<ShortPingHandler> service(recorder);
    auto client = connectClient(service.port);
    Poco::SharedPtr<Poco::Net::WebSocket> closed = new Poco::Net::WebSocket(*client);
    closed->close();
    const Wexa::Net::WebSocketProxy proxy(closed, nullptr);
    EXPECT_EQ(proxy.address(), Poco::Net::SocketAddress());
    EXPECT_EQ(proxy.peerAddress(), Poco::Net::SocketAddress());
    EXPECT_EQ(log.count("Debug: WebSocketProxy failed to initialize members due to "), 1u);

    const Wexa::Net::WebSocketProxy empty(Poco::SharedPtr<Poco::Net::WebSocket>(), nullptr);
    EXPECT_THROW(empty.write("x"), Poco::NullPointerException);
    EXPECT_THROW((void)(empty == *closed), Poco::NullPointerException);
}

TEST_F(WebsocketTest, a_peer_whose_send_queue_reaches_a_bound_is_closed_with_1008_and_others_go_on)
{
    struct Case {
        const char* name;
        std::size_t maxQueuedBytes;
        std::size_t maxQueuedFrames;
        bool pingFlood; // else 64 KiB text frames to a peer that does not read
    };
    // Empty PINGs it never reads the PONGs of: 2-byte frames. The kernel
    // takes the PONGs the reactor writes until the connection's TCP buffers
    // are full (megabytes on loopback), so the flood's bounds lie below what
    // the reactor queues before it writes any (its share of a round, 1,024
    // frames): the bound is met with nothing sent yet and the close frame
    // finds room. All the PONGs without their overhead (40,000 bytes) stay
    // below the byte bound.
    constexpr int floodPings = 20000;
    const Case cases[] = {
        {"64 KiB frames: the byte bound", 1024 * 1024, 65536, false},
        {"PONGs of a PING flood: the frame bound", 8 * 1024 * 1024, 1000, true},
        {"PONGs of a PING flood: each frame's overhead in the byte bound", 48 * 1024, 65536, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder seen;
        WebsocketConnectionManager::Limits limits;
        limits.maxQueuedBytes = c.maxQueuedBytes;
        limits.maxQueuedFrames = c.maxQueuedFrames;
        WebsocketService<LongPingHandler> service(seen, limits);
        auto other = connectClient(service.port);
        ASSERT_TRUE(nx::testing::eventually([&] { return service.manager->connectionCount() == 1; }));
        const std::size_t fullBefore = log.count("is full; the connection is closed.");
        std::string tail;
        if (c.pingFlood) {
            Poco::Net::StreamSocket raw = rawUpgrade(service.port, tail);
            std::string pings;
            for (int i = 0; i < floodPings; ++i) {
                pings += clientFrame(0x89, "");
            }
            raw.sendBytes(pings.data(), static_cast<int>(pings.size()));
            readToEnd(raw, tail); // only now: what was sent before the close, then the close
            EXPECT_GE(tail.size(), 4u);
            EXPECT_EQ(tail.substr(tail.size() - std::min<std::size_t>(4, tail.size())), std::string("\x88\x02\x03\xf0", 4))
                << "a close frame with 1008 last";
        } else {
            auto stalled = connectClient(service.port);
            Wexa::Net::WebSocketProxy proxy = keptProxy(seen, *stalled);
            const std::string chunk(64 * 1024, 'x');
            for (int i = 0; i < 1000 && service.manager->connectionCount() == 2; ++i) {
                proxy.write(chunk);
            }
        }
        ASSERT_TRUE(nx::testing::eventually([&] { return seen.get(seen.reasons).size() == 1; }));
        EXPECT_GE(log.count("is full; the connection is closed."), fullBefore + 1);
        EXPECT_EQ(roundTrip(*other, "still served"), "still served");
    }
}

// A flood whose PONGs outlast what the kernel takes: the reactor goes on
// reading the flooder while its PONGs wait to be written, so its queue meets
// the bound however many rounds that takes (no room is left then for a close
// frame: the connection just ends).
TEST_F(WebsocketTest, a_ping_flood_that_fills_the_tcp_buffers_still_meets_its_queue_bound)
{
    WebsocketConnectionManager::Limits limits;
    // Many rounds' shares of the flood; no send time-out closes it first.
    limits.maxQueuedFrames = 8192;
    limits.sendTimeoutMs = 3600 * 1000;
    WebsocketService<LongPingHandler> service(recorder, limits);
    std::string tail;
    Poco::Net::StreamSocket raw = rawUpgrade(service.port, tail);
    const std::string keep = clientFrame(0x81, "keep");
    raw.sendBytes(keep.data(), static_cast<int>(keep.size()));
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.kept).size() == 1; }));
    // Small TCP buffers at both ends: a short flood fills them.
    recorder.get(recorder.kept).front().webSocket->impl()->setSendBufferSize(4096);
    raw.setReceiveBufferSize(4096);

    const int fd = raw.impl()->sockfd();
    std::atomic<bool> ended{false};
    std::jthread flooder([&] {
        std::string pings;
        for (int i = 0; i < 1024; ++i) {
            pings += clientFrame(0x89, "");
        }
        // Until the server closes; its PONGs are never read.
        for (;;) {
            for (std::size_t offset = 0; offset < pings.size();) {
                const ssize_t n = ::send(fd, pings.data() + offset, pings.size() - offset, MSG_NOSIGNAL);
                if (n <= 0) {
                    ended = true;
                    return;
                }
                offset += static_cast<std::size_t>(n);
            }
        }
    });
    // Goes before the flooder is joined: a failed assertion leaves no send blocked.
    struct Shut {
        int fd;
        ~Shut() { ::shutdown(fd, SHUT_RDWR); }
    } shut{fd};

    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.reasons).size() == 1; }));
    EXPECT_EQ(log.count("is full; the connection is closed."), 1u);
    EXPECT_TRUE(nx::testing::eventually([&] { return ended.load(); }));
}

TEST_F(WebsocketTest, destroying_the_manager_closes_every_websocket_once)
{
    WebsocketService<LongPingHandler> service(recorder);
    auto first = connectClient(service.port);
    auto second = connectClient(service.port);
    ASSERT_TRUE(nx::testing::eventually([&] { return service.manager->connectionCount() == 2; }));
    service.factory.reset();
    ApplicationServices::unregisterService<WebsocketConnectionManager>();
    service.manager = nullptr; // the last reference: the manager goes with its subscribers still on
    EXPECT_EQ(recorder.get(recorder.reasons), (std::vector<std::string>{"normal shutdown", "normal shutdown"}));
    for (auto* client : {first.get(), second.get()}) {
        char buffer[16];
        int flags = 0;
        client->receiveFrame(buffer, sizeof buffer, flags);
        EXPECT_EQ(flags & 0x0F, Poco::Net::WebSocket::FRAME_OP_CLOSE);
    }
}

// Removals from several threads at once meet the frames another thread keeps
// writing to the same websockets and a peer that closes by itself: every
// websocket is removed once, SocketClosed raised once for each, and writes
// through the proxies of removed ones are dropped.
TEST_F(WebsocketTest, removals_on_several_threads_meet_writes_and_a_peers_own_close)
{
    WebsocketService<LongPingHandler> service(recorder);
    constexpr std::size_t count = 4;
    std::vector<std::unique_ptr<Poco::Net::WebSocket>> clients;
    std::vector<Wexa::Net::WebSocketProxy> proxies;
    for (std::size_t i = 0; i < count; ++i) {
        clients.push_back(connectClient(service.port));
        clients.back()->sendFrame("keep", 4);
        ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.kept).size() == i + 1; }));
        proxies.push_back(recorder.get(recorder.kept).back());
    }
    struct Threads {
        std::atomic<bool> stop{false};
        std::vector<std::thread> all;
        ~Threads()
        {
            stop = true;
            for (auto& thread : all) {
                thread.join();
            }
        }
    } threads;
    threads.all.emplace_back([&] {
        while (!threads.stop.load()) {
            for (auto& proxy : proxies) {
                proxy.write("busy");
            }
        }
    });
    std::latch start(3);
    for (int t = 0; t < 2; ++t) {
        threads.all.emplace_back([&] {
            start.arrive_and_wait();
            // Asked again and again until gone: the reactor removes while
            // the requests keep coming.
            bool any = true;
            while (any && !threads.stop.load()) {
                any = false;
                for (std::size_t i = 1; i < count; ++i) {
                    any = service.manager->shutdownConnection(proxies[i]) || any;
                }
            }
        });
    }
    start.arrive_and_wait();
    clients[0]->shutdown();  // the first peer closes by itself meanwhile
    ASSERT_TRUE(nx::testing::eventually([&] { return service.manager->connectionCount() == 0; }));
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.reasons).size() >= count; }));
    threads.stop = true;
    for (auto& proxy : proxies) {
        proxy.write("after");
        EXPECT_FALSE(service.manager->shutdownConnection(proxy));
    }
    EXPECT_EQ(recorder.get(recorder.reasons).size(), count) << "one SocketClosed per websocket";
    EXPECT_EQ(service.manager->connectionCount(), 0u);
}

// A peer sends a frame and its close at once while the worker is held in a
// subscriber: the subscribers hear of the frame first and of the close
// after it, never of a frame of a websocket they were told has closed.
TEST_F(WebsocketTest, socket_closed_comes_behind_the_last_frame_of_its_websocket)
{
    struct Order {
        nx::testing::Gate gate;
        std::mutex mutex;
        std::vector<std::string> events;
        void onData(const void*, const WebsocketDataEventPayload& payload)
        {
            if (payload.data == "last") {
                gate.pass();
            }
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back("frame " + payload.data);
        }
        void onClosed(const void*, const WebsocketEventPayload&)
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back("closed");
        }
        std::vector<std::string> get()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return events;
        }
    } order;
    WebsocketService<Wexa::Net::WebSocketGenericRequestHandler> service(recorder);
    service.manager->DataAvailable += Poco::delegate(&order, &Order::onData);
    service.manager->SocketClosed += Poco::delegate(&order, &Order::onClosed);
    std::string rest;
    Poco::Net::StreamSocket raw = rawUpgrade(service.port, rest);
    ASSERT_TRUE(nx::testing::eventually([&] { return service.manager->connectionCount() == 1; }));
    const std::string both = clientFrame(0x81, "last") + clientFrame(0x88, std::string("\x03\xe8", 2));
    raw.sendBytes(both.data(), static_cast<int>(both.size()));
    const bool held = order.gate.wait_held();
    // The reactor has taken the close: it answered and ended the connection.
    readToEnd(raw, rest);
    EXPECT_TRUE(nx::testing::eventually([&] { return service.manager->connectionCount() == 0; }));
    order.gate.open();
    ASSERT_TRUE(held);
    EXPECT_TRUE(nx::testing::eventually([&] { return order.get().size() == 2; }));
    EXPECT_EQ(order.get(), (std::vector<std::string>{"frame last", "closed"}));
    service.manager->DataAvailable -= Poco::delegate(&order, &Order::onData);
    service.manager->SocketClosed -= Poco::delegate(&order, &Order::onClosed);
}

// The last reference to the manager goes on a caller thread while a
// DataAvailable subscriber runs on the worker and is about to answer through
// its proxy: the destruction waits for the subscriber, whose late answer is
// dropped, and the websocket is closed once.
TEST_F(WebsocketTest, destroying_the_manager_waits_for_a_subscriber_that_answers_meanwhile)
{
    struct Holder {
        nx::testing::Gate gate;
        std::atomic<int> answered{0};
        void onData(const void*, const WebsocketDataEventPayload& payload)
        {
            if (payload.data != "hold") {
                return;
            }
            gate.pass();
            Wexa::Net::WebSocketProxy proxy = payload.webSocketProxy;
            proxy.write("late");
            ++answered;
        }
    } holder;
    WebsocketService<LongPingHandler> service(recorder);
    service.manager->DataAvailable += Poco::delegate(&holder, &Holder::onData);
    auto client = connectClient(service.port);
    client->sendFrame("hold", 4);
    const bool held = holder.gate.wait_held();
    service.factory.reset();
    ApplicationServices::unregisterService<WebsocketConnectionManager>();
    Poco::SharedPtr<WebsocketConnectionManager> last = service.manager;
    service.manager = nullptr;
    auto destroying = std::async(std::launch::async, [&] { last = nullptr; });
    const bool returned_early = destroying.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    holder.gate.open();
    ASSERT_EQ(destroying.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_TRUE(held);
    EXPECT_FALSE(returned_early) << "the manager went while its subscriber still ran";
    EXPECT_EQ(holder.answered.load(), 1);
    EXPECT_EQ(recorder.get(recorder.reasons), std::vector<std::string>{"normal shutdown"});
}

TEST_F(WebsocketTest, a_slow_subscriber_holds_the_reading_back_at_either_bound_and_nothing_is_lost)
{
    struct Case {
        const char* name;
        std::size_t payload;
        int frames;
        std::size_t maxPendingDataBytes;
        std::size_t maxPendingDataFrames;
    };
    const Case cases[] = {
        {"256 KiB frames: the byte bound", 256 * 1024, 40, 2 * 1024 * 1024, 65536},
        {"empty frames: the frame bound", 0, 20000, 16 * 1024 * 1024, 1000},
        {"empty frames: each frame's overhead in the byte bound", 0, 20000, 64 * 1024, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder seen;
        WebsocketConnectionManager::Limits limits;
        limits.maxPendingDataBytes = c.maxPendingDataBytes;
        limits.maxPendingDataFrames = c.maxPendingDataFrames;
        WebsocketService<LongPingHandler> service(seen, limits);
        std::mutex gate;
        std::unique_lock<std::mutex> closed(gate, std::defer_lock);
        struct Slow {
            std::mutex& gate;
            std::atomic<int> seen{0};
            void onData(const void*, const WebsocketDataEventPayload&)
            {
                std::lock_guard<std::mutex> wait(gate);
                ++seen;
            }
        } slow{gate};
        service.manager->DataAvailable += Poco::delegate(&slow, &Slow::onData);
        closed.lock(); // after subscribing: the subscription takes the event's lock
        auto client = connectClient(service.port);
        // Binary frames as a peer writes them, all at once (not echoed).
        std::string bytes;
        for (int i = 0; i < c.frames; ++i) {
            if (c.payload == 0) {
                bytes += clientFrame(0x82, "");
            } else {
                // A 64-bit length and a zero mask key: the payload as it stands.
                bytes += std::string("\x82\xff", 2);
                for (int shift = 56; shift >= 0; shift -= 8) {
                    bytes.push_back(static_cast<char>((uint64_t(c.payload) >> shift) & 0xff));
                }
                bytes += std::string(4, '\0') + std::string(c.payload, 'd');
            }
        }
        const int fd = client->impl()->sockfd();
        std::thread sender([&] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) {
                    return;
                }
                done += static_cast<std::size_t>(n);
            }
        });
        // The worker is held at the first frame; the reactor hands on up to a bound and waits.
        const bool atBound = nx::testing::eventually([&] {
            return service.manager->pendingDataBytes() >= c.maxPendingDataBytes ||
                   service.manager->pendingDataFrames() >= c.maxPendingDataFrames;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::size_t heldBytes = service.manager->pendingDataBytes();
        const std::size_t heldFrames = service.manager->pendingDataFrames();
        closed.unlock();
        sender.join();
        EXPECT_TRUE(atBound) << heldBytes << " bytes, " << heldFrames << " frames";
        EXPECT_LE(heldBytes, c.maxPendingDataBytes + c.payload + WebsocketConnectionManager::frameOverheadBytes);
        EXPECT_LE(heldFrames, c.maxPendingDataFrames);
        EXPECT_TRUE(nx::testing::eventually([&] { return slow.seen == c.frames; })) << slow.seen << " seen";
        EXPECT_EQ(service.manager->connectionCount(), 1u);
        service.manager->DataAvailable -= Poco::delegate(&slow, &Slow::onData);
    }
}

TEST_F(WebsocketTest, a_held_websocket_is_read_no_further_while_the_others_are_served)
{
    WebsocketService<LongPingHandler> service(recorder);
    auto held = connectClient(service.port);
    Wexa::Net::WebSocketProxy proxy = keptProxy(recorder, *held);
    auto other = connectClient(service.port);
    proxy.holdReading(true);
    const std::string text = "while held";
    held->sendFrame(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(roundTrip(*other, "served"), "served");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto frames = recorder.get(recorder.frames);
    EXPECT_EQ(std::count(frames.begin(), frames.end(), text), 0);
    proxy.holdReading(false);
    char buffer[64];
    int flags = 0;
    held->setReceiveTimeout(Poco::Timespan(10, 0));
    const int n = held->receiveFrame(buffer, sizeof buffer, flags);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(n, 0))), text) << "echoed once released";
}

// A websocket held longer than its ping time-out while its peer is silent:
// that silence says nothing about the peer, so the release gets no PING at
// once; the next comes only after a whole ping time-out of silence.
TEST_F(WebsocketTest, a_released_websocket_gets_no_ping_for_the_silence_while_it_was_held)
{
    WebsocketService<ShortPingHandler> service(recorder);
    auto held = connectClient(service.port);
    Wexa::Net::WebSocketProxy proxy = keptProxy(recorder, *held);
    proxy.holdReading(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300)); // past the ping time-out of 1000 ms
    const auto released = std::chrono::steady_clock::now();
    proxy.holdReading(false);
    char buffer[64];
    int flags = 0;
    held->setReceiveTimeout(Poco::Timespan(0, 600 * 1000));
    EXPECT_THROW(held->receiveFrame(buffer, sizeof buffer, flags), Poco::TimeoutException) << "a PING at the release";
    held->setReceiveTimeout(Poco::Timespan(20, 0));
    held->receiveFrame(buffer, sizeof buffer, flags);
    EXPECT_EQ(flags & 0x0F, Poco::Net::WebSocket::FRAME_OP_PING);
    EXPECT_GE(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(1000));
}

TEST_F(WebsocketTest, output_that_makes_no_progress_for_the_send_time_out_closes_the_peer)
{
    WebsocketConnectionManager::Limits limits;
    limits.sendTimeoutMs = 500;
    limits.maxQueuedBytes = 256 * 1024 * 1024;
    WebsocketService<LongPingHandler> service(recorder, limits);
    auto stalled = connectClient(service.port);
    Wexa::Net::WebSocketProxy proxy = keptProxy(recorder, *stalled);
    const std::string chunk(1024 * 1024, 'x');
    for (int i = 0; i < 64; ++i) {
        proxy.write(chunk);
    }
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.reasons).size() == 1; }));
    EXPECT_EQ(log.count("takes no data; the connection is closed."), 1u);
}

TEST_F(WebsocketTest, one_stalled_peer_leaves_the_round_trip_of_fifty_others_within_twice)
{
    // The fifty stand for as many clients; the host and the kernel here name
    // every one the same user, whose shares of connections and websockets
    // are smaller.
    Wexa::Net::ClientConnectionManager::ConnectionLimits connections;
    connections.maxConnectionCountPerLocalUser = 64;
    ASSERT_TRUE(ApplicationServices::registerService(
        Poco::SharedPtr<Wexa::Net::ClientConnectionManager>(new Wexa::Net::ClientConnectionManager(connections))));
    WebsocketConnectionManager::Limits limits;
    limits.maxWebsocketsPerPeer = 64;
    WebsocketService<LongPingHandler> service(recorder, limits);
    std::vector<std::unique_ptr<Poco::Net::WebSocket>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(connectClient(service.port));
    }
    const auto round = [&] {
        std::vector<long> times;
        for (int r = 0; r < 7; ++r) {
            const auto start = std::chrono::steady_clock::now();
            for (auto& client : clients) {
                EXPECT_EQ(roundTrip(*client, "ping"), "ping");
            }
            times.push_back(static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const long before = round();
    auto stalled = connectClient(service.port);
    Wexa::Net::WebSocketProxy proxy = keptProxy(recorder, *stalled);
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 100; ++i) {
        proxy.write(chunk); // 6.4 MB that the peer never reads
    }
    const long during = round();
    EXPECT_LE(during, 2 * before + 50000) << "median of 50 round trips: " << before << " us before, " << during
                                          << " us with a stalled peer";
    EXPECT_EQ(service.manager->connectionCount(), 51u);
}

TEST_F(WebsocketTest, tshark_sees_the_server_frames_unmasked_and_the_client_frames_masked)
{
    const std::string tshark = nx::testing::find_program("tshark");
    if (tshark.empty()) {
        NX_SKIP_MISSING("tshark is not installed");
    }
    auto space = nx::testing::Net_namespace::create();
    if (!space) {
        NX_SKIP_MISSING("no network namespace (needs CAP_SYS_ADMIN and ip)");
    }
    nx::testing::Temp_dir folder;
    const std::string capture = folder.file("ws.pcapng");
    std::thread scenario([&] {
        space->enter_this_thread();
        WebsocketService<Wexa::Net::WebSocketGenericRequestHandler> service(recorder);
        std::vector<std::string> command = space->exec_prefix();
        command.insert(command.end(), {tshark, "-i", "lo", "-f", "tcp port " + std::to_string(service.port), "-w", capture});
        nx::testing::Child_process::Options options;
        options.output_path = folder.file("tshark.log");
        options.stop_signal = SIGINT;
        nx::testing::Child_process sniffer(command, options);
        ASSERT_TRUE(nx::testing::eventually([&] {
            struct stat info {};
            return ::stat(capture.c_str(), &info) == 0 && info.st_size > 0 &&
                   nx::testing::read_file(folder.file("tshark.log")).find("Capturing") != std::string::npos;
        }));
        std::vector<std::string> client = space->exec_prefix();
        client.insert(client.end(), {"/usr/bin/python3", "-c", std::string(pythonPrelude) + R"(
async def main():
    async with websockets.connect(URI) as ws:
        await ws.send("through the wire")
        print(await ws.recv())
asyncio.run(main())
)", std::to_string(service.port)});
        nx::testing::Child_process python(client);
        ASSERT_TRUE(python.wait_for_exit());
        EXPECT_EQ(python.output(), "through the wire\n") << python.errors();
        // The close handshake is on the wire too before the capture stops.
        ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.reasons).size() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // tshark writes what it saw in batches
        sniffer.kill(SIGINT);
        ASSERT_TRUE(sniffer.wait_for_exit());

        nx::testing::Child_process reader({tshark, "-r", capture, "-Y", "websocket", "-T", "fields", "-e",
                                           "tcp.srcport", "-e", "websocket.opcode", "-e", "websocket.mask"});
        ASSERT_TRUE(reader.wait_for_exit());
        std::istringstream lines(reader.output());
        std::string line;
        int serverFrames = 0;
        int clientFrames = 0;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string port;
            std::string opcode;
            std::string mask;
            fields >> port >> opcode >> mask;
            if (port == std::to_string(service.port)) {
                ++serverFrames;
                EXPECT_TRUE(mask == "0" || mask == "False") << line;
            } else {
                ++clientFrames;
                EXPECT_TRUE(mask == "1" || mask == "True") << line;
            }
        }
        EXPECT_GE(serverFrames, 2) << reader.output(); // the echo and the close
        EXPECT_GE(clientFrames, 2) << reader.output();
    });
    scenario.join();
}

// A server websocket's bytes over its own descriptor, as a TLS session's
// would go: the reactor writes the close frame of a removal through it, and
// the first such write holds the reactor there, after that websocket's
// record is gone and before the reactor looks at the others again.
class CloseHoldingTransport : public Wexa::Net::IStreamTransport {
public:
    CloseHoldingTransport(int fd, nx::testing::Gate& gate, std::atomic<int>& closes)
        : m_fd(fd), m_gate(gate), m_closes(closes)
    {
        registerTransport(m_fd, this);
    }
    // After the manager: it withdraws what it registered only once no
    // websocket of it can be looked up any more.
    ~CloseHoldingTransport() override { unregisterTransport(m_fd, this); }
    int readAvailable(void* buffer, std::size_t size) override
    {
        return static_cast<int>(::recv(m_fd, buffer, size, MSG_DONTWAIT));
    }
    int writeAvailable(const void* buffer, std::size_t size) override
    {
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        if (size > 0 && (bytes[0] & 0x0F) == Poco::Net::WebSocket::FRAME_OP_CLOSE && m_closes++ == 0) {
            m_gate.pass();
        }
        return ::send(m_fd, buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 ? -1 : static_cast<int>(size);
    }
    int flushAvailable() override { return 0; }
    bool hasBufferedInput() const override { return false; }
    bool hasBufferedOutput() const override { return false; }

private:
    const int m_fd;
    nx::testing::Gate& m_gate;
    std::atomic<int>& m_closes;
};

struct CloseHolding {
    nx::testing::Gate gate;
    std::atomic<int> closes{0};
    std::mutex mutex;
    std::vector<std::unique_ptr<CloseHoldingTransport>> transports;
};
CloseHolding* closeHolding = nullptr;

// Registers upgrades as LongPingHandler does, each over a CloseHoldingTransport.
class CloseHoldingHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit CloseHoldingHandler(const Poco::SharedPtr<WebsocketConnectionManager>& manager) : m_manager(manager) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        Poco::SharedPtr<Poco::Net::WebSocket> webSocket = new Poco::Net::WebSocket(request, response);
        CloseHolding& holding = *closeHolding;
        {
            std::lock_guard<std::mutex> lock(holding.mutex);
            holding.transports.push_back(std::make_unique<CloseHoldingTransport>(webSocket->impl()->sockfd(),
                                                                                 holding.gate, holding.closes));
        }
        m_manager->addConnection(webSocket, 60000);
    }

private:
    Poco::SharedPtr<WebsocketConnectionManager> m_manager;
};

// Between a caller's shutdown and the removal of the websocket's record
// stands the reactor: it is held inside the removal of one websocket while
// two callers shut another one down, which the second finds still there
// with its removal asked for. Only the first is told it did, and that
// websocket is closed once.
TEST_F(WebsocketTest, only_the_first_of_two_callers_is_told_it_shut_a_websocket_down)
{
    CloseHolding holding; // outlives the manager, which writes through its transports
    closeHolding = &holding;
    WebsocketService<CloseHoldingHandler> service(recorder);
    struct OpenOnExit {
        nx::testing::Gate& gate;
        ~OpenOnExit()
        {
            gate.open();
            closeHolding = nullptr;
        }
    } openOnExit{holding.gate}; // before the manager joins its reactor
    auto first = connectClient(service.port);
    auto second = connectClient(service.port);
    first->sendFrame("keep", 4);
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.kept).size() == 1; }));
    second->sendFrame("keep", 4);
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.kept).size() == 2; }));
    const std::vector<Wexa::Net::WebSocketProxy> proxies = recorder.get(recorder.kept);

    ASSERT_TRUE(service.manager->shutdownConnection(proxies[0]));
    ASSERT_TRUE(holding.gate.wait_held()) << "the reactor removes the first";
    EXPECT_TRUE(service.manager->shutdownConnection(proxies[1]));
    EXPECT_FALSE(service.manager->shutdownConnection(proxies[1])) << "a second caller was told it shut it down";
    holding.gate.open();
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.get(recorder.reasons).size() >= 2; }));
    EXPECT_EQ(service.manager->connectionCount(), 0u);
    EXPECT_EQ(recorder.get(recorder.reasons), (std::vector<std::string>{"normal shutdown", "normal shutdown"}));
    EXPECT_EQ(log.count("is being closed already."), 1u);
    EXPECT_EQ(log.count("Could not find websocket connection info"), 0u);
}

// What the upgrade handler answers goes through this to the server's own
// response; once the gate is given, only after the test opened it: that
// upgrade stops after its check, before its websocket is registered.
class HeldResponse : public Poco::Net::HTTPServerResponse {
public:
    HeldResponse(Poco::Net::HTTPServerResponse& real, nx::testing::Gate* gate) : m_real(real), m_gate(gate) {}
    void sendContinue() override { m_real.sendContinue(); }
    std::ostream& send() override
    {
        if (m_gate != nullptr) {
            m_gate->pass();
        }
        m_real.setStatusAndReason(getStatus(), getReason());
        for (const auto& field : *this) {
            m_real.set(field.first, field.second);
        }
        m_real.setContentLength64(getContentLength64());
        return m_real.send();
    }
    void sendFile(const std::string& path, const std::string& mediaType) override { m_real.sendFile(path, mediaType); }
    void sendBuffer(const void* buffer, std::size_t length) override { m_real.sendBuffer(buffer, length); }
    void redirect(const std::string& uri, HTTPStatus status) override { m_real.redirect(uri, status); }
    void requireAuthentication(const std::string& realm) override { m_real.requireAuthentication(realm); }
    bool sent() const override { return m_real.sent(); }

private:
    Poco::Net::HTTPServerResponse& m_real;
    nx::testing::Gate* m_gate;
};

// Two upgrades of one user: the first is held after its check, the second
// comes meanwhile.
struct UpgradeMeeting {
    nx::testing::Gate gate;
    std::atomic<int> upgrades{0};
    std::atomic<pid_t> second{0};
    std::atomic<bool> secondDone{false};
};
UpgradeMeeting* upgradeMeeting = nullptr;

class MeetingUpgradeHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit MeetingUpgradeHandler(const Poco::SharedPtr<WebsocketConnectionManager>& manager) : m_manager(manager) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        UpgradeMeeting& meeting = *upgradeMeeting;
        const int n = meeting.upgrades++;
        HeldResponse answer(response, n == 0 ? &meeting.gate : nullptr);
        if (n == 1) {
            meeting.second = sfw_util_test::current_tid();
        }
        Wexa::Net::WebSocketGenericRequestHandler::registerNewConnection(request, answer, m_manager.get());
        if (n == 1) {
            meeting.secondDone = true;
        }
    }

private:
    Poco::SharedPtr<WebsocketConnectionManager> m_manager;
};

// The status line of the server's answer to an upgrade already sent.
std::string statusLineOf(Poco::Net::StreamSocket& raw)
{
    raw.setReceiveTimeout(Poco::Timespan(20, 0));
    std::string received;
    char buffer[1024];
    try {
        while (received.find("\r\n") == std::string::npos) {
            const int n = raw.receiveBytes(buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (const Poco::Exception& e) {
        received += e.displayText();
    }
    return received.substr(0, received.find("\r\n"));
}

// The one-websocket rule checks and registers in one step: a second upgrade
// of the same user that comes while the first is past its check and not yet
// registered waits for it, and is then refused.
TEST_F(WebsocketTest, two_upgrades_of_one_user_meet_and_only_one_is_registered)
{
    UpgradeMeeting meeting;
    upgradeMeeting = &meeting;
    WebsocketService<MeetingUpgradeHandler> service(recorder);
    struct OpenOnExit {
        nx::testing::Gate& gate;
        ~OpenOnExit()
        {
            gate.open();
            upgradeMeeting = nullptr;
        }
    } openOnExit{meeting.gate};
    const std::string handshake = "GET / HTTP/1.1\r\nHost: [::1]\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    Poco::Net::StreamSocket first(Poco::Net::SocketAddress("::1", service.port));
    first.sendBytes(handshake.data(), static_cast<int>(handshake.size()));
    ASSERT_TRUE(meeting.gate.wait_held()) << "the first upgrade passed its check";
    Poco::Net::StreamSocket second(Poco::Net::SocketAddress("::1", service.port));
    second.sendBytes(handshake.data(), static_cast<int>(handshake.size()));
    EXPECT_TRUE(sfw_util_test::wait_blocked(meeting.second) || meeting.secondDone.load());
    EXPECT_FALSE(meeting.secondDone.load()) << "the second upgrade was decided while the first was not registered";
    meeting.gate.open();
    EXPECT_EQ(statusLineOf(first), "HTTP/1.1 101 Switching Protocols");
    EXPECT_EQ(statusLineOf(second), "HTTP/1.1 409 Dude, the highlander principle applies.. I warned you.");
    EXPECT_EQ(service.manager->connectionCount(), 1u);
}

// Upgrades through the generic registration with a 101 far larger than the
// socket buffers hold (a padded head, a small send buffer): a peer that
// reads nothing holds the handshake's write. The serving thread is
// published, and the connection's send time-out as the server set it. With
// a gate, the write gets a send time-out of one second and waits at the
// gate before it begins, and the handler tells when it has returned.
class StalledHandshakeHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit StalledHandshakeHandler(const Poco::SharedPtr<WebsocketConnectionManager>& manager) : m_manager(manager) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        Poco::Net::StreamSocket& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
        sendTimeout = socket.getSendTimeout();
        socket.setSendBufferSize(4096);
        response.set("X-Pad", std::string(4 << 20, 'p'));
        thread = sfw_util_test::current_tid();
        writer = ::pthread_self();
        nx::testing::Gate* const held = gate;
        if (held != nullptr) {
            socket.setSendTimeout(Poco::Timespan(1, 0));
            held->pass();
        }
        Wexa::Net::WebSocketGenericRequestHandler::registerNewConnection(request, response, m_manager.get());
        if (held != nullptr) {
            returned = true;
        }
    }
    static inline std::atomic<pid_t> thread{0};
    static inline std::atomic<pthread_t> writer{};
    static inline Poco::Timespan sendTimeout;
    static inline nx::testing::Gate* gate = nullptr;
    static inline std::atomic<bool> returned{false};

private:
    Poco::SharedPtr<WebsocketConnectionManager> m_manager;
};

// A peer that takes nothing of its 101 holds up no upgrade of another
// server, nor any other: the limited registration writes the handshake
// outside its lock. And the write that waits has a bound of its own, the
// connection's send time-out, which signals on the writing thread (without
// SA_RESTART, every 50 ms) do not start again.
TEST_F(WebsocketTest, a_peer_that_takes_nothing_of_its_101_holds_up_no_other_upgrade)
{
    WebsocketService<StalledHandshakeHandler> service(recorder);
    Wexa::Net::HTTPServerFactory::Parameter param;
    param.localhostOnly = true;
    Wexa::Net::HTTPServerFactory other(
        param, new Wexa::Net::GenericRequestHandlerFactory<TestHandler, Wexa::Net::WebSocketGenericRequestHandler>);
    ASSERT_TRUE(other.startup());
    StalledHandshakeHandler::thread = 0;
    const std::string handshake = "GET / HTTP/1.1\r\nHost: [::1]\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    Poco::Net::StreamSocket stalled(Poco::Net::SocketAddress::IPv6);
    stalled.setReceiveBufferSize(4096);
    stalled.connect(Poco::Net::SocketAddress("::1", service.port));
    stalled.sendBytes(handshake.data(), static_cast<int>(handshake.size()));
    // Its 101 has begun and the serving thread waits in the write.
    ASSERT_TRUE(nx::testing::eventually([&] {
        int queued = 0;
        return ::ioctl(stalled.impl()->sockfd(), FIONREAD, &queued) == 0 && queued > 0;
    }));
    ASSERT_TRUE(sfw_util_test::wait_blocked(StalledHandshakeHandler::thread));
    EXPECT_EQ(StalledHandshakeHandler::sendTimeout.totalSeconds(), 60);

    Poco::Net::StreamSocket next(Poco::Net::SocketAddress("::1", other.boundPort("::1")));
    next.sendBytes(handshake.data(), static_cast<int>(handshake.size()));
    const std::string status = statusLineOf(next);
    stalled.close(); // its write fails, and its thread goes on
    next.close();
    EXPECT_EQ(status, "HTTP/1.1 101 Switching Protocols") << "the upgrade of another server waited for the stalled one";
    // Both are gone again (the stalled one registered with its 101 cut
    // short): the next upgrade of the user on this port is not refused.
    ASSERT_TRUE(nx::testing::eventually([&] { return service.manager->connectionCount() == 0; }));

    nx::testing::Gate writing;
    struct Reset {
        ~Reset() { StalledHandshakeHandler::gate = nullptr; }
    } reset;
    StalledHandshakeHandler::gate = &writing;
    StalledHandshakeHandler::returned = false;
    Poco::Net::StreamSocket silent(Poco::Net::SocketAddress::IPv6);
    silent.setReceiveBufferSize(4096);
    silent.connect(Poco::Net::SocketAddress("::1", service.port));
    silent.sendBytes(handshake.data(), static_cast<int>(handshake.size()));
    ASSERT_TRUE(writing.wait_held());
    nx::testing::Signal_rain rain(StalledHandshakeHandler::writer.load(), std::chrono::milliseconds(50));
    writing.open();
    const bool ended =
        nx::testing::eventually([] { return StalledHandshakeHandler::returned.load(); }, std::chrono::seconds(10));
    const int signals = rain.sent();
    rain.stop();
    silent.close();
    EXPECT_TRUE(ended) << "the write of the stalled 101 outlasted " << signals << " signals";
    EXPECT_GE(signals, 2);
}

} // namespace
} // namespace sfw_comm_test
