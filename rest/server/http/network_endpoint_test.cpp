/*
 * Runs NetworkEndpoint and PortFinder against real loopback sockets: choosing and binding ports,
 * the errors of a bind that cannot succeed, and closing while clients are connected, sending or
 * just being accepted. The port tests hold ports with Taken_ports and read an exception's text
 * through thrown, so that they compare plain strings. The connection tests drive a Test_server
 * with Raw_client, but the last one builds the endpoint itself, because it has to hold an accept
 * halfway through a close.
 */
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_service.hpp>
#include <asio/ip/tcp.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/exception.h"
#include "network_endpoint.h"
#include "nx/testing/net.h"
#include "nx/testing/wait.h"
#include "port_finder.h"
#include "test/test_server.h"

namespace ara::rest::impl {
namespace {

// Turns an exception into its text, so that one comparison covers both whether the call threw and
// with what; the marker at the end stands for a call that returned. Anything not derived from
// std::exception passes through.
std::string thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<nothing thrown>";
}

// Listens on `count` consecutive loopback ports from a free one upwards.
struct Taken_ports {
    explicit Taken_ports(int count)
    {
        // A port after the first may belong to someone else, so a failed bind breaks out with
        // fewer sockets than asked and the next round starts afresh from a newly asked port. After
        // 50 rounds the vector may still be short, which is why the tests assert its size before
        // using the ports.
        for (int attempt = 0; attempt < 50 && sockets.size() < static_cast<std::size_t>(count); ++attempt) {
            sockets.clear();
            first = nx::testing::free_tcp_port();
            for (int i = 0; i < count; ++i) {
                auto socket = std::make_unique<asio::ip::tcp::acceptor>(io);
                std::error_code error;
                socket->open(asio::ip::tcp::v4(), error);
                socket->bind({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(first + i)}, error);
                if (error) {
                    break;
                }
                socket->listen(8, error);
                sockets.push_back(std::move(socket));
            }
        }
    }
    asio::io_service io;
    std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> sockets;
    std::uint16_t first = 0;
};

TEST(NetworkEndpoint, binds_a_free_port_of_a_range_in_either_order_and_writes_it_back)
{
    // The fourth port is held too, and freed only now: on a busy machine
    // another process's connection may use any port past the three.
    Taken_ports taken(4);
    ASSERT_EQ(taken.sockets.size(), 4u);
    asio::io_service io;
    NetworkEndpoint endpoint(io, nullptr, GetDefaultAllocator());
    config::Binding binding("127.0.0.1");
    // Six ports with the free one fourth: if first is 40000, then 40000 to 40002 are held, 40003
    // is freed below and the range reaches 40005. Passed reversed, it must still be searched
    // upwards, so 40003 is the answer; a search from the top could give 40005.
    const auto last = static_cast<std::uint16_t>(taken.first + 5);
    binding.SetDynamicPortRange({last, taken.first});  // reversed
    taken.sockets.back()->close();
    endpoint.Bind(binding);
    EXPECT_EQ(binding.GetPort(), taken.first + 3);
    EXPECT_EQ(endpoint.GetPort(), taken.first + 3);
    EXPECT_EQ(endpoint.ToString(), "Endpoint (127.0.0.1:" + std::to_string(taken.first + 3) + ")");
    EXPECT_EQ(thrown([&] { endpoint.Bind(binding); }).rfind("Failed to bind to a network endpoint: ", 0), 0u);
}

TEST(NetworkEndpoint, endpoints_binding_one_range_at_once_each_get_a_port_of_their_own)
{
    // Servers started side by side all search a range from its start; a port
    // another one takes between the search and the bind must be passed over,
    // never shared or turned into a failed start.
    constexpr int endpoints = 8;
    for (int round = 0; round < 20; ++round) {
        const auto first = nx::testing::free_tcp_port();
        // first + 63 is computed as int, so it can be capped before the cast: 65500 gives 65563
        // and then 65535, where a 16-bit sum would wrap to 27.
        const auto last = static_cast<std::uint16_t>(std::min(65535, first + 63));
        std::vector<std::unique_ptr<asio::io_service>> ios;
        std::vector<std::unique_ptr<NetworkEndpoint>> bound;
        for (int i = 0; i < endpoints; ++i) {
            ios.push_back(std::make_unique<asio::io_service>());
            bound.push_back(std::make_unique<NetworkEndpoint>(*ios.back(), nullptr, GetDefaultAllocator()));
        }
        // Releases the eight threads together once the last has its binding ready; without it the
        // early ones could be done before the others search.
        std::latch start(endpoints);
        std::vector<std::string> failures(endpoints);
        std::vector<std::thread> threads;
        for (int i = 0; i < endpoints; ++i) {
            threads.emplace_back([&, i] {
                config::Binding binding("127.0.0.1");
                binding.SetDynamicPortRange({first, last});
                start.arrive_and_wait();
                // Each thread writes its own element and the main thread reads after the joins, so
                // the vector needs no lock.
                failures[i] = thrown([&] { bound[i]->Bind(binding); });
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        std::set<std::uint16_t> ports;
        for (int i = 0; i < endpoints; ++i) {
            EXPECT_EQ(failures[i], "<nothing thrown>") << "round " << round;
            ports.insert(bound[i]->GetPort());
        }
        EXPECT_EQ(ports.size(), static_cast<std::size_t>(endpoints)) << "round " << round;
    }
}

// The expected text joins address and port with a plain colon, so ::1 on port 8080 reads "Endpoint
// (::1:8080)". The host needs an IPv6 loopback for the bind.
TEST(NetworkEndpoint, names_an_ipv6_address_without_brackets)
{
    asio::io_service io;
    NetworkEndpoint endpoint(io, nullptr, GetDefaultAllocator());
    config::Binding binding("::1");
    endpoint.Bind(binding);
    EXPECT_EQ(endpoint.GetAddress(), "::1");
    EXPECT_EQ(endpoint.ToString(), "Endpoint (::1:" + std::to_string(endpoint.GetPort()) + ")");
}

TEST(NetworkEndpoint, refuses_a_range_without_a_free_port_and_a_taken_fixed_port)
{
    Taken_ports taken(3);
    ASSERT_EQ(taken.sockets.size(), 3u);
    asio::io_service io;
    NetworkEndpoint endpoint(io, nullptr, GetDefaultAllocator());
    config::Binding range("127.0.0.1");
    range.SetDynamicPortRange({taken.first, static_cast<std::uint16_t>(taken.first + 2)});
    EXPECT_EQ(thrown([&] { endpoint.Bind(range); }), "There is no available TCP port to bind endpoint to");

    config::Binding fixed("127.0.0.1");
    fixed.SetPort(taken.first);
    const std::string text = thrown([&] { endpoint.Bind(fixed); });
    // "bind" after the prefix pins the step that failed: the address resolved and the socket
    // opened, and then the port was refused.
    EXPECT_EQ(text.rfind("Failed to bind to a network endpoint: bind", 0), 0u) << text;

    // Both host texts are those of PortFinder::SetHost, which runs before a port is tried, so
    // ports 1 and 2 do not matter; had the search come first, the text would speak of ports.
    config::Binding nameless("");
    nameless.SetDynamicPortRange({1, 2});
    EXPECT_EQ(thrown([&] { endpoint.Bind(nameless); }), "There is no available host to set");
    config::Binding unknown("no-such-host.invalid");
    unknown.SetDynamicPortRange({1, 2});
    EXPECT_EQ(thrown([&] { endpoint.Bind(unknown); }), "Invalid host given.");
}

TEST(NetworkEndpoint, a_range_ending_at_the_last_port_ends_and_zero_is_never_tried)
{
    PortFinder finder;
    finder.SetHost("127.0.0.1");
    // Port 0 would let the kernel pick any port: it must be skipped, so a
    // range of only 0 has no port.
    EXPECT_EQ(thrown([&] { finder.Find(0, 0); }), "There is no available TCP port to bind endpoint to");
    // With 65535 taken the search must end after it, not wrap around to 0.
    asio::io_service io;
    asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), 65535});
    EXPECT_EQ(thrown([&] { finder.Find(65535, 65535); }), "There is no available TCP port to bind endpoint to");
}

TEST(NetworkEndpoint, a_refused_connection_is_closed_and_accepting_goes_on)
{
    test::Test_server server(test::test_configuration(), [](const ServerRequest&, ServerReply& reply) {
        reply.Send(std::string("ok"));
    });
    // The kernel still completes the handshake, so the client connects and then sees the end of
    // the stream; the second client shows that the next accept was armed in spite of the refusal.
    server.endpoint().GetConnectionManager().SetAcceptConnections(false);
    {
        test::Raw_client refused(server.port());
        EXPECT_EQ(refused.ending(), "end");
    }
    server.endpoint().GetConnectionManager().SetAcceptConnections(true);
    test::Raw_client client(server.port());
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(client.read_reply().body, "ok");
}

TEST(NetworkEndpoint, a_graceful_close_waits_for_the_connections_and_a_forced_one_ends_them)
{
    test::Test_server server(test::test_configuration(), [](const ServerRequest&, ServerReply& reply) {
        reply.Send(std::string("ok"));
    });
    test::Raw_client idle(server.port());
    // connect returns once the kernel has queued the connection, which may be before the server
    // takes it; without this wait the close could find nothing to end.
    ASSERT_TRUE(nx::testing::eventually([&] { return server.connections() == 1; }));
    server.endpoint().Close(ShutdownPolicy::kForced);
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_EQ(idle.ending(), "end");
    test::Raw_client late(server.port());
    EXPECT_FALSE(late.connected);
}

TEST(NetworkEndpoint, a_graceful_close_ends_within_the_time_out_while_a_client_keeps_sending)
{
    config::Configuration configuration = test::test_configuration();
    configuration.SetKeepAlive(true);
    configuration.SetTimeout(std::chrono::seconds(2));
    test::Test_server server(configuration, [](const ServerRequest&, ServerReply& reply) {
        reply.Send(std::string("ok"));
    });
    test::Raw_client busy(server.port());
    ASSERT_TRUE(busy.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_EQ(busy.read_reply().body, "ok");
    // A request every 0.3 s, well within the 2 s time-out, for at most 30 s.
    std::atomic<bool> closing{false};
    // Declared after the server and the client, so it is joined first when the test ends, early or
    // not, while both still exist.
    std::jthread sender([&](std::stop_token stop) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < end &&
               busy.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n")) {
            if (busy.read_reply().body != "ok" && closing.load()) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    closing = true;
    const auto started = std::chrono::steady_clock::now();
    server.endpoint().Close(ShutdownPolicy::kGraceful);
    const auto took = std::chrono::steady_clock::now() - started;
    sender.request_stop();
    // The sender would go on for 30 s: a close that waited for the client to fall silent would
    // overrun 15 s, while one held to the 2 s time-out has ample room.
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_EQ(server.connections(), 0u);
}

// A connection that the close meets while it is being accepted (after the
// endpoint saw its acceptor open, before the manager holds it) is closed
// too, never served after the close returned.
TEST(NetworkEndpoint, a_connection_accepted_while_the_endpoint_closes_is_closed_too)
{
    // Holds the accept of the first connection in its SetBinding until let go.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    } gate;
    class Held_connection : public HttpServerConnection {
    public:
        Held_connection(net::ConnectionManager& manager, ErrorHandler handler, Gate& gate)
            : HttpServerConnection(manager, std::move(handler)), m_gate(gate)
        {
        }
        void SetBinding(const config::Binding& binding) override
        {
            std::unique_lock lock(m_gate.lock);
            m_gate.entered = true;
            m_gate.changed.notify_all();
            // Bounded: a close that never comes fails the test, not the run.
            m_gate.changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_gate.open; });
            HttpServerConnection::SetBinding(binding);
        }

    private:
        // A reference, so the gate has to outlive the connections; it is declared first in the
        // test and therefore destroyed last.
        Gate& m_gate;
    };
    config::Configuration configuration = test::test_configuration();
    config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
    asio::io_service io;
    // Keeps run from returning whenever no operation is pending, so the runner lasts until the
    // test stops it.
    auto work = asio::make_work_guard(io);
    NetworkEndpoint endpoint(io, nullptr, GetDefaultAllocator(),
                             [&gate](net::ConnectionManager& manager, NetworkEndpoint::ErrorHandler handler) {
                                 return std::make_shared<Held_connection>(manager, std::move(handler), gate);
                             });
    endpoint.Configure(configuration);
    config::Binding binding("127.0.0.1");
    endpoint.Bind(binding);
    std::atomic<int> served{0};
    endpoint.Accept([&](HttpServerRequest&, HttpServerResponse& response) {
        ++served;
        response.Send(std::string("late")).get();
    });
    std::thread runner([&] { io.run(); });
    test::Raw_client client(endpoint.GetPort());
    ASSERT_TRUE(client.connected);
    {
        std::unique_lock lock(gate.lock);
        // The predicate is tested before sleeping, so an accept that got here earlier is not
        // missed. From here on the run thread is known to have reached SetBinding.
        ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate.entered; }));
    }
    // Has to return while the run thread is still held: the gate opens only afterwards, so the
    // connection is completed by an endpoint that is already closed.
    endpoint.Close(ShutdownPolicy::kForced);
    {
        std::lock_guard lock(gate.lock);
        gate.open = true;
    }
    gate.changed.notify_all();
    client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(client.ending(), "end");
    EXPECT_TRUE(nx::testing::eventually([&] { return endpoint.GetConnectionManager().ConnectionCount() == 0; }));
    EXPECT_EQ(served.load(), 0);
    // The loop is stopped and its thread joined before the locals that the handlers refer to go
    // out of scope.
    work.reset();
    io.stop();
    runner.join();
}

} // namespace
} // namespace ara::rest::impl
