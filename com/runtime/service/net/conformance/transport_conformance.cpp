/*
 * Runs one contract against whatever socket and timer factories the test parameter supplies. Each
 * socket or timer test builds a harness with its own I/O thread and hands the calls on sockets,
 * connections and timers to that thread. A recorder serves as receive handler: it plays back
 * scripted answers and notes the codes and bytes it was called with, while a plain UDP peer often
 * stands at the other end. The sections go from datagram sockets to stream and local sockets, then
 * timers, and end with endpoint values, which need no I/O.
 */
#include "oz/com/service/testing/transport_conformance.h"

#include <net/if.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "oz/com/service/testing/test_support.h"
#include "../udp_test_peer.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/net/socket_factory.h"
#include "nx/testing/net.h"
#include "nx/testing/temp_dir.h"

namespace oz::com::service::testing {
namespace {

using net::Connection;
using net::Endpoint;
using net::Result;
using Control = Connection::Control;
using Bytes = std::vector<std::uint8_t>;

// The I/O thread, the factories under test and everything made from them;
// sockets and connections are released on the I/O thread.
class Harness {
public:
    // Calls the environment's functions with the io context of this harness, so each test gets
    // factories of its own. The loop has to be constructed by then, which the member order
    // ensures.
    explicit Harness(const Transport_environment& environment)
        : sockets(environment.socket_factory(loop.io())), timers(environment.timer_factory(loop.io()))
    {}
    ~Harness()
    {
        // Connections are released before the sockets they came from, both in one task on the I/O
        // thread. The members themselves go afterwards, the loop last.
        loop.run([this] {
            connections.clear();
            owned.clear();
        });
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // The extra reference in owned keeps the socket until the destructor runs. A test's own
    // pointer, declared after the harness, goes earlier and on the test thread, so it is not the
    // last one.
    std::shared_ptr<net::Socket> socket(const Endpoint& local)
    {
        return loop.run([&] {
            auto made = sockets->create_socket_impl(local);
            owned.push_back(made);
            return made;
        });
    }
    std::shared_ptr<net::Socket> multicast(const Endpoint& local, const Endpoint& group)
    {
        return loop.run([&] {
            auto made = sockets->create_multicast_receive_socket_impl(local, group);
            owned.push_back(made);
            return made;
        });
    }
    // The listen of the layers above: every new connection is kept and gets
    // the recorder's handler.
    Result::Code listen(const std::shared_ptr<net::Socket>& socket, const std::shared_ptr<Recorder>& recorder)
    {
        // The accept factory captures this harness, so the harness must outlive the listening. It
        // stores the connection before returning the handler, and needs no lock because it runs on
        // the I/O thread.
        return loop.run([&] {
            return socket->accept([this, recorder](net::Raii_wrapper<Connection>&& connection) {
                connections.push_back(connection.shared());
                return recorder->handler();
            });
        });
    }
    // A connection that could not be made comes back as null and is not stored, so tests check the
    // pointer before using it.
    std::shared_ptr<Connection> connect(const std::shared_ptr<net::Socket>& socket, const Endpoint& remote,
                                        const std::shared_ptr<Recorder>& recorder)
    {
        return loop.run([&] {
            auto connection = socket->connect(remote, recorder->handler()).shared();
            if (connection) {
                connections.push_back(connection);
            }
            return connection;
        });
    }
    // Takes the bytes by value and moves them into the view, so the caller's data need not live
    // on. When this returns, the connection has been handed the payload, though the peer may not
    // have it yet.
    void transmit(const std::shared_ptr<Connection>& connection, Bytes bytes)
    {
        loop.run([&] { connection->transmit(view_of(std::move(bytes))); });
    }
    Endpoint local_endpoint(const std::shared_ptr<net::Socket>& socket)
    {
        return loop.run([&] { return socket->local_endpoint(); });
    }

    // First member on purpose: the factories below are built from its io context, and in
    // destruction it goes last, after all that uses it.
    Io_thread loop;
    std::shared_ptr<net::Socket_factory> sockets;
    std::shared_ptr<chrono::Timer_factory> timers;
    std::vector<std::shared_ptr<net::Socket>> owned;
    // Filled by listen and connect and touched on the I/O thread only, which is why tests look at
    // it inside loop.run.
    std::vector<std::shared_ptr<Connection>> connections;
};

Endpoint udp(const std::string& address, std::uint16_t port)
{
    return Endpoint(Endpoint::protocol_udp, address, port, 0);
}

Endpoint tcp(const std::string& address, std::uint16_t port)
{
    return Endpoint(Endpoint::protocol_tcp, address, port, 0);
}

// Lets the loop turn until the condition holds (or a long time passed).
template <typename Condition>
bool turn_until(Io_thread& loop, Condition condition)
{
    const auto give_up = std::chrono::steady_clock::now() + long_wait;
    // The condition is evaluated on the I/O thread, so it may read state that callbacks change
    // there without a lock. It is tested at least once, before the clock is looked at.
    while (!loop.run(condition)) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        // A short pause leaves the loop time for its own work instead of flooding it with checks.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Success is told by the low four bits: 0x10 has none set and is good, 0x11 leaves 1 and is not.
bool good(Result::Code code) { return (code & 0x0F) == 0; }

// ---------------------------------------------------------------------------
// Datagram sockets.

TEST_P(Transport_conformance, udp_listen_answers_0x10_once_and_0x11_when_already_listening)
{
    Harness h(GetParam());
    // Port 0 lets the system pick a free one; the test reads the real port back at the end.
    auto socket = h.socket(udp("127.0.0.1", 0));
    auto recorder = std::make_shared<Recorder>();
    const auto first = h.listen(socket, recorder);
    EXPECT_TRUE(good(first));
    EXPECT_EQ(first, 0x10);
    EXPECT_EQ(h.listen(socket, recorder), 0x11);
    // Stop listening forgets the accept factory; listening works again.
    h.loop.run([&] { socket->close(); });
    EXPECT_EQ(h.listen(socket, recorder), 0x10);
    EXPECT_NE(h.local_endpoint(socket).port(), 0);
}

TEST_P(Transport_conformance, udp_connect_reports_0x20_at_once_and_sends_one_datagram_per_transmit)
{
    Harness h(GetParam());
    Udp_peer peer("127.0.0.1");
    auto socket = h.socket(udp("127.0.0.1", 0));
    // The script is empty, so each call gets the second argument's answer: up to 1000 bytes, go
    // on.
    auto recorder = Recorder::answering({}, {1000, Control::proceed});
    std::vector<Result::Code> inside;
    // Connecting and reading the recorder happen in one task, so nothing else can run on the loop
    // in between. The connected code must therefore come from inside connect itself. The harness's
    // own connect would end the task too early for this.
    auto connection = h.loop.run([&] {
        auto made = socket->connect(peer.endpoint(), recorder->handler()).shared();
        inside = recorder->seen();
        h.connections.push_back(made);
        return made;
    });
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(inside, std::vector<Result::Code>{Result::connected});

    h.transmit(connection, {1});
    h.transmit(connection, {2, 2});
    // Two transmits must arrive as two datagrams with their own lengths, not as {1, 2, 2}, and
    // must carry the socket's local endpoint as their source.
    for (const auto& expected : std::vector<Bytes>{{1}, {2, 2}}) {
        auto received = peer.receive();
        ASSERT_TRUE(received);
        EXPECT_EQ(received->first, expected);
        EXPECT_EQ(received->second, h.local_endpoint(socket));
    }
    h.loop.run([&] {
        EXPECT_EQ(connection->remote_endpoint(), peer.endpoint());
        const auto identity = connection->remote_identity();
        EXPECT_EQ(identity.kind, oz::com::Identity::Kind::tcp_ip);
        EXPECT_EQ(identity.tcp_ip.port, peer.endpoint().port());
        EXPECT_EQ(identity.tcp_ip.ip_version, 4);
    });
}

// One way to answer a ten-byte datagram. The pieces are the sizes expected in order, and closes
// says whether a closed call must follow them. In next_pieces the limit of 4 yields 4, 4 and then
// the 2 bytes left.
struct Cut_case {
    const char* name;
    std::deque<Control> script; // the answer to 0x20 first
    std::vector<std::size_t> pieces;
    bool closes;
};

TEST_P(Transport_conformance, a_datagram_is_cut_by_the_answers_of_the_receive_handler)
{
    // size: the largest piece; action 0 next piece, 1 drop the rest and keep
    // the connection, 2 and 3 (or size 0) close it.
    const std::vector<Cut_case> cases{
        {"next_pieces", {{4, Control::proceed}, {4, Control::proceed}, {4, Control::proceed}}, {4, 4, 2}, false},
        {"drop_the_rest", {{4, Control::proceed}, {4, Control::finish}}, {4}, false},
        {"size_zero", {{4, Control::proceed}, {0, Control::proceed}}, {4}, true},
        {"stop", {{4, Control::proceed}, {4, Control::stop}}, {4}, true},
        {"abort", {{4, Control::proceed}, {4, Control::abort}}, {4}, true},
    };
    Harness h(GetParam());
    for (const auto& cut : cases) {
        SCOPED_TRACE(cut.name);
        // Each case gets a new socket, recorder and peer, so a connection that an earlier case
        // left open cannot take this datagram.
        auto socket = h.socket(udp("127.0.0.1", 0));
        auto recorder = Recorder::answering(cut.script, {1000, Control::proceed});
        ASSERT_EQ(h.listen(socket, recorder), 0x10);
        Udp_peer peer("127.0.0.1");
        // Each byte equals its offset, so a piece cut at the wrong place shows in its contents.
        const Bytes datagram{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        peer.send(h.local_endpoint(socket), datagram);
        // One call for connected, one for each piece and one for closed if the case ends so:
        // next_pieces gives 1 + 3 = 4, size_zero 1 + 1 + 1 = 3.
        const std::size_t calls = 1 + cut.pieces.size() + (cut.closes ? 1 : 0);
        ASSERT_TRUE(recorder->wait_for_calls(calls));
        const auto codes = recorder->seen();
        EXPECT_EQ(codes.back(), cut.closes ? Result::closed : Result::data);
        // Walks through the datagram: each piece must begin where the one before it ended.
        std::size_t offset = 0;
        const auto received = recorder->received();
        ASSERT_EQ(received.size(), cut.pieces.size());
        for (std::size_t i = 0; i < received.size(); ++i) {
            EXPECT_EQ(received[i],
                      Bytes(datagram.begin() + static_cast<std::ptrdiff_t>(offset),
                            datagram.begin() + static_cast<std::ptrdiff_t>(offset + cut.pieces[i])));
            offset += cut.pieces[i];
        }
    }
}

TEST_P(Transport_conformance, close_reports_0x22_and_stop_reports_nothing_more)
{
    Harness h(GetParam());
    Udp_peer peer("127.0.0.1");
    auto socket = h.socket(udp("127.0.0.1", 0));
    auto closing = Recorder::answering({}, {1000, Control::proceed});
    auto closed = h.connect(socket, peer.endpoint(), closing);
    ASSERT_NE(closed, nullptr);
    h.loop.run([&] { closed->close(); });
    // Read as soon as the close task has returned, without waiting, so closed must have been
    // reported by then.
    EXPECT_EQ(closing->seen(), (std::vector<Result::Code>{Result::connected, Result::closed}));

    auto stopping = Recorder::answering({}, {1000, Control::proceed});
    auto stopped = h.connect(socket, peer.endpoint(), stopping);
    ASSERT_NE(stopped, nullptr);
    // After stop, neither transmit nor close may have an effect: no bytes on the wire and no
    // closed code for the handler.
    h.loop.run([&] {
        stopped->stop();
        stopped->transmit(view_of({0xBA, 0xD0}));
        stopped->close();
    });
    // Arrives for a peer whose connection was stopped, on a socket that does not listen, so the
    // stopped handler must not hear of it.
    peer.send(h.local_endpoint(socket), {1});
    // A third connection to the same peer proves the slot is free and, by
    // datagram order, that the stopped one sent nothing.
    auto third = h.connect(socket, peer.endpoint(), Recorder::answering({}, {1000, Control::proceed}));
    ASSERT_NE(third, nullptr);
    h.transmit(third, {0x01});
    auto received = peer.receive();
    ASSERT_TRUE(received);
    // Had the stopped connection sent its two bytes, they would have been first in the peer's
    // queue and would be received here.
    EXPECT_EQ(received->first, Bytes{0x01});
    EXPECT_EQ(stopping->seen(), std::vector<Result::Code>{Result::connected});
}

TEST_P(Transport_conformance, udp_new_peers_reach_the_accept_factory_with_0x20_then_0x30)
{
    Harness h(GetParam());
    auto socket = h.socket(udp("127.0.0.1", 0));
    auto recorder = Recorder::answering({}, {1000, Control::proceed});
    ASSERT_EQ(h.listen(socket, recorder), 0x10);
    Udp_peer peer("127.0.0.1");
    peer.send(h.local_endpoint(socket), {7, 7});
    // One datagram from an unknown peer leads to two calls: connected for the new connection, then
    // data with the bytes that caused it.
    ASSERT_TRUE(recorder->wait_for_calls(2));
    EXPECT_EQ(recorder->seen(), (std::vector<Result::Code>{Result::connected, Result::data}));
    h.loop.run([&] {
        ASSERT_EQ(h.connections.size(), 1u);
        EXPECT_EQ(h.connections[0]->remote_endpoint(), peer.endpoint());
        // An accepted datagram connection has no port of its own; it shares the address of the
        // socket that listens.
        EXPECT_EQ(h.connections[0]->local_endpoint(), socket->local_endpoint());
    });

    // Stop listening: new peers are ignored, known ones are still heard.
    h.loop.run([&] { socket->close(); });
    Udp_peer stranger("127.0.0.1");
    // Sent before the known peer's datagram, so a wrongly accepted stranger would get its call in
    // first and spoil the list below.
    stranger.send(h.local_endpoint(socket), {1});
    peer.send(h.local_endpoint(socket), {2});
    ASSERT_TRUE(recorder->wait_for_calls(3));
    EXPECT_EQ(recorder->received(), (std::vector<Bytes>{{7, 7}, {2}}));
}

TEST_P(Transport_conformance, a_multicast_receive_socket_stands_for_its_group)
{
    Harness h(GetParam());
    // Random octets make it unlikely that test runs on the same network use the same group at the
    // same time.
    std::random_device seed;
    std::uniform_int_distribution<int> octet(1, 254);
    // The temporary peer only finds a free port; it is gone at the end of the statement, so the
    // receiver can take that port.
    const std::uint16_t port = Udp_peer("127.0.0.1").endpoint().port();
    const Endpoint group = udp("239.255." + std::to_string(octet(seed)) + "." + std::to_string(octet(seed)), port);
    auto receiver = h.multicast(udp("127.0.0.1", 0), group);
    auto recorder = Recorder::answering({}, {1000, Control::proceed});
    ASSERT_EQ(h.listen(receiver, recorder), 0x10);
    h.loop.run([&] {
        EXPECT_EQ(receiver->local_endpoint(), group);
        const auto identity = receiver->local_identity();
        EXPECT_EQ(identity.kind, oz::com::Identity::Kind::tcp_ip);
        EXPECT_EQ(identity.tcp_ip.port, port);
        EXPECT_EQ(identity.tcp_ip.address[0], 239);
    });

    // An ordinary unicast socket sends to the group. The receiver sits on the same host, so
    // delivery depends on multicast loopback, which endpoints have on by default.
    auto sender = h.socket(udp("127.0.0.1", 0));
    auto to_group = h.connect(sender, group, Recorder::answering({}, {1000, Control::proceed}));
    ASSERT_NE(to_group, nullptr);
    h.transmit(to_group, {4, 2});
    ASSERT_TRUE(recorder->wait_for_calls(2));
    EXPECT_EQ(recorder->seen(), (std::vector<Result::Code>{Result::connected, Result::data}));
    EXPECT_EQ(recorder->received(), (std::vector<Bytes>{{4, 2}}));
}

// ---------------------------------------------------------------------------
// Stream sockets.

TEST_P(Transport_conformance, tcp_delivers_exactly_the_bytes_asked_for)
{
    Harness h(GetParam());
    auto listener = h.socket(tcp("127.0.0.1", 0));
    // Answers connected with a request for exactly 10 bytes. The client sends 3 and then 7, and
    // the server must see them as one delivery of 10.
    auto server = Recorder::answering({{10, Control::proceed}}, {1000, Control::proceed});
    ASSERT_EQ(h.listen(listener, server), 0x10);
    const Endpoint listening = h.local_endpoint(listener);
    EXPECT_NE(listening.port(), 0);

    auto client = Recorder::answering({{1000, Control::proceed}});
    auto connection = h.connect(h.socket(tcp("127.0.0.1", 0)), listening, client);
    ASSERT_NE(connection, nullptr);
    // Unlike a datagram connect, a stream connect completes later, so the code has to be waited
    // for.
    ASSERT_TRUE(client->wait_for_calls(1));
    EXPECT_EQ(client->seen().front(), Result::connected);
    h.transmit(connection, {0, 1, 2});
    h.transmit(connection, {3, 4, 5, 6, 7, 8, 9});
    ASSERT_TRUE(server->wait_for_calls(2));
    EXPECT_EQ(server->received(), (std::vector<Bytes>{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}));

    // Stop listening closes the acceptor; a later listen opens it again.
    h.loop.run([&] { listener->close(); });
    auto refused = Recorder::answering({{1000, Control::proceed}});
    // The attempt still yields a connection; that nobody listens is told afterwards, through the
    // handler, as connect_failed.
    ASSERT_NE(h.connect(h.socket(tcp("127.0.0.1", 0)), listening, refused), nullptr);
    ASSERT_TRUE(refused->wait_for_calls(1));
    EXPECT_EQ(refused->seen().front(), Result::connect_failed);
    EXPECT_EQ(h.listen(listener, server), 0x10);
}

TEST_P(Transport_conformance, a_local_peer_is_known_by_its_process_credentials)
{
    Harness h(GetParam());
    const nx::testing::Temp_dir folder("nx_conf_");
    const Endpoint local(nx::testing::socket_path(folder, "peer.sock"), false);
    auto listener = h.socket(local);
    auto server = Recorder::answering({{1, Control::proceed}});
    ASSERT_EQ(h.listen(listener, server), 0x10);
    auto client = Recorder::answering({{1, Control::proceed}});
    // The client starts from any(local) because the path itself already belongs to the listener.
    ASSERT_NE(h.connect(h.socket(Endpoint::any(local)), local, client), nullptr);
    ASSERT_TRUE(server->wait_for_calls(1));
    h.loop.run([&] {
        // Connect stores the client's end in its own task, and the accept factory adds the
        // server's end later, so back() is the accepted one. Both ends live in this process, hence
        // the test's own process and user ids.
        ASSERT_EQ(h.connections.size(), 2u);
        const auto identity = h.connections.back()->remote_identity();
        EXPECT_EQ(identity.kind, oz::com::Identity::Kind::posix);
        EXPECT_EQ(identity.posix.process_id, static_cast<std::uint32_t>(::getpid()));
        EXPECT_EQ(identity.posix.user_id, ::getuid());
        // The folder is destroyed before the harness, so listening ends here while the folder
        // still exists.
        listener->close();
    });
}

// ---------------------------------------------------------------------------
// Timers.

TEST_P(Transport_conformance, a_timer_fires_once_on_the_loop_and_never_inside_start)
{
    Harness h(GetParam());
    auto timer = h.loop.run([&] { return h.timers->create_timer(); });
    // Atomic because the callback writes on the I/O thread while the test thread reads.
    std::atomic<int> fired{0};
    std::atomic<bool> on_loop{false};
    const bool inside = h.loop.run([&] {
        // Even with a delay of 0 the callback must wait for a later turn of the loop; otherwise it
        // would run while its caller is still in the middle of its own work.
        timer->start(std::chrono::milliseconds(0), [&] {
            ++fired;
            on_loop = h.loop.on_this_thread();
        });
        return fired.load() != 0;
    });
    EXPECT_FALSE(inside);
    ASSERT_TRUE(turn_until(h.loop, [&] { return fired.load() == 1; }));
    // Lets the loop finish what is queued, so that a second firing would be counted before the
    // check.
    h.loop.drain();
    EXPECT_EQ(fired.load(), 1);
    EXPECT_TRUE(on_loop.load());
    h.loop.run([&] { timer.reset(); });
}

TEST_P(Transport_conformance, restart_replaces_and_stop_cancels)
{
    Harness h(GetParam());
    auto timer = h.loop.run([&] { return h.timers->create_timer(); });
    std::vector<char> calls;
    // Both starts share one task, so the first cannot fire in between; only its replacement 'b'
    // may be seen.
    h.loop.run([&] {
        timer->start(std::chrono::milliseconds(0), [&] { calls.push_back('a'); });
        timer->start(std::chrono::milliseconds(0), [&] { calls.push_back('b'); });
    });
    ASSERT_TRUE(turn_until(h.loop, [&] { return !calls.empty(); }));
    // Stops a timer that is already due, stops it again while idle, and stops one that still has a
    // second to go. None of the three may throw or fire.
    h.loop.run([&] {
        timer->start(std::chrono::milliseconds(0), [&] { calls.push_back('c'); });
        timer->stop();
        timer->stop();
        timer->start(std::chrono::seconds(1), [&] { calls.push_back('d'); });
        timer->stop();
    });
    // Draining gives a callback that was queued in spite of stop the chance to run and be noticed.
    h.loop.drain();
    h.loop.drain();
    EXPECT_EQ(h.loop.run([&] { return calls; }), std::vector<char>{'b'});

    // A callback may start its own timer again.
    std::atomic<int> rounds{0};
    // Refers to itself and hands the timer a copy, so the callable that is running is not the one
    // being stored. Rounds 1 and 2 start the timer again, round 3 does not, so the count settles
    // at 3.
    std::function<void()> again = [&] {
        if (++rounds < 3) {
            timer->start(std::chrono::milliseconds(0), std::function<void()>(again));
        }
    };
    h.loop.run([&] { timer->start(std::chrono::milliseconds(0), std::function<void()>(again)); });
    EXPECT_TRUE(turn_until(h.loop, [&] { return rounds.load() == 3; }));
    // Released on the I/O thread, before the locals that its callbacks refer to go out of scope.
    h.loop.run([&] { timer.reset(); });
}

// ---------------------------------------------------------------------------
// Endpoints built from configuration values.

TEST_P(Transport_conformance, endpoints_from_protocol_address_port_and_scope)
{
    // Constructor arguments and the outcome. Protocol 255 marks an endpoint that could not be
    // built: an unreadable address, a protocol other than 6 or 17, or a multicast address with
    // TCP.
    struct Case {
        std::uint8_t protocol;
        std::string address;
        std::uint64_t scope;
        std::uint8_t expected_protocol;
        std::uint64_t expected_address_scope; // IPv6 only
    };
    // Looked up at run time because the row with "%lo" must resolve to the index this machine
    // uses.
    const std::uint64_t lo = ::if_nametoindex("lo");
    const std::vector<Case> cases{
        {17, "192.168.1.10", 0, 17, 0},    {6, "192.168.1.10", 0, 6, 0}, {6, "224.0.0.1", 0, 255, 0},
        {17, "224.224.224.245", 3, 17, 0}, {6, "ff02::1", 0, 255, 0},    {17, "fd00::1%7", 0, 17, 7},
        {17, "fe80::1%lo", 0, 17, lo},     {17, "fe80::1%3", 9, 17, 9},  {17, "not an address", 0, 255, 0},
        {61, "192.168.1.10", 0, 255, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const Endpoint endpoint(c.protocol, c.address, 30490, c.scope);
        EXPECT_EQ(endpoint.protocol(), c.expected_protocol);
        EXPECT_FALSE(endpoint.multicast_hop_limit().has_value());
        EXPECT_TRUE(endpoint.multicast_loopback());
        // Reports the scope argument as given. The address may differ: "fd00::1%7" with scope 0
        // keeps 0 here but carries 7 in the address, while "fe80::1%3" with scope 9 carries 9, so
        // a nonzero argument wins over the text.
        EXPECT_EQ(endpoint.scope_id(), c.scope);
        // Port and address are compared only for endpoints that were built; a rejected one makes
        // no promise about them here.
        if (c.expected_protocol != 255) {
            EXPECT_EQ(endpoint.port(), 30490);
            if (endpoint.is_ipv6()) {
                EXPECT_EQ(endpoint.address().to_v6().scope_id(), c.expected_address_scope);
            }
        }
    }
    // Usable as map keys: equal values are equivalent.
    EXPECT_FALSE(udp("10.0.0.1", 1) < udp("10.0.0.1", 1));
    EXPECT_TRUE(udp("10.0.0.1", 1) < udp("10.0.0.1", 2));
}

} // namespace
} // namespace oz::com::service::testing
