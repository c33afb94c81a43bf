// Websockets of a secure server carried by the framework's websocket
// manager: its one reactor reads and writes them through the TLS session,
// never the bare descriptor, and sees plaintext the session already holds.

#include <mutex>
#include <string>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>

#include "SSLSocket.h"
#include "Websocket/WebsocketConnectionManager.h"
#include "nx/testing/wait.h"
#include "tls_fixture.h"

namespace sfw_tls_test {
namespace {

Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager> g_manager;

class ManagedUpgrade : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        Poco::SharedPtr<Poco::Net::WebSocket> webSocket = new Poco::Net::WebSocket(request, response);
        g_manager->addConnection(webSocket, 60000);
    }
};

class ManagedFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new ManagedUpgrade;
    }
};

struct Echo {
    void onData(const void*, const Wexa::Net::WebsocketDataEventPayload& payload)
    {
        Wexa::Net::WebSocketProxy proxy = payload.webSocketProxy;
        proxy.write(payload.data);
    }
};

std::string patterned(std::size_t size)
{
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    return text;
}

using ManagedWebsocketTest = TlsTest;

TEST_F(ManagedWebsocketTest, frames_echo_through_the_reactor_over_tls)
{
    TlsHost host;
    g_manager = new Wexa::Net::WebsocketConnectionManager;
    Echo echo;
    g_manager->DataAvailable += Poco::delegate(&echo, &Echo::onData);
    {
        Wexa::Net::HTTPServerFactory::Parameter param;
        param.localhostOnly = true;
        Wexa::Sec::SecureHttpServerFactory factory(param, new ManagedFactory);
        ASSERT_TRUE(factory.startup());
        Wexa::Sec::SSLClientManager manager(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
        std::unique_ptr<Wexa::Sec::SSLSocket> socket(
            manager.createClientSocket(Poco::Net::SocketAddress("::1", factory.boundPort("::1"))));
        ASSERT_TRUE(socket);
        Poco::Net::HTTPClientSession session(*socket);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost("::1"); // a session made from a socket sends none
        Poco::Net::HTTPResponse response;
        Poco::Net::WebSocket ws(session, request, response);
        ws.setReceiveTimeout(Poco::Timespan(20, 0));
        // Three frames in a row: the later ones arrive while the session
        // still holds the first one's records.
        const std::vector<std::string> frames = {patterned(64 * 1024), "small", patterned(70000)};
        for (const std::string& frame : frames) {
            ws.sendFrame(frame.data(), static_cast<int>(frame.size()), Poco::Net::WebSocket::FRAME_TEXT);
        }
        std::vector<char> buffer(128 * 1024);
        for (const std::string& frame : frames) {
            int flags = 0;
            const int n = ws.receiveFrame(buffer.data(), static_cast<int>(buffer.size()), flags);
            ASSERT_EQ(n, static_cast<int>(frame.size()));
            EXPECT_TRUE(std::string(buffer.data(), static_cast<std::size_t>(n)) == frame) << frame.size();
        }
        // The server's close frame comes as a TLS record: a cleartext one
        // would fail the client's session instead of decoding.
        const std::string invalid = "\xff\xfe\xfd";
        ws.sendFrame(invalid.data(), static_cast<int>(invalid.size()), Poco::Net::WebSocket::FRAME_TEXT);
        int flags = 0;
        const int n = ws.receiveFrame(buffer.data(), static_cast<int>(buffer.size()), flags);
        EXPECT_EQ(flags & Poco::Net::WebSocket::FRAME_OP_BITMASK, Poco::Net::WebSocket::FRAME_OP_CLOSE);
        EXPECT_EQ(std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0), std::string("\x03\xef", 2))
            << "status 1007";
        EXPECT_TRUE(nx::testing::eventually([&] { return log.count("Websocket protocol error") == 0; }));
        factory.shutdown();
    }
    g_manager->DataAvailable -= Poco::delegate(&echo, &Echo::onData);
    g_manager = nullptr;
}

struct Received {
    void onData(const void*, const Wexa::Net::WebsocketDataEventPayload& payload)
    {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(payload.data);
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    std::mutex mutex;
    std::vector<std::string> frames;
};

// The client side of the same: a websocket over the TLS client socket,
// carried by a manager of the client's own, writes and reads through the
// client's session.
TEST_F(ManagedWebsocketTest, a_client_websocket_over_tls_is_carried_by_the_clients_own_manager)
{
    TlsHost host;
    g_manager = new Wexa::Net::WebsocketConnectionManager;
    Echo echo;
    g_manager->DataAvailable += Poco::delegate(&echo, &Echo::onData);
    Received received;
    {
        Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager> clientSide = new Wexa::Net::WebsocketConnectionManager;
        clientSide->DataAvailable += Poco::delegate(&received, &Received::onData);
        Wexa::Net::HTTPServerFactory::Parameter param;
        param.localhostOnly = true;
        Wexa::Sec::SecureHttpServerFactory factory(param, new ManagedFactory);
        ASSERT_TRUE(factory.startup());
        Wexa::Sec::SSLClientManager manager(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
        std::unique_ptr<Wexa::Sec::SSLSocket> socket(
            manager.createClientSocket(Poco::Net::SocketAddress("::1", factory.boundPort("::1"))));
        ASSERT_TRUE(socket);
        Poco::Net::HTTPClientSession session(*socket);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
        request.setHost("::1");
        Poco::Net::HTTPResponse response;
        Poco::SharedPtr<Poco::Net::WebSocket> ws = new Poco::Net::WebSocket(session, request, response);
        const Wexa::Net::WebSocketProxy proxy = clientSide->addConnection(ws, 60000);
        const std::vector<std::string> frames = {patterned(64 * 1024), "small", patterned(70000)};
        for (const std::string& frame : frames) {
            proxy.write(frame);
        }
        ASSERT_TRUE(nx::testing::eventually([&] { return received.get().size() == frames.size(); }))
            << received.get().size();
        const std::vector<std::string> got = received.get();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(got[i] == frames[i]) << i;
        }
        clientSide->DataAvailable -= Poco::delegate(&received, &Received::onData);
        clientSide = nullptr;
        factory.shutdown();
    }
    g_manager->DataAvailable -= Poco::delegate(&echo, &Echo::onData);
    g_manager = nullptr;
}

} // namespace
} // namespace sfw_tls_test
