#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include "Http/HTTPServerFactory.h"
#include "comm_fixture.h"
#include "curl.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/wait.h"
#include "sfwhost/driver.h"
#include "test_rounds.h"
#include "test_service.h"

using Wexa::Net::ClientConnectionManager;
using Wexa::Net::HTTPServerFactory;

namespace sfw_comm_test {
namespace {

Poco::Net::HTTPRequestHandlerFactory::Ptr handlers() { return new TestHandlerFactory; }

std::string get(Poco::Net::HTTPClientSession& session, const std::string& uri, int* status = nullptr)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    if (status != nullptr) {
        *status = response.getStatus();
    }
    return body;
}

// What one receive of `socket` takes into `buffer`; 0 at its end, on a
// failure and at its receive time-out.
int receiveSome(Poco::Net::StreamSocket& socket, char* buffer, int size)
{
    try {
        return std::max(socket.receiveBytes(buffer, size), 0);
    } catch (const Poco::Exception&) {
        return 0;
    }
}

// Every byte `socket` receives until it ends (or its receive time-out).
std::string receiveToEnd(Poco::Net::StreamSocket& socket)
{
    std::string received;
    char buffer[1024];
    for (int n = 0; (n = receiveSome(socket, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

// One GET on a kept connection: the answer's bytes, empty when it ended first.
std::string keptGet(Poco::Net::StreamSocket& socket)
{
    const std::string request = "GET / HTTP/1.1\r\nHost: peer\r\n\r\n";
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    std::string answer;
    char buffer[1024];
    for (int n = 0; answer.find("hello") == std::string::npos && (n = receiveSome(socket, buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

// A factory on [::1] with a connection manager of the given limits.
struct LimitedServer {
    explicit LimitedServer(const ClientConnectionManager::ConnectionLimits& limits,
                           const HTTPServerFactory::Parameter& param = HTTPServerFactory::Parameter())
        : manager(new ClientConnectionManager(limits)),
          registered(ApplicationServices::registerService(manager)), factory(param, handlers()),
          started(factory.startup()), server("::1", factory.boundPort("::1"))
    {
    }
    ClientConnectionManager::Ptr manager;
    bool registered;
    HTTPServerFactory factory;
    bool started;
    Poco::Net::SocketAddress server;
};

class ServerFactoryTest : public CommTest {
protected:
    const WeXa_Ifc_ClientData_t answer{InternalClient, 21};
    Host host{&sfwhost_answer_client_data, &answer};
};

TEST_F(ServerFactoryTest, defaults_give_one_server_on_the_loopback_and_curl_gets_200)
{
    HTTPServerFactory factory(HTTPServerFactory::Parameter(), handlers());
    EXPECT_EQ(factory.getServerName(), "UnnamedMicroService:0");
    const HTTPServerFactory::Parameter& used = factory.getServerParameters();
    EXPECT_EQ(used.initIpAdapter, "::1");
    EXPECT_EQ(used.keepAliveTimeout, 60u);
    EXPECT_EQ(used.serverThreadPoolMinThreads, 2u);
    EXPECT_EQ(used.serverThreadPoolMaxThreads, 200u);
    auto params = used.createServerParameter();
    EXPECT_EQ(params->getKeepAliveTimeout().totalSeconds(), 60);
    EXPECT_EQ(params->getMaxKeepAliveRequests(), 0);
    EXPECT_EQ(params->getMaxThreads(), 200);

    ASSERT_TRUE(factory.startup());
    EXPECT_EQ(factory.serverAddresses(), std::vector<std::string>{"::1"});
    const Poco::UInt16 port = factory.boundPort("::1");
    ASSERT_NE(port, 0);
    EXPECT_EQ(log.count("Info: Server UnnamedMicroService:0 started successfully"), 1u);

    const CurlResult curl = runCurl({"-g", "-w", " %{http_code}", "http://[::1]:" + std::to_string(port) + "/"});
    if (!curl.ran) {
        NX_SKIP_MISSING("curl is not installed");
    }
    EXPECT_EQ(curl.output, "hello 200");
    EXPECT_TRUE(factory.shutdown());
    EXPECT_TRUE(factory.serverAddresses().empty());
}

TEST_F(ServerFactoryTest, local_only_skips_the_adapter_events)
{
    HTTPServerFactory::Parameter param;
    param.name = "serviceregistry";
    param.localhostOnly = true;
    HTTPServerFactory factory(param, handlers());
    ASSERT_TRUE(factory.startup());
    EXPECT_EQ(log.count("Notice: Server \"serviceregistry:0\" operates only on Localhost, skipped binding to "
                        "Add/RemoveIpAdapter-Event."),
              1u);
    sfwhost::Driver driver(*host.dispatcher);
    EXPECT_TRUE(driver.addIPAdapter("::2"));
    EXPECT_EQ(log.count("---> IpAdapter ::2"), 0u);
    EXPECT_EQ(factory.serverAddresses().size(), 1u);
}

// The host announces and withdraws the loopback adapter on its own thread
// again and again while the owner starts and shuts the factory down: each
// shutdown leaves no server and no listening socket behind, whatever event
// was being handled when it came.
TEST_F(ServerFactoryTest, adapter_events_on_the_host_thread_meet_startup_and_shutdown)
{
    HTTPServerFactory factory(HTTPServerFactory::Parameter(), handlers());
    struct Hosting {
        std::atomic<bool> stop{false};
        std::atomic<int> events{0};
        std::thread thread;
        ~Hosting()
        {
            stop = true;
            if (thread.joinable()) {
                thread.join();
            }
        }
    } hosting;
    hosting.thread = std::thread([&] {
        sfwhost::Driver driver(*host.dispatcher);
        while (!hosting.stop.load()) {
            driver.removeIPAdapter("::1");
            driver.addIPAdapter("::1");
            ++hosting.events;
        }
    });
    for (int round = 0; round < nx::testing::rounds(20, 300); ++round) {
        SCOPED_TRACE(round);
        const int before = hosting.events.load();
        ASSERT_TRUE(factory.startup());
        const Poco::UInt16 port = factory.boundPort("::1");
        ASSERT_TRUE(nx::testing::eventually([&] { return hosting.events.load() > before + 1; }));
        ASSERT_TRUE(factory.shutdown());
        EXPECT_TRUE(factory.serverAddresses().empty());
        if (port != 0) {
            Poco::Net::StreamSocket probe;
            EXPECT_THROW(probe.connect(Poco::Net::SocketAddress("::1", port)), Poco::Net::ConnectionRefusedException);
        }
    }
}

TEST_F(ServerFactoryTest, adapter_events_that_start_nothing)
{
    HTTPServerFactory factory(HTTPServerFactory::Parameter(), handlers());
    sfwhost::Driver driver(*host.dispatcher);
    // Before the start: nothing is bound; a direct call is refused.
    WeXa_Ifc_IPAdapter_t early{const_cast<char*>("::1")};
    OEMInterface::AddIPAdapterPayload earlyPayload(OEMInterface::ReceiveEventPayload<void>{AddIPAdapter, &early});
    factory.addHTTPServerSocket(earlyPayload);
    EXPECT_EQ(log.count("Warning: HTTPServerFactory is shutting down! Ignore new ip-adapter."), 1u);

    ASSERT_TRUE(factory.startup());
    EXPECT_TRUE(driver.addIPAdapter("127.0.0.1"));
    EXPECT_EQ(log.count("Notice: ---> IpAdapter 127.0.0.1 is invalid: only IPv6 supported!"), 1u);
    EXPECT_TRUE(driver.addIPAdapter("no address"));
    EXPECT_EQ(log.count("Warning: ---> IpAdapter no address is invalid: "), 1u);
    EXPECT_TRUE(driver.addIPAdapter("::1"));
    EXPECT_EQ(log.count("Trace: ---> IpAdapter ::1 already registered"), 1u);
    EXPECT_TRUE(driver.removeIPAdapter("fd00::77"));
    EXPECT_EQ(log.count("Warning: ---> Can't remove IpAdapter:fd00::77. Not registered."), 1u);
    EXPECT_EQ(factory.serverAddresses(), std::vector<std::string>{"::1"});

    EXPECT_TRUE(factory.shutdown());
    EXPECT_TRUE(driver.addIPAdapter("::1"));
    EXPECT_TRUE(factory.serverAddresses().empty());
    // A second start starts and binds again.
    ASSERT_TRUE(factory.startup());
    EXPECT_TRUE(driver.removeIPAdapter("::1"));
    EXPECT_TRUE(factory.serverAddresses().empty());
}

class NoSocketFactory : public HTTPServerFactory {
public:
    using HTTPServerFactory::HTTPServerFactory;
    Wexa::Net::ServerSocket* createServerSocket(const std::string&, Poco::UInt16) override { return nullptr; }
};

TEST_F(ServerFactoryTest, a_server_socket_that_cannot_be_made_fails_the_start)
{
    NoSocketFactory factory(HTTPServerFactory::Parameter(), handlers());
    EXPECT_FALSE(factory.startup());
    EXPECT_EQ(log.count("Critical: Unable to start server UnnamedMicroService:0"), 1u);
    EXPECT_EQ(log.count("Error: Failed to start HTTP-Server for Localhost"), 1u);

    // An address that is not this host's: the socket factory logs and gives null.
    HTTPServerFactory::Parameter param;
    param.initIpAdapter = "fd00::dead";
    HTTPServerFactory unbound(param, handlers());
    EXPECT_FALSE(unbound.startup());
    EXPECT_EQ(log.count("Error: Failed to create server socket: "), 1u);
}

TEST_F(ServerFactoryTest, the_start_fails_without_a_dispatcher_but_the_first_server_runs)
{
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
    HTTPServerFactory factory(HTTPServerFactory::Parameter(), handlers());
    EXPECT_FALSE(factory.startup());
    EXPECT_EQ(log.count("Error: Can not start HTTP Server! OEM-Dispatcher is not available!"), 1u);
    EXPECT_EQ(factory.serverAddresses().size(), 1u);
    EXPECT_TRUE(ApplicationServices::getService<ClientConnectionManager>()->isReadyForConnections());
}

TEST_F(ServerFactoryTest, the_last_factory_takes_the_connection_manager_out_of_the_locator)
{
    {
        HTTPServerFactory first(HTTPServerFactory::Parameter(), handlers());
        ClientConnectionManager* shared = ApplicationServices::getService<ClientConnectionManager>().get();
        ASSERT_NE(shared, nullptr);
        {
            HTTPServerFactory second(HTTPServerFactory::Parameter(), handlers());
            EXPECT_EQ(ApplicationServices::getService<ClientConnectionManager>().get(), shared);
        }
        EXPECT_EQ(ApplicationServices::getService<ClientConnectionManager>().get(), shared);
    }
    EXPECT_TRUE(ApplicationServices::getService<ClientConnectionManager>().isNull());

    ClientConnectionManager::Ptr held = new ClientConnectionManager;
    ApplicationServices::registerService(held);
    { HTTPServerFactory factory(HTTPServerFactory::Parameter(), handlers()); }
    EXPECT_EQ(ApplicationServices::getService<ClientConnectionManager>().get(), held.get());
}

TEST_F(ServerFactoryTest, a_moved_started_factory_serves_and_follows_the_adapters_itself)
{
    auto moved = std::make_unique<HTTPServerFactory>(HTTPServerFactory::Parameter(), handlers());
    ASSERT_TRUE(moved->startup());
    const Poco::UInt16 port = moved->boundPort("::1");
    HTTPServerFactory target(std::move(*moved));
    moved.reset();
    sfwhost::Driver driver(*host.dispatcher);
    EXPECT_TRUE(driver.addIPAdapter("::1")); // would reach the destroyed object if still bound to it
    EXPECT_EQ(log.count("Trace: ---> IpAdapter ::1 already registered"), 1u);
    Poco::Net::HTTPClientSession session(Poco::Net::SocketAddress("::1", port));
    EXPECT_EQ(get(session, "/"), "hello");
}

TEST_F(ServerFactoryTest, at_the_limit_the_kept_connection_idle_longest_gives_way_and_each_connection_asks_the_host_once)
{
    ClientConnectionManager::ConnectionLimits limits;
    limits.maxConnectionCountTotal = 3;
    LimitedServer limited(limits);
    ASSERT_TRUE(limited.started);
    const ClientConnectionManager::Ptr& manager = limited.manager;
    const Poco::Net::SocketAddress& server = limited.server;
    EXPECT_EQ(limited.factory.getServerParameters().serverThreadPoolMaxThreads, 3u);

    std::vector<std::unique_ptr<Poco::Net::HTTPClientSession>> sessions;
    for (int i = 0; i < 3; ++i) {
        sessions.push_back(std::make_unique<Poco::Net::HTTPClientSession>(server));
        sessions.back()->setKeepAlive(true);
        EXPECT_EQ(get(*sessions.back(), "/who"), "user=21 swid=");
        EXPECT_EQ(get(*sessions.back(), "/who"), "user=21 swid=");
    }
    EXPECT_EQ(host.clientTypeRequests(), 3u);
    EXPECT_EQ(manager->connectionCount(), 3u);

    // Each waits for its next request: the one idle longest makes room.
    Poco::Net::HTTPClientSession fourth(server);
    fourth.setKeepAlive(true);
    EXPECT_EQ(get(fourth, "/who"), "user=21 swid=");
    EXPECT_TRUE(closedByPeer(sessions.front()->socket()));
    EXPECT_EQ(manager->connectionCount(), 3u);
    EXPECT_EQ(host.clientTypeRequests(), 4u);
    EXPECT_EQ(log.count("Error: Socket limit reached"), 0u);
}

TEST_F(ServerFactoryTest, a_flood_from_many_source_ports_never_displaces_an_established_client)
{
    ClientConnectionManager::ConnectionLimits limits;
    limits.maxConnectionCountTotal = 5;
    LimitedServer limited(limits);
    ASSERT_TRUE(limited.started);
    const ClientConnectionManager::Ptr& manager = limited.manager;
    const Poco::Net::SocketAddress& server = limited.server;
    Poco::Net::HTTPClientSession established(server);
    established.setKeepAlive(true);
    ASSERT_EQ(get(established, "/who"), "user=21 swid=");

    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> flood;
    for (int i = 0; i < 200; ++i) {
        try {
            flood.push_back(std::make_unique<Poco::Net::StreamSocket>(server));
        } catch (const Poco::Exception&) {
            // a full backlog refuses some: that is fine
        }
    }
    ASSERT_TRUE(nx::testing::eventually([&] { return manager->connectionCount() == 5; }));
    EXPECT_EQ(get(established, "/who"), "user=21 swid=") << "the established client is still served";
    flood.clear();
    ASSERT_TRUE(nx::testing::eventually([&] { return manager->connectionCount() == 1; }));
    EXPECT_EQ(get(established, "/who"), "user=21 swid=");
}

bool stillOpen(Poco::Net::StreamSocket& socket) { return !socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ); }

TEST_F(ServerFactoryTest, connections_that_send_no_request_never_take_the_pool_and_at_the_limit_the_oldest_goes)
{
    ClientConnectionManager::ConnectionLimits limits;
    limits.maxConnectionCountTotal = 4;
    limits.headTimeoutMs = 600000; // only the limit ends them here
    HTTPServerFactory::Parameter param;
    param.serverThreadPoolMaxThreads = 2;
    LimitedServer limited(limits, param);
    ASSERT_TRUE(limited.started);
    const ClientConnectionManager::Ptr& manager = limited.manager;
    const Poco::Net::SocketAddress& server = limited.server;

    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<Poco::Net::StreamSocket>(server));
        ASSERT_TRUE(nx::testing::eventually([&] { return manager->connectionCount() == silent.size(); }));
    }
    // Half a head is no head either.
    const std::string half = "GET / HTTP/1.1\r\nHost: pe";
    silent.back()->sendBytes(half.data(), static_cast<int>(half.size()));
    // Three silent connections and a pool of two: a newcomer is served at once.
    Poco::Net::HTTPClientSession kept(server);
    kept.setTimeout(Poco::Timespan(20, 0));
    kept.setKeepAlive(true);
    EXPECT_EQ(get(kept, "/who"), "user=21 swid=");
    EXPECT_EQ(manager->connectionCount(), 4u);

    // At the limit each newcomer takes the place of the oldest silent one
    // (the newcomers close after their answer: two threads serve them all).
    Poco::Net::HTTPClientSession first(server);
    first.setTimeout(Poco::Timespan(20, 0));
    first.setKeepAlive(false);
    EXPECT_EQ(get(first, "/"), "hello");
    EXPECT_TRUE(closedByPeer(*silent[0]));
    EXPECT_TRUE(stillOpen(*silent[1]));
    first.reset();
    ASSERT_TRUE(nx::testing::eventually([&] { return manager->connectionCount() == 3; }));
    silent.push_back(std::make_unique<Poco::Net::StreamSocket>(server));
    ASSERT_TRUE(nx::testing::eventually([&] { return manager->connectionCount() == 4; }));
    Poco::Net::HTTPClientSession second(server);
    second.setTimeout(Poco::Timespan(20, 0));
    second.setKeepAlive(false);
    EXPECT_EQ(get(second, "/"), "hello");
    EXPECT_TRUE(closedByPeer(*silent[1]));
    EXPECT_TRUE(stillOpen(*silent[2]));
    EXPECT_TRUE(stillOpen(*silent[3]));
    EXPECT_EQ(get(kept, "/who"), "user=21 swid=") << "a client that sent its request is never displaced";
}

TEST_F(ServerFactoryTest, a_connection_without_a_whole_head_ends_at_the_head_time_out_and_one_address_has_its_share)
{
    ClientConnectionManager::ConnectionLimits limits;
    limits.maxConnectionCountTotal = 10;
    limits.maxConnectionCountPerAddress = 2;
    limits.headTimeoutMs = 300;
    LimitedServer limited(limits);
    ASSERT_TRUE(limited.started);
    const ClientConnectionManager::Ptr& manager = limited.manager;
    const Poco::Net::SocketAddress& server = limited.server;

    Poco::Net::StreamSocket silent(server);
    Poco::Net::StreamSocket half(server);
    const std::string part = "GET / HTTP/1.1\r\n";
    half.sendBytes(part.data(), static_cast<int>(part.size()));
    EXPECT_TRUE(closedByPeer(silent));
    EXPECT_TRUE(closedByPeer(half));
    ASSERT_TRUE(nx::testing::eventually([&] { return manager->connectionCount() == 0; }));

    // The address's share: a third connection of ::1 takes the place of its oldest silent one.
    Poco::Net::StreamSocket older(server);
    ASSERT_TRUE(nx::testing::eventually([&] { return manager->connectionCount() == 1; }));
    Poco::Net::HTTPClientSession kept(server);
    kept.setTimeout(Poco::Timespan(20, 0));
    kept.setKeepAlive(true);
    EXPECT_EQ(get(kept, "/"), "hello");
    Poco::Net::HTTPClientSession newcomer(server);
    newcomer.setTimeout(Poco::Timespan(20, 0));
    EXPECT_EQ(get(newcomer, "/"), "hello");
    EXPECT_TRUE(closedByPeer(older));
    EXPECT_EQ(get(kept, "/"), "hello");
}

// Connections whose server thread waits for their peer: a body that never
// comes, kept alive and silent, a next head trickled byte by byte.
struct WaitingAttack {
    const char* name;
    bool keptFirst;     // one request answered first
    std::string sent;   // then these bytes at once
    bool trickles;      // then one byte every 100 ms
};
const WaitingAttack waitingAttacks[] = {
    {"a body that never comes", false, "POST / HTTP/1.1\r\nHost: peer\r\nContent-Length: 10\r\n\r\n", false},
    {"kept alive and silent", true, "", false},
    {"a next head trickled", true, "G", true},
};

TEST_F(ServerFactoryTest, a_connection_whose_peer_keeps_its_server_thread_waiting_ends_well_before_the_receive_time_out)
{
    ClientConnectionManager::ConnectionLimits limits;
    limits.idleTimeoutMs = 400;
    limits.headTimeoutMs = 400;
    HTTPServerFactory::Parameter param;
    param.keepAliveTimeout = 60; // cut to the idle time-out
    LimitedServer limited(limits, param);
    ASSERT_TRUE(limited.started);
    for (const WaitingAttack& attack : waitingAttacks) {
        SCOPED_TRACE(attack.name);
        Poco::Net::StreamSocket peer(limited.server);
        peer.setReceiveTimeout(Poco::Timespan(20, 0));
        if (attack.keptFirst) {
            ASSERT_NE(keptGet(peer).find("hello"), std::string::npos);
        }
        if (!attack.sent.empty()) {
            peer.sendBytes(attack.sent.data(), static_cast<int>(attack.sent.size()));
        }
        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> trickling{attack.trickles};
        std::thread trickle([&] {
            const std::string rest = "ET / HTTP/1.1\r\nHost: peer\r\nX-Slow: " + std::string(200, 's');
            for (std::size_t i = 0; trickling && i < rest.size(); ++i) {
                if (::send(peer.impl()->sockfd(), rest.data() + i, 1, MSG_NOSIGNAL) != 1) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        receiveToEnd(peer);
        const auto took = std::chrono::steady_clock::now() - start;
        trickling = false;
        trickle.join();
        EXPECT_LT(took, std::chrono::seconds(3)) << "closed after "
                                                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                                  << " ms";
    }
}

TEST_F(ServerFactoryTest, at_the_limit_a_connection_whose_server_thread_waits_for_its_peer_gives_way)
{
    ClientConnectionManager::ConnectionLimits limits;
    limits.maxConnectionCountTotal = 3;
    limits.maxConnectionCountPerAddress = 3;
    HTTPServerFactory::Parameter param;
    param.keepAliveTimeout = 60;
    LimitedServer limited(limits, param);
    ASSERT_TRUE(limited.started);
    const ClientConnectionManager::Ptr& manager = limited.manager;
    for (const WaitingAttack& attack : waitingAttacks) {
        SCOPED_TRACE(attack.name);
        std::vector<std::unique_ptr<Poco::Net::StreamSocket>> waiting;
        for (int i = 0; i < 3; ++i) {
            waiting.push_back(std::make_unique<Poco::Net::StreamSocket>(limited.server));
            waiting.back()->setReceiveTimeout(Poco::Timespan(20, 0));
            if (attack.keptFirst) {
                ASSERT_NE(keptGet(*waiting.back()).find("hello"), std::string::npos);
            }
            waiting.back()->sendBytes(attack.sent.data(), static_cast<int>(attack.sent.size()));
        }
        ASSERT_TRUE(nx::testing::eventually([&] { return manager->connectionCount() == 3; }));
        // Tried again while a thread may not wait yet: nothing else makes room.
        std::string answer;
        const auto start = std::chrono::steady_clock::now();
        while (answer.find("hello") == std::string::npos &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
            try {
                Poco::Net::StreamSocket newcomer(limited.server);
                newcomer.setReceiveTimeout(Poco::Timespan(2, 0));
                answer = keptGet(newcomer);
            } catch (const Poco::Exception&) {
            }
            if (answer.find("hello") == std::string::npos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        EXPECT_NE(answer.find("hello"), std::string::npos) << "the newcomer is served";
        EXPECT_TRUE(nx::testing::eventually([&] {
            return std::any_of(waiting.begin(), waiting.end(), [](const auto& socket) { return !stillOpen(*socket); });
        })) << "one of them gave way";
        waiting.clear();
        ASSERT_TRUE(nx::testing::eventually([&] { return manager->connectionCount() == 0; }));
    }
}

// The body bytes of one `/large` answer read from `socket` (its head ends
// at the first empty line); fewer when the connection ends first.
std::size_t readAnswerBody(Poco::Net::StreamSocket& socket)
{
    std::string received;
    std::size_t bodyStart = std::string::npos;
    std::size_t body = 0;
    std::vector<char> buffer(65536);
    for (int n = 0; (n = receiveSome(socket, buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
        if (bodyStart != std::string::npos) {
            body += static_cast<std::size_t>(n);
        } else {
            received.append(buffer.data(), static_cast<std::size_t>(n));
            bodyStart = received.find("\r\n\r\n");
            if (bodyStart != std::string::npos) {
                body = received.size() - bodyStart - 4;
                received.resize(bodyStart);
            }
        }
        if (bodyStart != std::string::npos && body >= static_cast<std::size_t>(largeBodyBytes)) {
            break;
        }
    }
    return body;
}

// A whole answer's deadline of 200 ms and a second per 8 MiB handed on,
// and 2 s for each stretch without progress. A reader at full speed takes
// 16 MiB whole; one that takes 64 KiB every 20 ms of 1 GiB (progress within
// every stretch, minutes for the whole) has its connection ended by the
// deadline, where before it held its server thread to the end.
TEST_F(ServerFactoryTest, an_answer_ends_by_its_whole_deadline_however_its_peer_trickles_and_a_fast_reader_gets_it_whole)
{
    ClientConnectionManager::ConnectionLimits limits;
    limits.idleTimeoutMs = 2000;
    limits.answerBaseMs = 200;
    limits.answerMinBytesPerS = 8 * 1024 * 1024;
    LimitedServer limited(limits);
    ASSERT_TRUE(limited.started);
    const std::string request = "GET /large HTTP/1.1\r\nHost: peer\r\n\r\n";
    {
        Poco::Net::StreamSocket reader(limited.server);
        reader.setReceiveTimeout(Poco::Timespan(20, 0));
        reader.sendBytes(request.data(), static_cast<int>(request.size()));
        EXPECT_EQ(readAnswerBody(reader), static_cast<std::size_t>(largeBodyBytes));
    }
    ASSERT_TRUE(nx::testing::eventually([&] { return limited.manager->connectionCount() == 0; }));

    Poco::Net::StreamSocket trickler(limited.server);
    const std::string huge = "GET /huge HTTP/1.1\r\nHost: peer\r\n\r\n";
    trickler.sendBytes(huge.data(), static_cast<int>(huge.size()));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(nx::testing::eventually([&] { return limited.manager->connectionCount() == 1; }));
    std::atomic<bool> trickling{true};
    std::atomic<std::size_t> taken{0};
    std::thread peer([&] {
        // Enough at a time that the server's socket takes bytes again
        // within every stretch (it tells of room only once a good part of
        // its buffer is free), at the peer's own pace; ends with the test.
        std::vector<char> bytes(64 * 1024);
        ssize_t n = 0;
        while (trickling && (n = ::recv(trickler.impl()->sockfd(), bytes.data(), bytes.size(), 0)) > 0) {
            taken += static_cast<std::size_t>(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The server thread's end removes the record; before, not within the bound.
    const bool ended = nx::testing::eventually([&] { return limited.manager->connectionCount() == 0; },
                                               std::chrono::seconds(20));
    const auto took = std::chrono::steady_clock::now() - start;
    trickling = false;
    ::shutdown(trickler.impl()->sockfd(), SHUT_RDWR);
    peer.join();
    EXPECT_TRUE(ended) << "the trickling reader still holds its server thread";
    EXPECT_LT(taken.load(), static_cast<std::size_t>(hugeBodyBytes));
    EXPECT_GE(took, std::chrono::milliseconds(200)) << "not cut before the base of its deadline";
}

// A client that closes its sending side right behind its request (a
// half-close: curl with a body from a pipe, shutdown(SHUT_WR)) gets its
// answer and then the connection's end; the close used to come with the
// head into the held-back connection, which was dropped unanswered.
TEST_F(ServerFactoryTest, a_client_that_half_closes_behind_its_request_is_answered_then_closed)
{
    LimitedServer limited(ClientConnectionManager::ConnectionLimits{});
    ASSERT_TRUE(limited.started);
    struct Case {
        const char* name;
        std::string request;
        std::string body;
    };
    const Case cases[] = {
        {"a GET", "GET / HTTP/1.1\r\nHost: peer\r\n\r\n", "hello"},
        {"a POST with its body", "POST /upload HTTP/1.1\r\nHost: peer\r\nContent-Length: 7\r\n\r\npayload", "7"},
        {"a chunked POST", "POST /upload HTTP/1.1\r\nHost: peer\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Poco::Net::StreamSocket client(limited.server);
        client.setReceiveTimeout(Poco::Timespan(20, 0));
        client.sendBytes(c.request.data(), static_cast<int>(c.request.size()));
        client.shutdownSend();
        // To the server's close after the answer (or a time-out: nothing below).
        const std::string answer = receiveToEnd(client);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        const std::size_t headEnd = answer.find("\r\n\r\n");
        EXPECT_EQ(headEnd == std::string::npos ? "<no answer>" : answer.substr(headEnd + 4), c.body);
    }
}

// Requests whose framing is not sound, each on a connection of its own and
// far more of them than a period holds: each is refused, and one warning
// (with the count of the others) tells of them.
TEST_F(ServerFactoryTest, requests_of_unsound_framing_are_refused_each_and_said_once_a_period)
{
    LimitedServer limited(ClientConnectionManager::ConnectionLimits{});
    ASSERT_TRUE(limited.started);
    const std::string unsound =
        "POST /upload HTTP/1.1\r\nHost: peer\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    for (int i = 0; i < 30; ++i) {
        Poco::Net::StreamSocket client(limited.server);
        client.setReceiveTimeout(Poco::Timespan(20, 0));
        client.sendBytes(unsound.data(), static_cast<int>(unsound.size()));
        const std::string answer = receiveToEnd(client);
        EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << i << ": " << answer;
    }
    EXPECT_EQ(log.count("refused with 400: its framing is not sound."), 30u);
    EXPECT_EQ(log.count("Warning: Request from "), 1u);
}

TEST_F(ServerFactoryTest, servers_follow_the_host_adapters_in_a_namespace)
{
    auto space = nx::testing::Net_namespace::create();
    if (!space) {
        NX_SKIP_MISSING("no network namespace (needs CAP_SYS_ADMIN and ip)");
    }
    ASSERT_TRUE(nx::testing::add_dummy_link(*space, "dummy0", {"fd00::1/64", "fd00::2/64"}));
    if (nx::testing::find_program("curl").empty()) {
        NX_SKIP_MISSING("curl is not installed");
    }
    const std::vector<std::string> inside = space->exec_prefix();
    // Sockets are made by the thread that raises the host events: it lives in the namespace.
    std::thread scenario([&] {
        space->enter_this_thread();
        HTTPServerFactory::Parameter param;
        param.port = 8080;
        HTTPServerFactory factory(param, handlers());
        ASSERT_TRUE(factory.startup());
        const CurlResult loopback = runCurl({"-g", "-w", " %{http_code}", "http://[::1]:8080/"}, inside);
        EXPECT_EQ(loopback.output, "hello 200");

        sfwhost::Driver driver(*host.dispatcher);
        ASSERT_TRUE(driver.addIPAdapter("fd00::1"));
        EXPECT_EQ(log.count("Info: ---> IpAdapter fd00::1 added for port: 8080"), 1u);
        const CurlResult adapter =
            runCurl({"-g", "--interface", "fd00::2", "-w", " %{http_code}", "http://[fd00::1]:8080/who"}, inside);
        EXPECT_EQ(adapter.output, "user=21 swid= 200");
        EXPECT_EQ(host.clientTypeRequests(), 1u);

        ASSERT_TRUE(driver.addIPAdapter("10.1.2.3"));
        EXPECT_EQ(factory.serverAddresses(), (std::vector<std::string>{"::1", "fd00::1"}));

        // The loopback server's kept connection outlives another server's removal.
        Poco::Net::StreamSocket kept(Poco::Net::SocketAddress("::1", 8080));
        kept.setReceiveTimeout(Poco::Timespan(20, 0));
        EXPECT_NE(keptGet(kept).find("200 OK"), std::string::npos);
        EXPECT_NE(keptGet(kept).find("200 OK"), std::string::npos);
        ASSERT_TRUE(driver.removeIPAdapter("fd00::1"));
        EXPECT_NE(keptGet(kept).find("200 OK"), std::string::npos) << "the third GET on the same connection";
        EXPECT_EQ(log.count("Info: ---> IpAdapter:fd00::1 removed"), 1u);
        const CurlResult gone = runCurl({"-g", "--interface", "fd00::2", "http://[fd00::1]:8080/"}, inside);
        EXPECT_EQ(gone.exitCode, 7) << "connection refused once the listener is gone";
        EXPECT_EQ(factory.serverAddresses(), std::vector<std::string>{"::1"});
    });
    scenario.join();
}

} // namespace
} // namespace sfw_comm_test
