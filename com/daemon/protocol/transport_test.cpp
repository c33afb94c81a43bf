// The transport over real loopback sockets of libcomrt, driven on an I/O
// thread like the daemon's worker: servers, clients, agents, the listen
// path, connection close and the stop future. The transport contract itself
// is checked by the runtime's conformance suite, instantiated here with the
// socket factory this layer runs on.

#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "oz/com/runtime/task_executor_asio.h"
#include "oz/com/service/testing/transport_conformance.h"
#include "oz/com/service/testing/test_support.h"
#include "component_impl.h"
#include "listen_agent.h"
#include "connection_agent.h"
#include "nx/testing/net.h"
#include "nx/testing/wait.h"
#include "oz/com/bridge/someip/protocol/incidents.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/net/socket_factory.h"
#include "test_support.h"

namespace oz::com::bridge::someip::protocol::test {
namespace {

using oz::com::service::net::Endpoint;
using oz::com::service::testing::Io_thread;
using namespace std::chrono_literals;

// Gives the runtime an incident log of its own, so its entries don't mix with the codes the tests
// below count in the transport's log.
std::shared_ptr<oz::com::service::net::Socket_factory> runtime_sockets(std::shared_ptr<asio::io_context> io)
{
    return oz::com::service::net::create_component(std::move(io), nullptr,
                                                   std::make_shared<oz::com::Payload_buffer_manager>(),
                                                   std::make_shared<Incident_log>())
        ->get_socket_factory();
}

std::shared_ptr<oz::com::service::chrono::Timer_factory> runtime_timers(std::shared_ptr<asio::io_context> io)
{
    return oz::com::service::chrono::create_component(std::move(io), std::make_shared<Incident_log>())
        ->get_timer_factory();
}

} // namespace
} // namespace oz::com::bridge::someip::protocol::test

namespace oz::com::service::testing {
// Placed in the namespace of Transport_conformance because the macro names the suite without
// qualification; the two factory functions are spelled out in full for the same reason.
INSTANTIATE_TEST_SUITE_P(Someip_transport, Transport_conformance,
                         ::testing::Values(Transport_environment{
                             "libcomrt", oz::com::bridge::someip::protocol::test::runtime_sockets,
                             oz::com::bridge::someip::protocol::test::runtime_timers}),
                         environment_name);
} // namespace oz::com::service::testing

namespace oz::com::bridge::someip::protocol::test {
namespace {

// Port 0 lets the system pick a free port; Transport::bound() tells which one it became.
Endpoint udp(std::uint16_t port) { return {Endpoint::protocol_udp, "127.0.0.1", port, 0}; }
Endpoint tcp(std::uint16_t port) { return {Endpoint::protocol_tcp, "127.0.0.1", port, 0}; }

// Service id and interface version stay at their defaults, because the client or server that sends
// the message puts its own key there.
Message_tx request(std::uint16_t method_id, const Bytes& payload, std::uint8_t type = message_type::request)
{
    Message_tx message;
    message.header.set_method_id(method_id);
    message.header.set_client_id(0x0042);
    message.header.set_session_id(7);
    message.header.set_message_type(type);
    message.header.set_payload_size(payload.size());
    message.payload.payload = nx::com::runtime::Payload_view(std::make_shared<Bytes>(payload));
    return message;
}

std::string payload_of(const Message_rx& message)
{
    return hex(message.payload.payload.begin, message.payload.payload.end);
}

// Everything seen on the I/O thread, read by the test under the lock.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> requests;
    std::vector<std::string> responses;
    std::vector<Client::Connection_state> states;

    // Takes one of this object's own vectors by reference and reads it only under the lock, so a
    // test can compare the copy while the I/O thread goes on writing.
    template <typename T>
    std::vector<T> copy(const std::vector<T>& from)
    {
        std::lock_guard lock(mutex);
        return from;
    }
};

// The component on an I/O thread; everything it makes is released there.
class Transport : public ::testing::Test {
protected:
    Transport()
    {
        component = loop.run([&] {
            return std::static_pointer_cast<Component_impl>(create_component(
                runtime_sockets(loop.io()), std::make_shared<oz::com::runtime::Task_executor_asio>(loop.io()), log));
        });
    }
    // Servers, clients and connection handles go first, on the thread that uses them. The drain
    // lets work they left in the queue run while the component still exists; the component goes
    // last.
    ~Transport() override
    {
        loop.run([&] {
            servers.clear();
            clients.clear();
            handles.clear();
        });
        loop.drain();
        loop.run([&] { component.reset(); });
    }

    // A server that answers every request with a response carrying the
    // request's payload reversed.
    Server& echo_server(std::uint16_t service_id, const Endpoint& local)
    {
        return loop.run([&]() -> Server& {
            servers.push_back(component->create_server(service_id, 1, local));
            Server& server = *servers.back();
            // The handler keeps a reference to the server. It stays valid when `servers` grows,
            // since the vector moves the unique_ptrs and not the servers they own.
            server.start_impl([this, &server](Message_rx&& message, std::shared_ptr<Remote_client> client) {
                const std::string text = payload_of(message);
                {
                    // Held for the push alone, so the lock is free again before the answer is
                    // sent.
                    std::lock_guard lock(seen.mutex);
                    seen.requests.push_back(text);
                }
                Bytes reversed(message.payload.payload.begin, message.payload.payload.end);
                // Reversing tells an answer from a request that merely came back: 010203 is
                // answered with 030201.
                std::reverse(reversed.begin(), reversed.end());
                Message_tx answer = request(message.header.method_id(), reversed, message_type::response);
                server.send(answer, client);
            });
            return server;
        });
    }
    // Asked on the I/O thread, where the socket is used.
    Endpoint bound(Server& server)
    {
        return loop.run([&] { return server.local_endpoint(); });
    }
    Client& client_to(std::uint16_t service_id, const Endpoint& local, const Endpoint& remote)
    {
        return loop.run([&]() -> Client& {
            clients.push_back(component->get_client_factory()->create_client(service_id, 1, local));
            Client& client = *clients.back();
            // Remote endpoint and message handler are in place before connect(), so no state
            // change or response can come before there is something to take it.
            client.set_remote_endpoint(remote);
            client.set_message_handler([this](Message_rx&& message) {
                std::lock_guard lock(seen.mutex);
                seen.responses.push_back(payload_of(message));
            });
            // The returned handle is kept because the connection depends on it: tests that clear
            // `handles` let the connection go.
            handles.push_back(client.connect([this](Client::Connection_state state) {
                std::lock_guard lock(seen.mutex);
                seen.states.push_back(state);
            }));
            return client;
        });
    }
    // Looks at the newest state only. A test that has already seen a connected state must clear
    // `states` first, or this returns at once.
    bool connected()
    {
        return nx::testing::eventually([&] {
            const auto states = seen.copy(seen.states);
            return !states.empty() && states.back() == Client::Connection_state::connected;
        });
    }

    // Declared first and so destroyed last: the thread and its context outlive the members below.
    Io_thread loop;
    std::shared_ptr<Incident_log> log = std::make_shared<Incident_log>();
    std::shared_ptr<Component_impl> component;
    std::vector<std::unique_ptr<Server>> servers;
    std::vector<std::unique_ptr<Client>> clients;
    // Index i belongs to the i-th connect of the test, not necessarily to clients[i], as one
    // client can connect more than once.
    std::vector<std::shared_ptr<Server_connection>> handles;
    Seen seen;
};

// Each round uses a server and a client of its own; those of the UDP round stay alive during the
// TCP round.
TEST_F(Transport, request_and_response_over_udp_and_tcp)
{
    for (const auto& local : {udp(0), tcp(0)}) {
        SCOPED_TRACE(local.to_string());
        seen.requests.clear();
        seen.responses.clear();
        seen.states.clear();
        Server& server = echo_server(0x1234, local);
        Client& client = client_to(0x1234, local.protocol() == Endpoint::protocol_udp ? udp(0) : tcp(0), bound(server));
        ASSERT_TRUE(connected());
        loop.run([&] { client.send(request(0x0001, {1, 2, 3})); });
        ASSERT_TRUE(nx::testing::eventually([&] { return seen.copy(seen.responses).size() == 1; }));
        EXPECT_EQ(seen.copy(seen.requests), std::vector<std::string>{"010203"});
        EXPECT_EQ(seen.copy(seen.responses), std::vector<std::string>{"030201"});
    }
    // One client connection per round, so two in the log both rounds share.
    EXPECT_EQ(log->count(incidents::client_connection_added.code), 2U);
}

// Sends raw datagrams from an outside UDP socket.
class Raw_udp {
public:
    Raw_udp() : m_socket(m_io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
    void send(const Bytes& bytes, std::uint16_t port)
    {
        m_socket.send_to(asio::buffer(bytes), asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), port));
    }
    std::uint16_t port() const { return m_socket.local_endpoint().port(); }
    // Whether a datagram arrives within the time.
    std::size_t receive(Bytes& into) { return m_socket.receive(asio::buffer(into)); }
    // The port of the datagram's sender.
    std::uint16_t receive_from(Bytes& into)
    {
        asio::ip::udp::endpoint sender;
        // The caller's buffer has to have a size before the call, since that bounds what is
        // received; afterwards it is cut to the datagram's length.
        into.resize(m_socket.receive_from(asio::buffer(into), sender));
        return sender.port();
    }
    // True once something can be read, false when the time runs out. Tests that expect silence
    // pass a short time, as they wait all of it.
    bool wait_readable(std::chrono::milliseconds timeout = 10s)
    {
        pollfd poll_for{m_socket.native_handle(), POLLIN, 0};
        return ::poll(&poll_for, 1, static_cast<int>(timeout.count())) == 1;
    }

private:
    asio::io_context m_io;
    asio::ip::udp::socket m_socket;
};

// A client's connection passes on only what its clients take: a request
// (no server there) and a response of a service no client has are logged
// and dropped; the client's own response still arrives.
TEST_F(Transport, what_no_client_of_a_connection_takes_is_dropped_and_logged)
{
    Raw_udp remote;
    Client& client = client_to(0x1234, udp(0), udp(remote.port()));
    ASSERT_TRUE(connected());
    loop.run([&] { client.send(request(0x0001, {0x01})); });
    ASSERT_TRUE(remote.wait_readable());
    Bytes sent(64);
    // The client is bound to a port the system chose, so the remote learns it from the first
    // datagram.
    const auto port = remote.receive_from(sent);
    // message_bytes writes interface version 5; the client here has version 1, so the byte is
    // replaced.
    const auto from_remote = [](std::uint16_t service, std::uint8_t type, std::uint8_t payload) {
        Bytes message = message_bytes(service, 0x0001, {payload}, type);
        message[offset::interface_version] = 1;
        return message;
    };
    // The response the client takes goes last: once it has arrived, the two before it have been
    // handled and the log can be checked without further waiting.
    remote.send(from_remote(0x1234, message_type::request, 0xA1), port);
    remote.send(from_remote(0x9999, message_type::response, 0xA2), port);
    remote.send(from_remote(0x1234, message_type::response, 0xA3), port);
    ASSERT_TRUE(nx::testing::eventually([&] { return !seen.copy(seen.responses).empty(); }));
    EXPECT_EQ(seen.copy(seen.responses), std::vector<std::string>{"a3"});
    // The request's service, 0x1234, is 4660 in decimal, followed by its version 1. The response
    // for service 0x9999 is the one counted as no_connection.
    EXPECT_EQ(log->details(incidents::unknown_service.code), std::vector<std::string>{"4660 / 1"});
    EXPECT_EQ(log->count(incidents::no_connection.code), 1U);
}

TEST_F(Transport, a_server_survives_what_a_udp_peer_sends)
{
    Server& server = echo_server(0x1234, udp(0));
    const auto port = bound(server).port();
    Raw_udp peer;
    // The test messages carry interface version 5; this server is version 1.
    const auto version_1 = [](Bytes bytes) {
        bytes[offset::interface_version] = 1;
        return bytes;
    };
    const Bytes first = version_1(message_bytes(0x1234, 0x0001, {0xA1}, message_type::request));
    const Bytes second = version_1(message_bytes(0x1234, 0x0002, {0xB2}, message_type::request_no_return));
    auto version_2 = version_1(message_bytes(0x1234, 0x0003, {0xC3}));
    version_2[offset::protocol_version] = 2;
    // Seven bad datagrams, each meant for one incident: 5 bytes are no header, length 4 is below
    // 8, and length 28 announces 20 bytes that aren't there. Then come protocol version 2, message
    // type 0x20, an unknown service, and an unknown service with a small id.
    peer.send(Bytes(5, 0), port);
    peer.send(message_bytes(0x1234, 0x0004, {}, message_type::request, 4), port);
    peer.send(message_bytes(0x1234, 0x0005, {}, message_type::request, 28), port);
    peer.send(version_2, port);
    peer.send(version_1(message_bytes(0x1234, 0x0006, {0xD4}, 0x20)), port);
    peer.send(message_bytes(0x9999, 0x0007, {0xE5}), port);
    auto small_service = message_bytes(0x0005, 0x0008, {0xF6});
    small_service[offset::interface_version] = 2;
    peer.send(small_service, port);
    // The good messages go last and together: when both have been handed on, the bad datagrams
    // sent before them have been read too.
    peer.send(join({first, second}), port);
    ASSERT_TRUE(nx::testing::eventually([&] { return seen.copy(seen.requests).size() == 2; }));
    EXPECT_EQ(seen.copy(seen.requests), (std::vector<std::string>{"a1", "b2"}));
    // Compared as a whole list, so the order must match the order of sending and nothing else may
    // be logged.
    EXPECT_EQ(log->codes(),
              (std::vector<std::uint16_t>{incidents::no_header.code, incidents::malformed_header.code,
                                          incidents::truncated_payload.code, incidents::protocol_version_mismatch.code,
                                          incidents::invalid_message_type.code, incidents::service_unavailable.code,
                                          incidents::service_unavailable.code}));
    const auto entries = log->entries();
    // The detail ends with the version received and, in brackets, the one supported.
    EXPECT_TRUE(entries[3].detail.ends_with(" | 2 (1)")) << entries[3].detail;
    // 39321 is 0x9999, and 5 is the version message_bytes writes. The next entry shows that a
    // small id is padded to two hex digits.
    EXPECT_EQ(entries[5].detail, "sid: 39321 (0x9999) version: 5");
    EXPECT_EQ(entries[6].detail, "sid: 5 (0x05) version: 2");
}

// 700 one-byte datagrams from 700 source ports, more than the peers one
// endpoint keeps: a peer that something holds (a subscriber, an SD node) and
// one that has talked keep their connection, the silent senders go.
TEST_F(Transport, a_flood_of_new_senders_drops_only_silent_peers_nobody_holds)
{
    Server& server = echo_server(0x1234, udp(0));
    const auto port = bound(server).port();
    const auto agent = loop.run([&] { return component->find_listen_agent(server.local_endpoint()); });
    ASSERT_TRUE(agent);
    Raw_udp subscriber;
    Raw_udp caller;
    // Keeping this pointer is what makes the subscriber a held peer: it has sent nothing itself,
    // so without the pointer it would be as silent as the flood.
    const auto held = loop.run([&] { return server.get_remote_client(udp(subscriber.port())); });
    ASSERT_TRUE(held);
    Bytes call = message_bytes(0x1234, 0x0001, {0xA1});
    call[offset::interface_version] = 1;
    caller.send(call, port);
    // The answer proves the server has handled the call, so the caller counts as a peer that has
    // talked before the first junk datagram arrives.
    ASSERT_TRUE(caller.wait_readable()) << "answered before the flood";
    // Sent in rounds the server has read before the next one, so that a busy
    // machine's full receive buffer does not drop part of the flood.
    constexpr std::size_t flood = 700;
    constexpr std::size_t round = 50;
    for (std::size_t sent = 0; sent < flood;) {
        for (const std::size_t end = sent + round; sent < end; ++sent) {
            // A socket of its own for each datagram makes the server see a new sender each time.
            Raw_udp junk;
            junk.send(Bytes{0xFF}, port);
        }
        // Each one-byte datagram gives one no_header incident, and nothing before the flood gave
        // any, so the count has to reach 50, 100 and so on up to 700.
        ASSERT_TRUE(nx::testing::eventually([&] { return log->count(incidents::no_header.code) == sent; }))
            << log->count(incidents::no_header.code) << " of " << sent << " datagrams read";
    }
    EXPECT_EQ(loop.run([&] { return agent->connection_count(); }), max_peers_per_endpoint);
    // Takes the echo's answer out of the caller's socket; otherwise the check further down would
    // be met by it and not by the notification.
    Bytes answer(64);
    (void)caller.receive(answer);
    loop.run([&] {
        // The same object as before the flood, not a new connection to the same endpoint.
        EXPECT_EQ(agent->find_remote_client(udp(subscriber.port())), held);
        server.send(request(0x8001, {0x01}, message_type::notification), held);
        // The caller is reached by endpoint alone, which works only if the agent still knows it.
        server.send_to_endpoints(request(0x8001, {0x02}, message_type::notification), {udp(caller.port())});
    });
    EXPECT_TRUE(subscriber.wait_readable()) << "the held peer still gets what is sent to it";
    EXPECT_TRUE(caller.wait_readable()) << "and so does the one that talked";

    // Every peer held: a new one is refused, the held ones stay.
    std::vector<std::shared_ptr<Remote_client>> holders;
    loop.run([&] {
        // The subscriber fills one place and the holders fill the others, hence the + 1. The
        // caller's peer is held by nobody, so it can give way here although it has talked.
        for (std::uint16_t other = 20000; holders.size() + 1 < max_peers_per_endpoint; ++other) {
            if (auto peer = server.get_remote_client(udp(other))) {
                holders.push_back(std::move(peer));
            }
        }
        // This port lies below the range used above, so it asks for a new peer and finds no place
        // to free.
        EXPECT_FALSE(server.get_remote_client(udp(19999)));
        EXPECT_EQ(agent->find_remote_client(udp(subscriber.port())), held);
    });
    // A new sender's datagram is not even read then; one of a held peer,
    // sent after it, is.
    const auto read_before = log->count(incidents::no_header.code);
    Raw_udp stranger;
    stranger.send(Bytes{0xFF}, port);
    // Sent after the stranger's datagram, so when it has been counted the stranger's turn has
    // passed. A rise of exactly one then shows that the stranger's was left out.
    subscriber.send(Bytes{0xFF}, port);
    ASSERT_TRUE(nx::testing::eventually([&] { return log->count(incidents::no_header.code) > read_before; }));
    EXPECT_EQ(log->count(incidents::no_header.code), read_before + 1);
    EXPECT_EQ(loop.run([&] { return agent->connection_count(); }), max_peers_per_endpoint);
    // Released on the I/O thread, like everything else the component made.
    loop.run([&] { holders.clear(); });
}

TEST_F(Transport, a_listen_on_a_taken_port_succeeds_when_tried_again_after_it_frees)
{
    const auto port = nx::testing::free_udp_port();
    asio::io_context other_io;
    // A plain asio socket outside the component holds the port, so the first listen has to fail.
    auto taken = std::make_unique<asio::ip::udp::socket>(
        other_io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), port));
    Server& server = loop.run([&]() -> Server& {
        servers.push_back(component->create_server(0x1234, 1, udp(port)));
        return *servers.back();
    });
    const auto answer = [&](Message_rx&& message, std::shared_ptr<Remote_client> client) {
        server.send(request(message.header.method_id(), {0x0A}, message_type::response), client);
    };
    // start_impl gets a copy of the handler, so the failed attempt leaves `answer` usable for the
    // second.
    EXPECT_FALSE(loop.run([&] { return server.start_impl(answer); }));
    EXPECT_EQ(log->count(incidents::listen_failed.code), 1U);
    // Destroying the socket closes it and frees the port.
    taken.reset();
    // The same server object is started again; a failed start must not leave it unusable or count
    // as started.
    EXPECT_TRUE(loop.run([&] { return server.start_impl(answer); }));
    Raw_udp peer;
    Bytes call = message_bytes(0x1234, 0x0001, {0xA1});
    call[offset::interface_version] = 1;
    peer.send(call, port);
    EXPECT_TRUE(peer.wait_readable()) << "answered on the port it now listens on";
}

TEST_F(Transport, a_malformed_tcp_header_closes_the_connection)
{
    Server& server = echo_server(0x1234, tcp(0));
    Client& client = client_to(0x1234, tcp(0), bound(server));
    ASSERT_TRUE(connected());
    // The header the server reads announces 4 bytes after its length field.
    loop.run([&] { client.send(request(0x0001, {}, message_type::request)); });
    // A good request first: it shows that the connection works, so the close below comes from the
    // broken header. Its empty payload is the "" in the final comparison.
    ASSERT_TRUE(nx::testing::eventually([&] { return seen.copy(seen.requests).size() == 1; }));
    Message_tx broken = request(0x0001, {});
    // Overwrites the length 8 that request() set for an empty payload; 4 is below the minimum.
    broken.header.set_length(4);
    loop.run([&] { client.send(broken); });
    ASSERT_TRUE(nx::testing::eventually([&] {
        const auto states = seen.copy(seen.states);
        return !states.empty() && states.back() == Client::Connection_state::disconnected;
    }));
    EXPECT_EQ(log->count(incidents::malformed_header.code), 1U);
    // Nothing goes out over a connection that has failed: a fresh client's
    // request, sent after it, is the only one that arrives.
    loop.run([&] { client.send(request(0x0001, {9})); });
    {
        // Clears the old client's states, so that connected() waits for the fresh client. The lock
        // is needed because the I/O thread may still be writing.
        std::lock_guard lock(seen.mutex);
        seen.states.clear();
    }
    Client& fresh = client_to(0x1234, tcp(0), bound(server));
    ASSERT_TRUE(connected());
    loop.run([&] { fresh.send(request(0x0001, {8})); });
    ASSERT_TRUE(nx::testing::eventually([&] { return seen.copy(seen.requests).size() >= 2; }));
    // Payload 9, sent over the failed connection, is missing; 8 from the fresh client came
    // through.
    EXPECT_EQ(seen.copy(seen.requests), (std::vector<std::string>{"", "08"}));
}

TEST_F(Transport, servers_on_one_endpoint_share_its_agent_and_the_first_handler_stays)
{
    const auto port = nx::testing::free_udp_port();
    Server& first = echo_server(0x1234, udp(port));
    int second_calls = 0;
    const bool shared = loop.run([&] {
        // Same service, version and endpoint as the first server, so both use one key in one
        // agent.
        servers.push_back(component->create_server(0x1234, 1, udp(port)));
        servers.back()->start_impl([&](Message_rx&&, std::shared_ptr<Remote_client>) { ++second_calls; });
        // The lookup by the first server's endpoint and the get by the second's must lead to the
        // same agent.
        return component->find_listen_agent(first.local_endpoint()) ==
            component->get_listen_agent(servers.back()->local_endpoint());
    });
    EXPECT_TRUE(shared);
    Client& client = client_to(0x1234, udp(0), udp(port));
    ASSERT_TRUE(connected());
    loop.run([&] { client.send(request(1, {1})); });
    ASSERT_TRUE(nx::testing::eventually([&] { return seen.copy(seen.responses).size() == 1; }));
    // A plain int, so it is read on the thread that would write it.
    EXPECT_EQ(loop.run([&] { return second_calls; }), 0);
    // Stopping either removes the service; the endpoint stops listening.
    loop.run([&] { servers.back()->stop(); });
    // The second server's stop removed the key both servers use. The agent can still be found, but
    // no longer listens.
    EXPECT_FALSE(loop.run([&] { return component->find_listen_agent(udp(port))->started(); }));

    // A server added there again listens again, on the same socket.
    std::atomic<int> third_calls{0};
    const bool same_agent = loop.run([&] {
        const auto agent = component->find_listen_agent(udp(port));
        servers.push_back(component->create_server(0x1234, 1, udp(port)));
        servers.back()->start_impl([&](Message_rx&&, std::shared_ptr<Remote_client>) { ++third_calls; });
        // The agent is taken before the new server is made and compared after its start, to see
        // that it was started again and not replaced.
        return agent == component->find_listen_agent(udp(port)) && agent->started();
    });
    EXPECT_TRUE(same_agent);
    loop.run([&] { client.send(request(1, {2})); });
    // The client from before the stop is used again, so its old connection has to reach the new
    // handler.
    EXPECT_TRUE(nx::testing::eventually([&] { return third_calls.load() == 1; }));
}

TEST_F(Transport, a_listen_failure_is_logged_and_does_not_end_the_daemon)
{
    const auto port = nx::testing::free_tcp_port();
    auto other_log = std::make_shared<Incident_log>();
    // A second component with its own log on the same I/O thread stands in for another daemon that
    // wants the port.
    auto other = loop.run([&] {
        return create_component(runtime_sockets(loop.io()),
                                std::make_shared<oz::com::runtime::Task_executor_asio>(loop.io()), other_log);
    });
    echo_server(0x1234, tcp(port));
    std::unique_ptr<Server> second;
    loop.run([&] {
        second = other->create_server(0x5678, 1, tcp(port));
        second->start_impl([](Message_rx&&, std::shared_ptr<Remote_client>) {});
    });
    EXPECT_EQ(other_log->count(incidents::listen_failed.code), 1U);
    // The failure may be logged but must not be reported as something that ends the process.
    EXPECT_EQ(other_log->terminations(), 0);
    // The first server still serves.
    Client& client = client_to(0x1234, tcp(0), tcp(port));
    ASSERT_TRUE(connected());
    loop.run([&] { client.send(request(1, {5})); });
    EXPECT_TRUE(nx::testing::eventually([&] { return seen.copy(seen.responses).size() == 1; }));
    // Server and second component are locals outside the fixture's clean-up, so the test releases
    // them itself on the I/O thread, the server before its component.
    loop.run([&] {
        second->stop();
        second.reset();
        other.reset();
    });
}

TEST_F(Transport, peers_kept_per_endpoint_are_bounded)
{
    Server& server = echo_server(0x1234, udp(0));
    const auto agent = loop.run([&] { return component->find_listen_agent(server.local_endpoint()); });
    ASSERT_TRUE(agent);
    loop.run([&] {
        // Makes 50 peers more than an endpoint keeps. Each returned pointer is dropped at once, so
        // nobody holds a peer and older ones can give way to newer ones.
        for (std::uint16_t port = 20000; port < 20000 + max_peers_per_endpoint + 50; ++port) {
            EXPECT_TRUE(server.get_remote_client(udp(port)));
        }
    });
    EXPECT_EQ(loop.run([&] { return agent->connection_count(); }), max_peers_per_endpoint);
    // The newest peer is still known, the oldest is gone.
    loop.run([&] {
        // The last port of the loop is 20000 + max_peers_per_endpoint + 49; the first, 20000, is
        // among the 50 that had to go.
        EXPECT_TRUE(agent->find_remote_client(udp(static_cast<std::uint16_t>(20000 + max_peers_per_endpoint + 49))));
        EXPECT_FALSE(agent->find_remote_client(udp(20000)));
    });
}

// The stop meets a connection being closed: its close is reported later on
// the same worker, so the future the stop returns is still pending there,
// and completes once the closing task has run.
TEST_F(Transport, the_stop_future_waits_for_connections_being_closed)
{
    Server& server = echo_server(0x1234, tcp(0));
    client_to(0x1234, tcp(0), bound(server));
    ASSERT_TRUE(connected());
    // Closing, stopping and looking at the future happen in one task. The close is reported by a
    // later task on the same thread, so it can't slip in between and the future is pending for
    // certain.
    auto [future, pending_at_return] = loop.run([&] {
        // The client's connection goes while its transport is open.
        handles.clear();
        auto stopped = component->stop();
        // Waiting for zero seconds only asks whether the future is ready. A real wait here would
        // block the thread that has to complete it.
        const bool pending = stopped.wait_for(0s) == std::future_status::timeout;
        return std::pair(std::move(stopped), pending);
    });
    EXPECT_TRUE(pending_at_return);
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    // The stop future can be taken once; a second stop() ends in std::future_error.
    EXPECT_THROW(loop.run([&] { return component->stop(); }), std::future_error);
}

// The last server of an endpoint goes while a TCP peer's connection to it
// is open: the listen agent goes with it and lets go of that connection, so
// the peer learns of the close, and what it still sends reaches nothing that
// is gone; the endpoint no longer accepts.
TEST_F(Transport, a_server_gone_while_its_tcp_peer_is_connected_leaves_nothing_behind)
{
    Server& server = echo_server(0x1234, tcp(0));
    // Copied now, because the server is destroyed before the last check needs its endpoint.
    const Endpoint local = bound(server);
    Client& client = client_to(0x1234, tcp(0), local);
    ASSERT_TRUE(connected());
    loop.run([&] { client.send(request(1, {1})); });
    ASSERT_TRUE(nx::testing::eventually([&] { return seen.copy(seen.responses).size() == 1; }));

    // One task for all three steps: the client sends its second request before it can have learned
    // of the close.
    loop.run([&] {
        servers.front()->stop();
        servers.clear();
        client.send(request(1, {2}));
    });
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto states = seen.copy(seen.states);
        return states.back() == Client::Connection_state::disconnected;
    }));
    // Gives work still queued a chance to run, so a late second request or response would show up
    // in the counts.
    loop.drain();
    EXPECT_EQ(seen.copy(seen.requests).size(), 1u);
    EXPECT_EQ(seen.copy(seen.responses).size(), 1u);
    EXPECT_FALSE(loop.run([&] { return component->find_listen_agent(local) != nullptr; }));
}

TEST_F(Transport, a_client_reuses_the_agent_of_an_earlier_client_on_the_same_endpoints)
{
    Server& server = echo_server(0x1234, udp(0));
    // A fixed local port makes both clients name the same pair of endpoints; only their services
    // differ.
    const auto port = nx::testing::free_udp_port();
    client_to(0x1234, udp(port), bound(server));
    client_to(0x5678, udp(port), bound(server));
    loop.run([&] {
        // The public handle type doesn't show the agent, so the test casts to the class behind it.
        const auto& first = static_cast<Client_to_connection_impl&>(*handles[0]);
        const auto& second = static_cast<Client_to_connection_impl&>(*handles[1]);
        EXPECT_EQ(first.agent(), second.agent());
    });
}

// Two SD-like servers: a remote one sends to the group, ours receives it on
// the group and answers through its unicast socket.
TEST_F(Transport, a_multicast_message_is_answered_from_the_unicast_socket)
{
    // A random group address and a free port keep test runs on one machine or network from hearing
    // each other's traffic.
    std::random_device seed;
    std::uniform_int_distribution<int> octet(1, 254);
    const auto group_port = nx::testing::free_udp_port();
    const Endpoint group(Endpoint::protocol_udp,
                         "239.255." + std::to_string(octet(seed)) + "." + std::to_string(octet(seed)), group_port, 0);
    Message_tx sd = request(sd_method_id, {0xC0}, message_type::notification);
    // Written and read on the I/O thread only, which is why the checks go through loop.run instead
    // of a lock.
    std::vector<Endpoint> senders;
    std::unique_ptr<Multicast_server> ours;
    // The remote one records what reaches it in seen.requests.
    Server& remote = echo_server(sd_service_id, udp(0));
    loop.run([&] {
        // Bound to a unicast port the system picks and, separately, to the group.
        ours = component->create_multicast_server(sd_service_id, 1, udp(0), group);
        ours->start_impl([](Message_rx&&, std::shared_ptr<Remote_client>) {});
        ours->start_receive_multicast_impl([&](Message_rx&&, std::shared_ptr<Remote_client> sender) {
            // The sender handed over here is already a peer of the unicast socket, with the
            // address the remote server sent from. That is why send() can answer it directly.
            senders.push_back(sender->endpoint());
            ours->send(request(sd_method_id, {0xA0}, message_type::notification), sender);
        });
    });
    // The second endpoint never sent anything: skipped.
    loop.run([&] { remote.send_to_endpoints(sd, {group, udp(1)}); });
    ASSERT_TRUE(nx::testing::eventually([&] { return loop.run([&] { return senders.size(); }) == 1; }));
    EXPECT_EQ(loop.run([&] { return senders.front(); }), bound(remote));
    ASSERT_TRUE(nx::testing::eventually([&] { return seen.copy(seen.requests).size() == 1; }));
    // The answer, not the group message: the remote server records only what reaches its own
    // endpoint.
    EXPECT_EQ(seen.copy(seen.requests), std::vector<std::string>{"a0"});
    // The group handler refers to locals of this test, so it must be taken out before they go.
    loop.run([&] {
        ours->stop_receive_multicast();
        ours->stop();
        ours.reset();
    });
}

// Receivers of one group share its socket while one of them holds it; once
// released, the next gets a new one.
TEST_F(Transport, a_group_socket_is_shared_while_it_lives)
{
    std::random_device seed;
    std::uniform_int_distribution<int> octet(1, 254);
    const Endpoint group(Endpoint::protocol_udp,
                         "239.255." + std::to_string(octet(seed)) + "." + std::to_string(octet(seed)),
                         nx::testing::free_udp_port(), 0);
    // Same group address, different port, so that the port alone makes the difference.
    const Endpoint other(Endpoint::protocol_udp, group.address().to_string(), nx::testing::free_udp_port(), 0);
    loop.run([&] {
        auto first = component->get_multicast_socket(udp(0), group);
        // An ASSERT inside the lambda leaves the lambda, not the test, and skips the rest of this
        // block.
        ASSERT_TRUE(first && first->socket);
        EXPECT_EQ(component->get_multicast_socket(udp(0), group), first);
        EXPECT_NE(component->get_multicast_socket(udp(0), other), first) << "another port is another group socket";
        // Only a weak reference is kept. That it expires with `first` shows the component doesn't
        // keep the socket alive itself.
        const std::weak_ptr<Socket> released = first;
        first.reset();
        EXPECT_TRUE(released.expired());
        auto again = component->get_multicast_socket(udp(0), group);
        ASSERT_TRUE(again && again->socket);
    });
}

// A client that receives a remote server's group traffic: one handle per
// group while it lives, a new one after it is released, none over TCP.
TEST_F(Transport, a_multicast_client_shares_its_live_handle_and_receives_the_group_traffic)
{
    std::random_device seed;
    std::uniform_int_distribution<int> octet(1, 254);
    const Endpoint group(Endpoint::protocol_udp,
                         "239.255." + std::to_string(octet(seed)) + "." + std::to_string(octet(seed)),
                         nx::testing::free_udp_port(), 0);
    Server& remote = echo_server(0x1234, udp(0));
    const Endpoint remote_endpoint = bound(remote);
    std::vector<std::string> received;
    std::weak_ptr<Server_connection> first;
    loop.run([&] {
        clients.push_back(component->get_client_factory()->create_client(0x1234, 1, udp(0)));
        Client& client = *clients.back();
        client.set_remote_endpoint(remote_endpoint);
        client.set_message_handler([&](Message_rx&& message) { received.push_back(payload_of(message)); });
        // The group is joined through the client's multicast connect alone; connect() isn't
        // called, so what arrives comes from the group.
        auto handle = client.connect_multicast_impl(group);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(client.connect_multicast_impl(group), handle);
        // A weak reference for the later check; the strong one moves into `handles`, which
        // clearing then releases.
        first = handle;
        handles.push_back(std::move(handle));
    });
    loop.run([&] { remote.send_to_endpoints(request(0x8001, {0xB1}, message_type::notification), {group}); });
    ASSERT_TRUE(nx::testing::eventually([&] { return loop.run([&] { return received.size(); }) == 1; }));
    EXPECT_EQ(loop.run([&] { return received; }), std::vector<std::string>{"b1"});
    loop.run([&] {
        handles.clear();
        // Expired means neither client nor component keeps a hidden reference, so the next connect
        // has to make a new handle.
        EXPECT_TRUE(first.expired());
        auto again = clients.back()->connect_multicast_impl(group);
        EXPECT_NE(again, nullptr);
        handles.push_back(std::move(again));

        clients.push_back(component->get_client_factory()->create_client(0x1234, 1, tcp(0)));
        clients.back()->set_remote_endpoint(tcp(remote_endpoint.port()));
        // Multicast needs datagrams, so a TCP client gets no handle.
        EXPECT_EQ(clients.back()->connect_multicast_impl(group), nullptr);
    });
}

TEST_F(Transport, the_newer_client_of_a_service_gets_its_messages_and_requests_carry_its_key)
{
    Server& server = echo_server(0x1234, udp(0));
    const auto port = nx::testing::free_udp_port();
    Client& client = client_to(0x1234, udp(port), bound(server));
    ASSERT_TRUE(connected());
    std::vector<std::string> newer;
    loop.run([&] {
        // The same client takes a second handler and connects again. The response must reach the
        // newer handler only, while the first one, which writes to seen.responses, stays silent.
        client.set_message_handler([&](Message_rx&& message) { newer.push_back(payload_of(message)); });
        handles.push_back(client.connect([](Client::Connection_state) {}));
        Message_tx foreign = request(1, {1, 2});
        // Service 0x9999 and version 9 must be replaced by the client's own key on sending; the
        // echo server has 0x1234 with version 1, so an answer shows that they were.
        foreign.header.set_service_id(0x9999);
        foreign.header.set_interface_version(9);
        client.send(foreign);
    });
    ASSERT_TRUE(nx::testing::eventually([&] { return loop.run([&] { return newer.size(); }) == 1; }));
    EXPECT_EQ(loop.run([&] { return newer.front(); }), "0201");
    EXPECT_TRUE(seen.copy(seen.responses).empty());
    // The second connect used the connection already there and added none.
    EXPECT_EQ(log->count(incidents::client_connection_added.code), 1U);
}

TEST_F(Transport, send_to_endpoints_skips_endpoints_that_never_reached_the_server)
{
    Server& server = echo_server(0x1234, udp(0));
    Raw_udp known;
    Raw_udp unknown;
    auto hello = message_bytes(0x1234, 1, {0x11});
    hello[offset::interface_version] = 1;
    // One datagram makes this socket a peer the server knows; `unknown` never sends any.
    known.send(hello, bound(server).port());
    ASSERT_TRUE(nx::testing::eventually([&] { return seen.copy(seen.requests).size() == 1; }));
    // Compared after the send: looking for the unknown endpoint must not create a peer.
    const std::size_t before =
        loop.run([&] { return component->find_listen_agent(server.local_endpoint())->connection_count(); });
    loop.run([&] {
        server.send_to_endpoints(request(0x8001, {0x22}, message_type::notification),
                                 {udp(unknown.port()), udp(known.port())});
    });
    EXPECT_EQ(loop.run([&] { return component->find_listen_agent(server.local_endpoint())->connection_count(); }),
              before);
    // The echo's answer (Server::send), then the notification; each leaves
    // with the server's service id and major version over the message's 0.
    const struct {
        std::uint8_t method_high;
        std::uint8_t payload;
    } expected[] = {{0x00, 0x11}, {0x80, 0x22}};
    for (const auto& datagram : expected) {
        ASSERT_TRUE(known.wait_readable());
        Bytes bytes(64);
        // 16 header bytes and one payload byte.
        ASSERT_EQ(known.receive(bytes), header_size + 1);
        EXPECT_EQ(bytes[offset::service_id], 0x12);
        EXPECT_EQ(bytes[offset::service_id + 1], 0x34);
        EXPECT_EQ(bytes[offset::interface_version], 1);
        // Only the high byte of the method id is compared: 0x00 for the echoed method 0x0001, 0x80
        // for the notification 0x8001.
        EXPECT_EQ(bytes[offset::method_id], datagram.method_high);
        EXPECT_EQ(bytes[header_size], datagram.payload);
    }
    // Short on purpose, since the test has to sit out the whole time when nothing comes.
    EXPECT_FALSE(unknown.wait_readable(200ms));
}

// A client's connection made before the server of its local endpoint
// existed: a request arriving over it is served by that server.
TEST_F(Transport, a_request_over_a_client_connection_is_adopted_by_the_server_of_its_endpoint)
{
    Raw_udp remote;
    // Chosen up front, because client and server have to name the same local endpoint.
    const auto port = nx::testing::free_udp_port();
    client_to(0x5678, udp(port), udp(remote.port()));
    ASSERT_TRUE(connected());
    // Made after the client is connected, so the connection already exists when its endpoint gets
    // a server.
    echo_server(0x1234, udp(port));
    auto hello = message_bytes(0x1234, 1, {0x01, 0x02});
    hello[offset::interface_version] = 1;
    // Comes from the client's remote endpoint, so it belongs to the client's connection although
    // it asks for the server's service.
    remote.send(hello, port);
    ASSERT_TRUE(nx::testing::eventually([&] { return seen.copy(seen.requests).size() == 1; }));
    EXPECT_TRUE(remote.wait_readable());
    // Without a server a request on a client's connection is logged as unknown_service; zero shows
    // that it went to the server.
    EXPECT_EQ(log->count(incidents::unknown_service.code), 0U);
}

} // namespace
} // namespace oz::com::bridge::someip::protocol::test
