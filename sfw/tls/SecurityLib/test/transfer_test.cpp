// Bodies of any size through the framework's own client and server sockets,
// pipelined requests, websockets over TLS, plain HTTP for the host's
// internal clients on the same port, and openssl s_server as the server.

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Delegate.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include "SSLServerSocket.h"
#include "SSLServerSocketImpl.h"
#include "SSLSocket.h"
#include "alerting_peer.h"
#include "nx/testing/at_once.h"
#include "nx/testing/gate.h"
#include "nx/testing/net.h"
#include "nx/testing/signal_rain.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "tls_fixture.h"

namespace sfw_tls_test {
namespace {

std::string patterned(std::size_t size)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return text;
}

Poco::SharedPtr<Wexa::Sec::SSLClientManager> publishClientManager()
{
    Poco::SharedPtr<Wexa::Sec::SSLClientManager> manager =
        new Wexa::Sec::SSLClientManager(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
    EXPECT_TRUE(ApplicationServices::registerService(manager));
    return manager;
}

// Reads until the peer ends the stream.
std::string readAll(Poco::Net::StreamSocket& socket)
{
    std::string text;
    char buffer[8192];
    for (;;) {
        const int n = socket.receiveBytes(buffer, sizeof buffer);
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Open sockets of this process; other descriptors (the acceptor's epoll
// instance while it polls) come and go.
std::size_t openSockets()
{
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dir != nullptr) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0) {
            ++count;
        }
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return count;
}

using TransferTest = TlsTest;

TEST_F(TransferTest, a_100_kb_post_comes_back_byte_exact)
{
    TlsHost host;
    SecureService service;
    auto manager = publishClientManager();
    Wexa::Sec::SSLSocket socket(Poco::Net::SocketAddress("::1", service.port));
    Poco::Net::HTTPClientSession session(socket);
    const std::string body = patterned(100 * 1024);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/echo", Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost("::1"); // a session made from a socket sends none
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::string answer;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
    EXPECT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_OK);
    EXPECT_EQ(answer.size(), body.size());
    EXPECT_TRUE(answer == body);
    // Server: who the client is, the hint; client: its identity and key;
    // server: the key of the identity the client sent.
    EXPECT_EQ(host.requests(), (std::vector<uint32_t>{GetClientData, GetPSKIdentityHint, GetPSKClientIdentity,
                                                      GetPSKByClientIdentity, GetPSKByClientIdentity}));
}

// Several clients on threads of their own shake hands with one server at
// once: the client sessions share the client manager's context, the server
// sessions, each on its own connection thread, the server's, and each
// exchange carries its own bytes.
TEST_F(TransferTest, handshakes_on_several_threads_at_once_share_the_contexts)
{
    TlsHost host;
    SecureService service;
    auto manager = publishClientManager();
    for (int round = 0; round < nx::testing::rounds(3, 30); ++round) {
        const std::string problem = nx::testing::at_once(6, [&](int t, std::string& why) {
            Wexa::Sec::SSLSocket socket(Poco::Net::SocketAddress("::1", service.port));
            Poco::Net::HTTPClientSession session(socket);
            const std::string body = patterned(4096 + static_cast<std::size_t>(t) * 977);
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/echo",
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            request.setHost("::1");
            request.setContentLength(static_cast<std::streamsize>(body.size()));
            session.sendRequest(request) << body;
            Poco::Net::HTTPResponse response;
            std::string answer;
            Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
            if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK || answer != body) {
                why = "status " + std::to_string(response.getStatus()) + ", " + std::to_string(answer.size()) +
                      " bytes back of " + std::to_string(body.size());
            }
            return true;
        });
        EXPECT_EQ(problem, "") << "round " << round;
    }
}

// The owner shuts the secure factory down while a handshake waits in the
// host for the client's key on its connection thread: the shutdown waits
// for that thread and returns once the host answers, the client's
// connection ends (at the handshake or right after it), and nothing of it
// is left.
TEST_F(TransferTest, a_shutdown_meets_a_handshake_that_waits_for_the_host)
{
    TlsHost host;
    struct Held {
        nx::testing::Gate gate;
        std::atomic<pid_t> client{0};
        static void request(const void* context, uint32_t reqType, const void*, void*)
        {
            auto* held = static_cast<Held*>(const_cast<void*>(context));
            if (reqType == GetPSKByClientIdentity && gettid() != held->client.load()) {
                held->gate.pass();
            }
        }
    } held;
    ASSERT_EQ(host.dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, &held,
                                                reinterpret_cast<const void*>(&Held::request)),
              None);
    SecureService service;
    auto manager = publishClientManager();
    auto connecting = std::async(std::launch::async, [&] {
        held.client = gettid();
        std::unique_ptr<Wexa::Sec::SSLSocket> socket(
            manager->createClientSocket(Poco::Net::SocketAddress("::1", service.port)));
        if (!socket) {
            return std::string("refused");
        }
        socket->setReceiveTimeout(Poco::Timespan(30, 0));
        char byte = 0;
        try {
            return std::string(socket->receiveBytes(&byte, 1) == 0 ? "ended" : "open");
        } catch (const Poco::TimeoutException&) {
            return std::string("open");
        } catch (const Poco::Exception&) {
            return std::string("ended");
        }
    });
    const bool waiting = held.gate.wait_held();
    auto stopping = std::async(std::launch::async, [&] { return service.factory->shutdown(); });
    const bool returned_early = stopping.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    held.gate.open();
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(connecting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(returned_early) << "the shutdown did not wait for the connection thread";
    EXPECT_TRUE(stopping.get());
    EXPECT_NE(connecting.get(), "open") << "a connection of the stopped server stays open";
    EXPECT_TRUE(service.factory->serverAddresses().empty());
    const auto connections = ApplicationServices::getService<Wexa::Net::ClientConnectionManager>();
    ASSERT_FALSE(connections.isNull());
    EXPECT_TRUE(nx::testing::eventually([&] { return connections->connectionCount() == 0; }));
    host.dispatcher->unregisterCallback(REQUEST_SyncRequest_Callback_ID, &held,
                                        reinterpret_cast<const void*>(&Held::request));
}

TEST_F(TransferTest, two_pipelined_requests_in_one_write_get_both_answers_in_order)
{
    TlsHost host;
    SecureService service;
    auto manager = publishClientManager();
    // A first request of exactly the HTTP session's buffer (8192 bytes): the
    // second one then waits only in the TLS session, where the keep-alive
    // poll must see it.
    const std::string head = "POST /one HTTP/1.1\r\nHost: x\r\nContent-Length: ";
    for (const std::size_t firstSize : {std::size_t(3100), std::size_t(8192)}) {
        std::size_t bodySize = firstSize - head.size() - 4 - 4;
        const std::string body = patterned(bodySize);
        const std::string first = head + std::to_string(body.size()) + "\r\n\r\n" + body;
        ASSERT_EQ(first.size(), firstSize);
        const std::string both = first + "GET /second HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        Wexa::Sec::SSLSocket socket(Poco::Net::SocketAddress("::1", service.port));
        socket.setReceiveTimeout(Poco::Timespan(20, 0));
        ASSERT_EQ(socket.sendBytes(both.data(), static_cast<int>(both.size())), static_cast<int>(both.size()));
        const std::string answers = readAll(socket);
        EXPECT_NE(answers.find("\r\n\r\n" + body + "HTTP/1.1 200 OK"), std::string::npos) << firstSize;
        ASSERT_GE(answers.size(), 9u) << firstSize;
        EXPECT_EQ(answers.substr(answers.size() - 9), "\r\n/second") << firstSize;
    }
}

// The rest of a record read in part waits in the session, not on the
// descriptor: available counts it. Keep-alive: nothing follows the reply's
// last record on the descriptor.
TEST_F(TransferTest, plaintext_the_client_session_holds_counts_as_available)
{
    TlsHost host;
    SecureService service;
    auto manager = publishClientManager();
    Wexa::Sec::SSLSocket socket(Poco::Net::SocketAddress("::1", service.port));
    socket.setReceiveTimeout(Poco::Timespan(20, 0));
    const std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(socket.sendBytes(request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
    std::string seen;
    while (seen.size() < 4096 && (seen.size() < 5 || seen.compare(seen.size() - 5, 5, "\r\n\r\n/") != 0)) {
        char c = 0;
        ASSERT_EQ(socket.receiveBytes(&c, 1), 1) << seen;
        seen.push_back(c);
    }
    EXPECT_EQ(socket.available(), 5) << seen;
    char rest[5];
    ASSERT_EQ(socket.receiveBytes(rest, sizeof rest), 5);
    EXPECT_EQ(std::string(rest, 5), "hello");
}

struct Recorder {
    void onEvent(const void*, const Wexa::Sec::SSLEventSource::EventData& data) { statuses.push_back(data.status); }
    std::vector<Wexa::Sec::ConnectionStatus>& statuses;
};

// The same on the server's connection socket: the rest of a record read in
// part is available, though the descriptor holds nothing. Before the
// handshake nothing is sent; after it, a second handshake is none and a
// second close raises no second event.
TEST_F(TransferTest, plaintext_the_server_session_holds_counts_as_available)
{
    TlsHost host;
    Wexa::Net::ClientConnectionManager::Ptr connections = new Wexa::Net::ClientConnectionManager;
    connections->notifyServerHasBeenStarted();
    Wexa::Sec::SSLServerManager::Ptr serverManager = new Wexa::Sec::SSLServerManager(connections);
    std::unique_ptr<Wexa::Sec::SSLServerSocket> listener(serverManager->createServerSocket("::1", 0));
    ASSERT_TRUE(listener);
    auto manager = publishClientManager();
    auto connecting = std::async(std::launch::async, [&] {
        auto client = std::make_unique<Wexa::Sec::SSLSocket>(Poco::Net::SocketAddress("::1", listener->address().port()));
        client->sendBytes("hello", 5);
        return client;
    });
    Poco::Net::SocketAddress peer;
    Poco::Net::StreamSocket connection = listener->acceptConnection(peer);
    connection.setReceiveTimeout(Poco::Timespan(20, 0));
    auto* impl = dynamic_cast<Wexa::Sec::SSLServerSocketImpl*>(connection.impl());
    ASSERT_NE(impl, nullptr);
    std::vector<Wexa::Sec::ConnectionStatus> statuses;
    Recorder recorder{statuses};
    impl->SSLConnectionEvent += Poco::delegate(&recorder, &Recorder::onEvent);
    // Nothing goes out before the handshake, which the first receive runs.
    EXPECT_EQ(connection.sendBytes("early", 5), 0);
    char first = 0;
    ASSERT_EQ(connection.receiveBytes(&first, 1), 1);
    EXPECT_EQ(first, 'h');
    EXPECT_EQ(connection.available(), 4);
    char rest[4];
    ASSERT_EQ(connection.receiveBytes(rest, sizeof rest), 4);
    EXPECT_EQ(std::string(rest, 4), "ello");
    EXPECT_TRUE(impl->doHandshake());
    EXPECT_EQ(log.count("SSL Handshake already done"), 1u);
    ASSERT_EQ(connecting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto client = connecting.get();
    connection.close();
    connection.close();
    impl->SSLConnectionEvent -= Poco::delegate(&recorder, &Recorder::onEvent);
    EXPECT_EQ(statuses, (std::vector<Wexa::Sec::ConnectionStatus>{Wexa::Sec::HANDSHAKE_STARTED,
                                                                 Wexa::Sec::CONNECTION_ESTABLISHED,
                                                                 Wexa::Sec::CONNECTION_CLOSED}));
}

TEST_F(TransferTest, a_64_kb_websocket_frame_echoes_through_the_tls_client_socket)
{
    TlsHost host;
    SecureService service;
    auto manager = publishClientManager();
    Wexa::Sec::SSLSocket socket(Poco::Net::SocketAddress("::1", service.port));
    Poco::Net::HTTPClientSession session(socket);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost("::1"); // a session made from a socket sends none
    Poco::Net::HTTPResponse response;
    Poco::Net::WebSocket ws(session, request, response);
    ws.setReceiveTimeout(Poco::Timespan(20, 0));
    for (const std::size_t size : {std::size_t(64 * 1024), std::size_t(5), std::size_t(64 * 1024 + 17)}) {
        const std::string frame = patterned(size);
        ws.sendFrame(frame.data(), static_cast<int>(frame.size()), Poco::Net::WebSocket::FRAME_BINARY);
        std::vector<char> buffer(size + 16);
        int flags = 0;
        const int n = ws.receiveFrame(buffer.data(), static_cast<int>(buffer.size()), flags);
        ASSERT_EQ(n, static_cast<int>(size));
        EXPECT_TRUE(std::string(buffer.data(), size) == frame) << size;
    }
    ws.shutdown();
}

TEST_F(TransferTest, the_host_is_asked_once_about_a_tls_client_it_does_not_identify)
{
    TlsHost host;
    host.clientData = {UnknownClient, 0};
    SecureService service;
    auto manager = publishClientManager();
    Wexa::Sec::SSLSocket socket(Poco::Net::SocketAddress("::1", service.port));
    Poco::Net::HTTPClientSession session(socket);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/who", Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost("::1");
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string answer;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
    EXPECT_EQ(answer, "/who");
    const std::vector<uint32_t> asked = host.requests();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), static_cast<uint32_t>(GetClientData)), 1);
}

TEST_F(TransferTest, an_internal_client_gets_plain_http_on_the_same_port)
{
    TlsHost host;
    host.clientData = {InternalClient, 12};
    SecureService service;
    Poco::Net::HTTPClientSession session("::1", service.port);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/plain", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string answer;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
    EXPECT_EQ(answer, "/plain");
    EXPECT_EQ(log.count("is served without TLS"), 1u);
    EXPECT_EQ(host.askedIdentities().size(), 0u);
}

TEST_F(TransferTest, a_client_the_host_names_with_an_unknown_type_is_refused_and_its_descriptor_closed)
{
    TlsHost host;
    host.clientData = {static_cast<WeXa_Ifc_ClientType_t>(9), 12};
    SecureService service;
    const std::size_t before = openSockets();
    for (int i = 0; i < 3; ++i) {
        Poco::Net::StreamSocket raw(Poco::Net::SocketAddress("::1", service.port));
        raw.setReceiveTimeout(Poco::Timespan(10, 0));
        char byte = 0;
        try {
            EXPECT_EQ(raw.receiveBytes(&byte, 1), 0);
        } catch (const Poco::Net::ConnectionResetException&) {
        }
    }
    EXPECT_TRUE(nx::testing::eventually([&] { return openSockets() <= before; })) << openSockets();
    EXPECT_EQ(log.count("unhandled client type"), 3u);
}

TEST_F(TransferTest, without_a_host_each_connection_is_refused_and_its_descriptor_closed)
{
    SecureService service;
    const std::size_t before = openSockets();
    for (int i = 0; i < 3; ++i) {
        Poco::Net::StreamSocket raw(Poco::Net::SocketAddress("::1", service.port));
        raw.setReceiveTimeout(Poco::Timespan(10, 0));
        char byte = 0;
        try {
            EXPECT_EQ(raw.receiveBytes(&byte, 1), 0);
        } catch (const Poco::Net::ConnectionResetException&) {
        }
    }
    EXPECT_TRUE(nx::testing::eventually([&] { return openSockets() <= before; })) << openSockets();
}

TEST_F(TransferTest, a_1024_byte_key_works_between_framework_client_and_server)
{
    TlsHost host("big");
    SecureService service;
    auto manager = publishClientManager();
    Wexa::Sec::SSLSocket socket(Poco::Net::SocketAddress("::1", service.port));
    Poco::Net::HTTPClientSession session(socket);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/big", Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost("::1"); // a session made from a socket sends none
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string answer;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
    EXPECT_EQ(answer, "/big");
    // Client and server both asked for the key of "big".
    EXPECT_EQ(host.askedIdentities(), (std::vector<std::string>{"big", "big"}));
}

TEST_F(TransferTest, a_key_the_host_reports_longer_than_1024_bytes_is_refused)
{
    TlsHost host("toobig");
    SecureService service;
    auto manager = publishClientManager();
    EXPECT_EQ(manager->createClientSocket(Poco::Net::SocketAddress("::1", service.port)), nullptr);
    EXPECT_GE(log.count("PSKServerCallback: Failed to load valid PSK via OEM Callback"), 1u);
    EXPECT_EQ(log.count("Failed to create client socket: "), 1u);
}

TEST_F(TransferTest, an_empty_client_identity_is_refused_before_anything_reaches_the_server)
{
    TlsHost host("");
    SecureService service;
    auto manager = publishClientManager();
    EXPECT_EQ(manager->createClientSocket(Poco::Net::SocketAddress("::1", service.port)), nullptr);
    EXPECT_EQ(log.count("An empty client identiy was given"), 1u);
    EXPECT_EQ(host.askedIdentities(), std::vector<std::string>{});
}

TEST_F(TransferTest, a_silent_server_fails_the_client_handshake_within_its_bound)
{
    TlsHost host;
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("::1", 0));
    Wexa::Sec::SSLClientManager manager(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
    manager.setHandshakeTimeout(Poco::Timespan(0, 300 * 1000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(manager.createClientSocket(silent.address()), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(log.count("TLS handshake timed out after 300 ms"), 1u);
}

TEST_F(TransferTest, a_client_that_stops_mid_hello_fails_the_server_handshake_within_the_receive_time_out)
{
    TlsHost host;
    Wexa::Net::ClientConnectionManager::Ptr connections = new Wexa::Net::ClientConnectionManager;
    connections->notifyServerHasBeenStarted();
    Wexa::Sec::SSLServerManager::Ptr manager = new Wexa::Sec::SSLServerManager(connections);
    std::unique_ptr<Wexa::Sec::SSLServerSocket> listener(manager->createServerSocket("::1", 0));
    ASSERT_TRUE(listener);
    Poco::Net::StreamSocket raw(listener->address());
    // Half a client hello, then one byte every 50 ms: the bound is for the
    // whole handshake, not for each receive.
    const char partial[] = {0x16, 0x03, 0x01, 0x00, 0x40, 0x01};
    raw.sendBytes(partial, sizeof partial);
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        while (trickling) {
            const char zero = 0;
            try {
                raw.sendBytes(&zero, 1);
            } catch (const Poco::Exception&) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    Poco::Net::SocketAddress client;
    Poco::Net::StreamSocket connection = listener->acceptConnection(client);
    connection.setReceiveTimeout(Poco::Timespan(0, 400 * 1000));
    const auto start = std::chrono::steady_clock::now();
    char buffer[16];
    EXPECT_EQ(connection.receiveBytes(buffer, sizeof buffer), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    trickling = false;
    trickle.join();
    EXPECT_GE(took, std::chrono::milliseconds(350));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(log.count("TLS handshake timed out after 400 ms"), 1u);
    EXPECT_EQ(log.count("Failed to establish SSL Connection."), 1u);
    EXPECT_EQ(log.count("----> SSL Authentication failed!"), 1u);
}

// A newcomer at the limit, tried until it is served or `bound` has passed:
// its answer, or why it was not served.
std::string newcomerAnswer(const Poco::Net::SocketAddress& address, std::chrono::seconds bound, std::string& why)
{
    const auto start = std::chrono::steady_clock::now();
    std::string answer;
    while (answer.empty() && std::chrono::steady_clock::now() - start < bound) {
        try {
            Wexa::Sec::SSLSocket newcomer(address);
            newcomer.setReceiveTimeout(Poco::Timespan(2, 0));
            const std::string request = "GET /newcomer HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
            newcomer.sendBytes(request.data(), static_cast<int>(request.size()));
            answer = readAll(newcomer);
        } catch (const Poco::Exception& e) {
            why = e.displayText();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return answer;
}

// Peers that finish their handshake and then hold their place: silent ones
// (the framework's client), and ones that send nothing but warning alerts,
// one every 100 ms (records without data, from a Botan client of the test's
// own). Each is idle all the same: at a limit of four one gives way to a
// newcomer long before any idle time-out.
TEST_F(TransferTest, connections_idle_after_their_handshake_give_way_to_a_newcomer_at_the_limit)
{
    struct Row {
        const char* name;
        bool alerting;
    };
    for (const Row row : {Row{"silent", false}, Row{"sending only alerts", true}}) {
        SCOPED_TRACE(row.name);
        {
            TlsHost host;
            Wexa::Net::ClientConnectionManager::ConnectionLimits limits;
            limits.maxConnectionCountTotal = 4;
            limits.maxConnectionCountPerAddress = 4;
            Wexa::Net::ClientConnectionManager::Ptr connections = new Wexa::Net::ClientConnectionManager(limits);
            ASSERT_TRUE(ApplicationServices::registerService(connections));
            SecureService service;
            auto manager = publishClientManager();
            const Poco::Net::SocketAddress address("::1", service.port);
            std::vector<std::unique_ptr<Wexa::Sec::SSLSocket>> silent;
            std::vector<std::unique_ptr<Alerting_peer>> alerting;
            for (int i = 0; i < 4; ++i) {
                if (row.alerting) {
                    alerting.push_back(
                        std::make_unique<Alerting_peer>(address, "client1", key1, std::chrono::milliseconds(100)));
                } else {
                    // The client's constructor waits for its handshake.
                    silent.push_back(std::make_unique<Wexa::Sec::SSLSocket>(address));
                }
            }
            ASSERT_TRUE(nx::testing::eventually([&] {
                return std::all_of(alerting.begin(), alerting.end(),
                                   [](const auto& peer) { return peer->alertsSent() >= 3; });
            }));
            ASSERT_EQ(connections->connectionCount(), 4u);
            // Tried again while an idle one's server thread may not wait yet.
            std::string why;
            const std::string answer = newcomerAnswer(address, std::chrono::seconds(2), why);
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << why;
            EXPECT_NE(answer.find("/newcomer"), std::string::npos);
            EXPECT_TRUE(nx::testing::eventually([&] {
                return alerting.empty() ||
                       std::any_of(alerting.begin(), alerting.end(), [](const auto& peer) { return peer->ended(); });
            })) << "no alerting peer gave way";
        }
        clearLocator();
    }
}

// Such a peer's records do not restart the wait for its request: it is
// closed at the idle time-out, as a silent one is.
TEST_F(TransferTest, a_peer_sending_only_alerts_after_its_handshake_is_closed_at_the_idle_time_out)
{
    TlsHost host;
    Wexa::Net::ClientConnectionManager::ConnectionLimits limits;
    limits.idleTimeoutMs = 800;
    Wexa::Net::ClientConnectionManager::Ptr connections = new Wexa::Net::ClientConnectionManager(limits);
    ASSERT_TRUE(ApplicationServices::registerService(connections));
    SecureService service;
    Alerting_peer peer(Poco::Net::SocketAddress("::1", service.port), "client1", key1, std::chrono::milliseconds(100));
    ASSERT_TRUE(nx::testing::eventually([&] { return peer.ended(); })) << peer.alertsSent() << " alerts sent";
    ASSERT_TRUE(peer.established());
    EXPECT_GE(peer.endedAfter(), std::chrono::milliseconds(700));
    EXPECT_GE(peer.alertsSent(), 5);
    EXPECT_TRUE(nx::testing::eventually([&] { return connections->connectionCount() == 0; }));
    ApplicationServices::unregisterService<Wexa::Net::ClientConnectionManager>();
}

// A server that finishes its handshake and then sends nothing but warning
// alerts, or says nothing while signals fall on the reading thread: the
// client's read ends at its receive time-out all the same, as it does
// against a silent server. Neither the records without data nor the
// interrupted waits start the time-out again.
TEST_F(TransferTest, the_client_read_ends_at_its_receive_time_out_whatever_comes_without_data)
{
    using namespace std::chrono_literals;
    struct Row {
        const char* name;
        std::chrono::milliseconds alertEvery;
        bool signals;
    };
    for (const Row row : {Row{"alerts every 100 ms", 100ms, false}, Row{"silent, a signal every 50 ms", 1h, true},
                          Row{"alerts and signals", 100ms, true}}) {
        SCOPED_TRACE(row.name);
        TlsHost host;
        Alerting_peer server(Alerting_peer::Serving{}, "client1", key1, row.alertEvery);
        Wexa::Sec::SSLClientManager manager(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
        std::unique_ptr<Wexa::Sec::SSLSocket> socket(manager.createClientSocket(server.address()));
        ASSERT_TRUE(socket);
        socket->setReceiveTimeout(Poco::Timespan(1, 0));
        std::string outcome;
        std::chrono::steady_clock::duration took{};
        std::promise<pthread_t> readerThread;
        nx::testing::Gate read;
        std::thread reader([&] {
            readerThread.set_value(pthread_self());
            const auto start = std::chrono::steady_clock::now();
            char byte = 0;
            try {
                outcome = "returned " + std::to_string(socket->receiveBytes(&byte, 1));
            } catch (const Poco::TimeoutException&) {
                outcome = "timed out";
            } catch (const Poco::Exception& e) {
                outcome = e.displayText();
            }
            took = std::chrono::steady_clock::now() - start;
            // Still here while the signals fall, so that none meets a thread that has gone.
            read.pass();
        });
        std::optional<nx::testing::Signal_rain> rain;
        if (row.signals) {
            rain.emplace(readerThread.get_future().get(), 50ms);
        }
        const bool ended = read.wait_held(1, 5s);
        const int signals = rain ? rain->sent() : 0;
        rain.reset();
        server.stop();
        read.open();
        reader.join();
        EXPECT_TRUE(ended) << "still reading after 5 s";
        EXPECT_EQ(outcome, "timed out");
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 3s);
        if (row.alertEvery < 1s) {
            EXPECT_GE(server.alertsSent(), 5);
        }
        if (row.signals) {
            EXPECT_GE(signals, 10);
        }
    }
}

TEST_F(TransferTest, the_client_reads_a_200_kb_file_from_openssl_s_server)
{
    if (nx::testing::find_program("openssl").empty()) {
        NX_SKIP_MISSING("openssl is not installed");
    }
    TlsHost host;
    nx::testing::Temp_dir folder;
    const std::string file = patterned(200 * 1024);
    nx::testing::write_file(folder.file("file.bin"), file);
    const std::uint16_t port = nx::testing::free_tcp_port();
    nx::testing::Child_process server({"/bin/sh", "-c",
                                       "cd \"$1\" && exec \"$0\" s_server -4 -accept " + std::to_string(port) +
                                           " -nocert -psk " + hex(key1) +
                                           " -psk_hint h -tls1_2 -tlsextdebug -WWW 2>&1",
                                       nx::testing::find_program("openssl"), folder.path()});
    ASSERT_TRUE(server.wait_for_output("ACCEPT"));
    Wexa::Sec::SSLClientManager manager(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
    std::unique_ptr<Wexa::Sec::SSLSocket> socket(
        manager.createClientSocket(Poco::Net::SocketAddress("127.0.0.1", port)));
    ASSERT_TRUE(socket);
    const std::string get = "GET /file.bin HTTP/1.0\r\n\r\n";
    ASSERT_EQ(socket->sendBytes(get.data(), static_cast<int>(get.size())), static_cast<int>(get.size()));
    const std::string answer = readAll(*socket);
    const std::size_t start = answer.find("\r\n\r\n");
    ASSERT_NE(start, std::string::npos) << answer.substr(0, 200);
    EXPECT_TRUE(answer.substr(start + 4) == file) << answer.size();
    EXPECT_EQ(host.requests(), (std::vector<uint32_t>{GetPSKClientIdentity, GetPSKByClientIdentity}));
    // s_server writes its extension lines to a pipe it flushes when it
    // likes, so they can come after the file. They come in the hello's
    // order, where a server name would stand before encrypt-then-mac.
    EXPECT_TRUE(server.wait_for_output("encrypt-then-mac")) << server.output();
    // An IP literal is no server name.
    EXPECT_EQ(server.output().find("server name"), std::string::npos) << server.output();
}

TEST_F(TransferTest, the_client_refuses_a_renegotiation_that_openssl_s_server_asks_for)
{
    if (nx::testing::find_program("openssl").empty()) {
        NX_SKIP_MISSING("openssl is not installed");
    }
    TlsHost host;
    const std::uint16_t port = nx::testing::free_tcp_port();
    nx::testing::Child_process server({"/bin/sh", "-c",
                                       "exec \"$0\" s_server -4 -accept " + std::to_string(port) + " -nocert -psk " +
                                           hex(key1) + " -psk_hint h -tls1_2 -msg 2>&1",
                                       nx::testing::find_program("openssl")});
    ASSERT_TRUE(server.wait_for_output("ACCEPT"));
    Wexa::Sec::SSLClientManager manager(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
    std::unique_ptr<Wexa::Sec::SSLSocket> socket(
        manager.createClientSocket(Poco::Net::SocketAddress("127.0.0.1", port)));
    ASSERT_TRUE(socket);
    const std::string ping = "ping\n";
    socket->sendBytes(ping.data(), static_cast<int>(ping.size()));
    ASSERT_TRUE(server.wait_for_output("ping"));
    server.write("r\n");
    ASSERT_TRUE(server.wait_for_output("HelloRequest"));
    // The client reads on: the request is answered with no_renegotiation (100)
    // and no second handshake starts.
    socket->setReceiveTimeout(Poco::Timespan(5, 0));
    char buffer[64];
    try {
        socket->receiveBytes(buffer, sizeof buffer);
    } catch (const Poco::Exception&) {
    }
    EXPECT_TRUE(server.wait_for_output("warning no_renegotiation")) << server.output();
    EXPECT_EQ(server.output().find("ClientHello", server.output().find("HelloRequest")), std::string::npos)
        << server.output();
    EXPECT_EQ(host.requests(), (std::vector<uint32_t>{GetPSKClientIdentity, GetPSKByClientIdentity}));
}

// One TLS connection handed over by a listener of `limits`, its handshake
// made and the client's "hello" read: the server's end and the client.
struct Handed_over {
    Wexa::Net::ClientConnectionManager::Ptr connections;
    Wexa::Sec::SSLServerManager::Ptr manager;
    std::unique_ptr<Wexa::Sec::SSLServerSocket> listener;
    std::unique_ptr<Wexa::Sec::SSLClientManager> clients;
    std::unique_ptr<Wexa::Sec::SSLSocket> client;
    Poco::Net::StreamSocket connection;

    void open(const Wexa::Net::ClientConnectionManager::ConnectionLimits& limits)
    {
        connections = new Wexa::Net::ClientConnectionManager(limits);
        connections->notifyServerHasBeenStarted();
        manager = new Wexa::Sec::SSLServerManager(connections);
        listener.reset(manager->createServerSocket("::1", 0));
        ASSERT_TRUE(listener);
        clients = std::make_unique<Wexa::Sec::SSLClientManager>(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
        const std::string hello = "hello";
        std::thread connector([&] {
            client.reset(clients->createClientSocket(listener->address()));
            if (client) {
                client->sendBytes(hello.data(), static_cast<int>(hello.size()));
            }
        });
        Poco::Net::SocketAddress peer;
        connection = listener->acceptConnection(peer);
        char buffer[16];
        // The first receive runs the handshake, then gets the client's bytes.
        const int n = connection.receiveBytes(buffer, sizeof buffer);
        connector.join();
        ASSERT_TRUE(client);
        ASSERT_EQ(n, 5);
    }
};

TEST_F(TransferTest, a_peer_that_stops_reading_fails_the_server_write_within_the_send_time_out)
{
    TlsHost host;
    Handed_over handed;
    ASSERT_NO_FATAL_FAILURE(handed.open({}));
    Poco::Net::StreamSocket& connection = handed.connection;
    connection.setSendTimeout(Poco::Timespan(0, 300 * 1000));
    const std::string block(1 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(
        {
            for (int i = 0; i < 256; ++i) {
                connection.sendBytes(block.data(), static_cast<int>(block.size()));
            }
        },
        Poco::TimeoutException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A peer that reads its answer on, but slower than the least rate an
// answer is given, is cut by the answer's whole deadline, however many
// bytes it takes within each stretch: before, each stretch it took
// something in restarted the wait, and the answer held the thread for as
// long as the peer went on.
TEST_F(TransferTest, a_peer_that_reads_too_slowly_is_cut_by_the_answers_whole_deadline)
{
    TlsHost host;
    Wexa::Net::ClientConnectionManager::ConnectionLimits limits;
    limits.idleTimeoutMs = 3000;
    limits.answerBaseMs = 200;
    limits.answerMinBytesPerS = 8 * 1024 * 1024;
    Handed_over handed;
    ASSERT_NO_FATAL_FAILURE(handed.open(limits));
    Poco::Net::StreamSocket& connection = handed.connection;
    Wexa::Sec::SSLSocket* client = handed.client.get();
    connection.setSendTimeout(Poco::Timespan(3, 0));
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        // Enough at a time that the server's socket has room again within
        // every stretch, at about 3 MiB/s: under the answer's least rate.
        client->setReceiveTimeout(Poco::Timespan(0, 200 * 1000));
        std::vector<char> bytes(64 * 1024);
        while (reading) {
            try {
                if (client->receiveBytes(bytes.data(), static_cast<int>(bytes.size())) <= 0) {
                    return;
                }
            } catch (const Poco::TimeoutException&) {
                continue;
            } catch (const Poco::Exception&) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::string block(1 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    bool cut = false;
    // Bounded for the code before: 20 s of answer, where the deadline
    // cuts it within a few seconds.
    while (!cut && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        try {
            connection.sendBytes(block.data(), static_cast<int>(block.size()));
        } catch (const Poco::TimeoutException&) {
            cut = true;
        }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    reading = false;
    ::shutdown(connection.impl()->sockfd(), SHUT_RDWR);
    reader.join();
    EXPECT_TRUE(cut) << "the slow reader was still served after 20 s";
    EXPECT_LT(took, std::chrono::seconds(15));
}

// A 256 KiB answer to every request, counted as the handler starts it.
class LongAnswers : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit LongAnswers(std::atomic<int>& started) : m_started(started) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new Handler(m_started);
    }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(std::atomic<int>& started) : m_started(started) {}
        void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
        {
            ++m_started;
            const std::string body(256 * 1024, 'a');
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            response.send() << body;
        }

    private:
        std::atomic<int>& m_started;
    };
    std::atomic<int>& m_started;
};

// A peer that pipelines requests for long answers and never reads them,
// then goes, or stays and takes nothing: the requests still waiting behind
// the answer that could not be delivered are not served for it, as on a
// plain connection (each would be made in vain, while its connection holds
// a thread and a descriptor).
TEST_F(TransferTest, the_requests_a_peer_left_behind_an_undelivered_answer_are_not_served)
{
    struct Row {
        const char* name;
        bool goes;
    };
    for (const Row row : {Row{"the peer goes", true}, Row{"the peer stays and takes nothing", false}}) {
        SCOPED_TRACE(row.name);
        {
            TlsHost host;
            Wexa::Net::ClientConnectionManager::ConnectionLimits limits;
            limits.idleTimeoutMs = 500;
            Wexa::Net::ClientConnectionManager::Ptr connections = new Wexa::Net::ClientConnectionManager(limits);
            ASSERT_TRUE(ApplicationServices::registerService(connections));
            std::atomic<int> served{0};
            SecureService service(new LongAnswers(served));
            auto manager = publishClientManager();
            constexpr int pipelined = 200;
            std::string requests;
            for (int i = 0; i < pipelined; ++i) {
                requests += "GET /long HTTP/1.1\r\nHost: x\r\n\r\n";
            }
            Wexa::Sec::SSLSocket peer(Poco::Net::SocketAddress("::1", service.port));
            ASSERT_EQ(peer.sendBytes(requests.data(), static_cast<int>(requests.size())),
                      static_cast<int>(requests.size()));
            ASSERT_TRUE(nx::testing::eventually([&] { return served > 0; }));
            if (row.goes) {
                // Its answers unread, the close resets the connection.
                peer.close();
            }
            // The connection has ended on the server's side: what it served is all it will.
            ASSERT_TRUE(
                nx::testing::eventually([&] { return connections->connectionCount() == 0; }, std::chrono::seconds(30)))
                << served << " served so far";
            std::printf("[ figures  ] %s: %d of %d pipelined requests served\n", row.name, served.load(), pipelined);
            EXPECT_LT(served, pipelined / 2);
        }
        clearLocator();
    }
}

struct Statuses {
    void onEvent(const void*, const Wexa::Sec::SSLEventSource::EventData& data)
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(data.status);
    }
    std::vector<Wexa::Sec::ConnectionStatus> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<Wexa::Sec::ConnectionStatus> seen;
};

TEST_F(TransferTest, a_handshake_for_a_connection_no_longer_recorded_is_refused_and_closed)
{
    TlsHost host;
    Wexa::Net::ClientConnectionManager::Ptr connections = new Wexa::Net::ClientConnectionManager;
    connections->notifyServerHasBeenStarted();
    Wexa::Sec::SSLServerManager::Ptr manager = new Wexa::Sec::SSLServerManager(connections);
    std::unique_ptr<Wexa::Sec::SSLServerSocket> listener(manager->createServerSocket("::1", 0));
    ASSERT_TRUE(listener);
    Wexa::Sec::SSLClientManager clients(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
    std::unique_ptr<Wexa::Sec::SSLSocket> client;
    std::thread connector([&] { client.reset(clients.createClientSocket(listener->address())); });
    Poco::Net::SocketAddress peer;
    Poco::Net::StreamSocket connection = listener->acceptConnection(peer);
    auto* impl = dynamic_cast<Wexa::Sec::SSLServerSocketImpl*>(connection.impl());
    ASSERT_NE(impl, nullptr);
    Statuses statuses;
    impl->SSLConnectionEvent += Poco::delegate(&statuses, &Statuses::onEvent);
    EXPECT_EQ(connections->connectionCount(), 1u);
    connections->removeConnection(peer);
    char buffer[16];
    EXPECT_THROW(connection.receiveBytes(buffer, sizeof buffer), Poco::Net::ConnectionRefusedException);
    connector.join();
    EXPECT_EQ(statuses.get(), (std::vector<Wexa::Sec::ConnectionStatus>{Wexa::Sec::HANDSHAKE_STARTED,
                                                                         Wexa::Sec::CONNECTION_CLOSED}));
    EXPECT_EQ(connection.impl()->sockfd(), POCO_INVALID_SOCKET);
    impl->SSLConnectionEvent -= Poco::delegate(&statuses, &Statuses::onEvent);
}

TEST_F(TransferTest, an_urgent_byte_after_the_handshake_is_one_byte_of_application_data)
{
    TlsHost host;
    Wexa::Net::ClientConnectionManager::Ptr connections = new Wexa::Net::ClientConnectionManager;
    connections->notifyServerHasBeenStarted();
    Wexa::Sec::SSLServerManager::Ptr manager = new Wexa::Sec::SSLServerManager(connections);
    std::unique_ptr<Wexa::Sec::SSLServerSocket> listener(manager->createServerSocket("::1", 0));
    ASSERT_TRUE(listener);
    Wexa::Sec::SSLClientManager clients(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
    std::unique_ptr<Wexa::Sec::SSLSocket> client;
    std::thread connector([&] {
        client.reset(clients.createClientSocket(listener->address()));
        if (client) {
            client->sendBytes("go", 2);
        }
    });
    Poco::Net::SocketAddress peer;
    Poco::Net::StreamSocket connection = listener->acceptConnection(peer);
    // Before the handshake nothing is sent.
    EXPECT_EQ(connection.sendBytes("early", 5), 0);
    char buffer[16];
    const int n = connection.receiveBytes(buffer, sizeof buffer);
    connector.join();
    ASSERT_TRUE(client);
    ASSERT_EQ(n, 2);
    connection.sendUrgent(0x41);
    client->setReceiveTimeout(Poco::Timespan(10, 0));
    ASSERT_EQ(client->receiveBytes(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'A');
    // The same from the client's side.
    client->sendUrgent(0x42);
    ASSERT_EQ(connection.receiveBytes(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'B');
}

} // namespace
} // namespace sfw_tls_test
