#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "oz/com/service/testing/test_support.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/net/scope_id.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/tls/component.h"
#include "udp_test_peer.h"

namespace oz::com::service::net {
namespace {

using namespace oz::com::service::testing;
using Control = Connection::Control;
using Bytes = std::vector<std::uint8_t>;

class Udp_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log = std::make_shared<Log_record>();
        m_component = create_component(m_loop.io(), m_tls, std::make_shared<oz::com::Payload_buffer_manager>(),
                                       logging::create_logger_adapter_nx_com(m_log, logging::Context{0x200}));
        m_factory = m_component->get_socket_factory();
    }
    void TearDown() override
    {
        // Sockets and connections belong to the I/O thread.
        m_loop.run([this] {
            m_keep.clear();
            m_sockets.clear();
        });
    }

    std::shared_ptr<Socket> make_socket(const Endpoint& local)
    {
        return m_loop.run([&] {
            auto socket = m_factory->create_socket_impl(local);
            m_sockets.push_back(socket);
            return socket;
        });
    }
    std::shared_ptr<Socket> make_socket(const std::string& url) { return make_socket(Endpoint::from_string(url)); }

    std::shared_ptr<Socket> make_multicast(const Endpoint& interface_endpoint, const Endpoint& group)
    {
        return m_loop.run([&] {
            auto socket = m_factory->create_multicast_receive_socket_impl(interface_endpoint, group);
            m_sockets.push_back(socket);
            return socket;
        });
    }

    // Accepts; every new connection is kept (unless `keep` is false) and gets
    // `recorder`'s handler.
    Result::Code accept(const std::shared_ptr<Socket>& socket, const std::shared_ptr<Recorder>& recorder,
                        bool keep = true)
    {
        return m_loop.run([&] {
            return socket->accept([this, recorder, keep](Raii_wrapper<Connection>&& connection) {
                ++m_accepts;
                if (keep) {
                    m_keep.push_back(connection.shared());
                }
                return recorder->handler();
            });
        });
    }

    std::shared_ptr<Connection> connect(const std::shared_ptr<Socket>& socket, const Endpoint& remote,
                                        const std::shared_ptr<Recorder>& recorder)
    {
        return m_loop.run([&] {
            auto connection = socket->connect(remote, recorder->handler());
            if (connection) {
                m_keep.push_back(connection.shared());
            }
            return connection.shared();
        });
    }

    Endpoint local_endpoint(const std::shared_ptr<Socket>& socket)
    {
        return m_loop.run([&] { return socket->local_endpoint(); });
    }

    std::shared_ptr<Connection> accepted(std::size_t index)
    {
        return m_loop.run(
            [&]() -> std::shared_ptr<Connection> { return index < m_keep.size() ? m_keep[index] : nullptr; });
    }

    // Drops the test's references to the connections made so far.
    void release_connections()
    {
        m_loop.run([this] { m_keep.clear(); });
    }

    Io_thread m_loop;
    std::shared_ptr<tls::Component> m_tls;
    std::shared_ptr<Log_record> m_log;
    std::unique_ptr<Component> m_component;
    std::shared_ptr<Socket_factory> m_factory;
    std::vector<std::shared_ptr<Socket>> m_sockets;
    std::vector<std::shared_ptr<Connection>> m_keep;
    std::atomic<int> m_accepts{0};
};

// ---------------------------------------------------------------------------
// Opening and accepting.

TEST_F(Udp_fixture, accept_binds_once_and_reports_the_chosen_port)
{
    auto socket = make_socket("udp://127.0.0.1#0");
    EXPECT_EQ(local_endpoint(socket).port(), 0);
    auto recorder = std::make_shared<Recorder>();
    EXPECT_EQ(accept(socket, recorder), Result::success);
    EXPECT_EQ(accept(socket, recorder), Result::failure);

    const Endpoint bound = local_endpoint(socket);
    EXPECT_NE(bound.port(), 0);
    EXPECT_EQ(bound.address().to_string(), "127.0.0.1");

    const auto identity = m_loop.run([&] { return socket->local_identity(); });
    EXPECT_EQ(identity.kind, oz::com::Identity::Kind::tcp_ip);
    EXPECT_EQ(identity.tcp_ip.port, bound.port());
    EXPECT_EQ(identity.tcp_ip.ip_version, 4);
    EXPECT_EQ(identity.tcp_ip.address[0], 127);
    EXPECT_EQ(identity.tcp_ip.address[3], 1);

    // After close the socket may accept again, still on the same port.
    m_loop.run([&] { socket->close(); });
    EXPECT_EQ(accept(socket, recorder), Result::success);
    EXPECT_EQ(local_endpoint(socket), bound);
}

TEST_F(Udp_fixture, accept_on_a_taken_port_fails_with_the_endpoint_in_the_log)
{
    Udp_peer holder("127.0.0.1");
    const Endpoint taken = holder.endpoint();
    auto socket = make_socket(Endpoint::from_string("udp://127.0.0.1#" + std::to_string(taken.port())));
    EXPECT_EQ(accept(socket, std::make_shared<Recorder>()), Result::failure);
    EXPECT_TRUE(m_log->contains("Failed to bind socket. (Local: udp://127.0.0.1%0#" + std::to_string(taken.port()) +
                                " asio: "));
    // The failed socket stays closed: connect does not make a connection.
    EXPECT_EQ(connect(socket, holder.endpoint(), std::make_shared<Recorder>()), nullptr);
}

TEST_F(Udp_fixture, an_endpoint_without_an_address_is_not_opened)
{
    auto socket = make_socket("no endpoint at all");
    EXPECT_EQ(accept(socket, std::make_shared<Recorder>()), Result::failure);
    EXPECT_TRUE(m_log->contains("Failed to open socket."));
}

// ---------------------------------------------------------------------------
// Incoming datagrams.

TEST_F(Udp_fixture, each_sender_gets_one_connection)
{
    auto socket = make_socket("udp://127.0.0.1#0");
    auto recorder = Recorder::answering({}, Control{1000, Control::proceed});
    ASSERT_EQ(accept(socket, recorder), Result::success);
    const Endpoint target = local_endpoint(socket);

    Udp_peer first("127.0.0.1");
    Udp_peer second("127.0.0.1");
    first.send(target, {1, 2, 3});
    ASSERT_TRUE(recorder->wait_for_calls(2));
    first.send(target, {4});
    ASSERT_TRUE(recorder->wait_for_calls(3));
    second.send(target, {5, 6});
    ASSERT_TRUE(recorder->wait_for_calls(5));

    EXPECT_EQ(
        recorder->seen(),
        (std::vector<Result::Code>{Result::connected, Result::data, Result::data, Result::connected, Result::data}));
    EXPECT_EQ(recorder->received(), (std::vector<Bytes>{{1, 2, 3}, {4}, {5, 6}}));
    EXPECT_EQ(m_accepts.load(), 2);

    m_loop.run([&] {
        ASSERT_EQ(m_keep.size(), 2u);
        EXPECT_EQ(m_keep[0]->remote_endpoint(), first.endpoint());
        EXPECT_EQ(m_keep[1]->remote_endpoint(), second.endpoint());
        EXPECT_EQ(m_keep[0]->local_endpoint(), target);
        const auto identity = m_keep[1]->remote_identity();
        EXPECT_EQ(identity.kind, oz::com::Identity::Kind::tcp_ip);
        EXPECT_EQ(identity.tcp_ip.port, second.endpoint().port());
    });
    EXPECT_TRUE(m_log->contains("Connection established. (Local: " + target.to_string() +
                                " , Remote: " + first.endpoint().to_string() + ")"));
}

struct Piece_case {
    const char* name;
    std::size_t datagram_size;
    std::deque<Control> script; // the connected answer first
    std::vector<std::size_t> pieces;
    bool stays_open;
};

class Udp_pieces : public Udp_fixture, public ::testing::WithParamInterface<Piece_case> {};

TEST_P(Udp_pieces, a_datagram_is_cut_as_the_handler_asks)
{
    const auto& param = GetParam();
    auto socket = make_socket("udp://127.0.0.1#0");
    auto recorder = Recorder::answering(param.script, Control{1000, Control::proceed});
    ASSERT_EQ(accept(socket, recorder), Result::success);
    const Endpoint target = local_endpoint(socket);

    Udp_peer peer("127.0.0.1");
    const Bytes sent = pattern(param.datagram_size, 3);
    peer.send(target, sent);
    const std::size_t calls = 1 + param.pieces.size() + (param.stays_open ? 0 : 1);
    ASSERT_TRUE(recorder->wait_for_calls(calls));

    std::vector<Result::Code> expected{Result::connected};
    expected.insert(expected.end(), param.pieces.size(), Result::data);
    if (!param.stays_open) {
        expected.push_back(Result::closed);
    }
    // A marker datagram tells whether the connection is still there: it goes
    // to the same connection, or to a new one through the accept handler.
    peer.send(target, {0xEE});
    ASSERT_TRUE(recorder->wait_for_calls(calls + (param.stays_open ? 1 : 2)));
    expected.push_back(param.stays_open ? Result::data : Result::connected);
    if (!param.stays_open) {
        expected.push_back(Result::data);
    }
    EXPECT_EQ(recorder->seen(), expected);
    EXPECT_EQ(m_accepts.load(), param.stays_open ? 1 : 2);

    const auto received = recorder->received();
    ASSERT_EQ(received.size(), param.pieces.size() + 1);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < param.pieces.size(); ++i) {
        EXPECT_EQ(received[i],
                  Bytes(sent.begin() + static_cast<std::ptrdiff_t>(offset),
                        sent.begin() + static_cast<std::ptrdiff_t>(offset + param.pieces[i])))
            << "piece " << i;
        offset += param.pieces[i];
    }
    EXPECT_EQ(received.back(), Bytes{0xEE});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Udp_pieces,
    ::testing::Values(
        Piece_case{"proceed",
                   100,
                   {{30, Control::proceed},
                    {30, Control::proceed},
                    {30, Control::proceed},
                    {30, Control::proceed},
                    {30, Control::proceed}},
                   {30, 30, 30, 10},
                   true},
        Piece_case{"limit_changes",
                   100,
                   {{10, Control::proceed}, {50, Control::proceed}, {50, Control::proceed}, {50, Control::proceed}},
                   {10, 50, 40},
                   true},
        Piece_case{"finish_drops_the_rest", 100, {{30, Control::proceed}, {30, Control::finish}}, {30}, true},
        Piece_case{"stop_closes", 100, {{30, Control::proceed}, {30, Control::stop}}, {30}, false},
        Piece_case{"abort_closes", 100, {{30, Control::proceed}, {30, Control::abort}}, {30}, false},
        Piece_case{"size_zero_closes", 100, {{30, Control::proceed}, {0, Control::proceed}}, {30}, false},
        Piece_case{"connected_with_size_zero_closes", 100, {{0, Control::proceed}}, {}, false},
        Piece_case{"connected_with_stop_closes", 100, {{30, Control::stop}}, {}, false},
        Piece_case{"empty_datagram_delivers_nothing", 0, {{30, Control::proceed}}, {}, true}),
    [](const ::testing::TestParamInfo<Piece_case>& info) { return info.param.name; });

TEST_F(Udp_fixture, a_burst_up_to_the_largest_datagram_arrives_whole_and_in_order)
{
    auto socket = make_socket("udp://127.0.0.1#0");
    auto recorder = Recorder::answering({}, Control{65536, Control::proceed});
    ASSERT_EQ(accept(socket, recorder), Result::success);
    const Endpoint target = local_endpoint(socket);

    // Sent back to back, so that later ones wait queued behind the first;
    // the empty one is a datagram too and delivers nothing.
    Udp_peer peer("127.0.0.1");
    std::vector<Bytes> expected;
    const std::vector<std::size_t> sizes{1, 65507, 0, 1500, 65506, 2};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Bytes bytes = pattern(sizes[i], static_cast<std::uint8_t>(i));
        peer.send(target, bytes);
        if (!bytes.empty()) {
            expected.push_back(bytes);
        }
    }
    ASSERT_TRUE(recorder->wait_for_calls(1 + expected.size()));
    EXPECT_EQ(recorder->received(), expected);
    EXPECT_EQ(m_accepts.load(), 1);
}

TEST_F(Udp_fixture, closing_at_once_logs_established_then_closed)
{
    auto socket = make_socket("udp://127.0.0.1#0");
    auto recorder = Recorder::answering({{0, Control::proceed}});
    ASSERT_EQ(accept(socket, recorder), Result::success);
    Udp_peer peer("127.0.0.1");
    peer.send(local_endpoint(socket), {1});
    ASSERT_TRUE(recorder->wait_for_calls(2));
    const auto lines = m_log->lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("Connection established.", 0), 0u);
    EXPECT_EQ(lines.back().rfind("Connection closed.", 0), 0u);
}

TEST_F(Udp_fixture, new_senders_are_dropped_without_a_taker)
{
    auto socket = make_socket("udp://127.0.0.1#0");
    auto recorder = Recorder::answering({}, Control{1000, Control::proceed});
    Udp_peer peer("127.0.0.1");
    Udp_peer known("127.0.0.1");

    // Receiving runs (started by connect) but nobody accepts new senders.
    auto outgoing = connect(socket, known.endpoint(), recorder);
    ASSERT_NE(outgoing, nullptr);
    const Endpoint target = local_endpoint(socket);
    peer.send(target, {1});
    known.send(target, {2});
    ASSERT_TRUE(recorder->wait_for_calls(2));
    EXPECT_EQ(recorder->received(), (std::vector<Bytes>{{2}}));

    // A taker that answers with no handler: dropped, and nothing is kept for
    // that sender, so the next datagram asks again.
    std::atomic<int> offered{0};
    ASSERT_EQ(m_loop.run([&] {
        return socket->accept([&](Raii_wrapper<Connection>&&) {
            ++offered;
            return Receive_handler();
        });
    }),
              Result::success);
    peer.send(target, {3});
    known.send(target, {4});
    ASSERT_TRUE(recorder->wait_for_calls(3));
    peer.send(target, {5});
    known.send(target, {6});
    ASSERT_TRUE(recorder->wait_for_calls(4));
    EXPECT_EQ(offered.load(), 2);
    EXPECT_EQ(recorder->received(), (std::vector<Bytes>{{2}, {4}, {6}}));
}

TEST_F(Udp_fixture, close_stops_taking_new_senders_but_keeps_connections)
{
    auto socket = make_socket("udp://127.0.0.1#0");
    auto recorder = Recorder::answering({}, Control{1000, Control::proceed});
    ASSERT_EQ(accept(socket, recorder), Result::success);
    const Endpoint target = local_endpoint(socket);
    Udp_peer old_peer("127.0.0.1");
    Udp_peer new_peer("127.0.0.1");
    old_peer.send(target, {1});
    ASSERT_TRUE(recorder->wait_for_calls(2));

    m_loop.run([&] { socket->close(); });
    new_peer.send(target, {2});
    old_peer.send(target, {3});
    ASSERT_TRUE(recorder->wait_for_calls(3));
    EXPECT_EQ(recorder->received(), (std::vector<Bytes>{{1}, {3}}));
    EXPECT_EQ(m_accepts.load(), 1);
}

TEST_F(Udp_fixture, connections_the_owner_drops_leave_no_state_behind)
{
    auto socket = make_socket("udp://127.0.0.1#0");
    auto recorder = Recorder::answering({}, Control{1000, Control::proceed});
    ASSERT_EQ(accept(socket, recorder, /*keep=*/false), Result::success);
    const Endpoint target = local_endpoint(socket);

    constexpr int senders = 40;
    std::vector<std::unique_ptr<Udp_peer>> peers;
    for (int i = 0; i < senders; ++i) {
        peers.push_back(std::make_unique<Udp_peer>("127.0.0.1"));
        peers.back()->send(target, {static_cast<std::uint8_t>(i)});
    }
    ASSERT_TRUE(recorder->wait_for_calls(2 * senders));
    EXPECT_EQ(m_accepts.load(), senders);

    // Nobody holds those connections any more: a sender that comes back is
    // a new peer, offered to the accept handler again.
    peers.front()->send(target, {0xAA});
    ASSERT_TRUE(recorder->wait_for_calls(2 * senders + 2));
    EXPECT_EQ(m_accepts.load(), senders + 1);
    EXPECT_EQ(recorder->received().back(), Bytes{0xAA});
}

// ---------------------------------------------------------------------------
// Outgoing connections and sending.

TEST_F(Udp_fixture, connect_reports_connected_at_once_and_sends_datagrams)
{
    Udp_peer peer("127.0.0.1");
    auto socket = make_socket("udp://127.0.0.1#0");
    auto recorder = Recorder::answering({}, Control{1000, Control::proceed});
    std::size_t calls_inside_connect = 0;
    auto connection = m_loop.run([&] {
        auto wrapper = socket->connect(peer.endpoint(), recorder->handler());
        calls_inside_connect = recorder->seen().size();
        m_keep.push_back(wrapper.shared());
        return wrapper.shared();
    });
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(calls_inside_connect, 1u);
    EXPECT_EQ(recorder->seen(), (std::vector<Result::Code>{Result::connected}));
    const Endpoint local = local_endpoint(socket);
    EXPECT_NE(local.port(), 0);

    m_loop.run([&] {
        connection->transmit(view_of({1, 2, 3}));
        connection->transmit(view_of(pattern(1000, 1)));
        connection->transmit(view_of({}));
    });
    auto first = peer.receive();
    auto second = peer.receive();
    auto third = peer.receive();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->first, (Bytes{1, 2, 3}));
    EXPECT_EQ(first->second, local);
    EXPECT_EQ(second->first, pattern(1000, 1));
    EXPECT_TRUE(third->first.empty());

    // Answers come back through the same connection.
    peer.send(local, {9, 8});
    ASSERT_TRUE(recorder->wait_for_calls(2));
    EXPECT_EQ(recorder->received(), (std::vector<Bytes>{{9, 8}}));
}

// The pieces of one transmission leave as one datagram of their bytes in
// order, sent straight from them or, with more pieces than one send takes,
// joined first; either way in order with plain transmissions.
TEST_F(Udp_fixture, the_pieces_of_one_transmission_leave_as_one_datagram)
{
    const std::vector<std::vector<Bytes>> cases{
        {{0x10, 0x11}, pattern(1000, 3)},
        {pattern(16, 1), {}, pattern(7, 2)},
        {pattern(1200, 4)},
        {},
        {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, pattern(500, 5)},
    };
    Udp_peer peer("127.0.0.1");
    auto socket = make_socket("udp://127.0.0.1#0");
    auto recorder = Recorder::answering({}, Control{1000, Control::proceed});
    auto connection = connect(socket, peer.endpoint(), recorder);
    ASSERT_NE(connection, nullptr);

    m_loop.run([&] {
        for (const auto& pieces : cases) {
            std::vector<nx::com::runtime::Payload_view> views;
            for (const auto& piece : pieces) {
                views.push_back(view_of(piece));
            }
            connection->transmit_pieces(views);
            connection->transmit(view_of({0xEE}));
        }
    });
    for (const auto& pieces : cases) {
        Bytes joined;
        for (const auto& piece : pieces) {
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        const auto datagram = peer.receive();
        ASSERT_TRUE(datagram);
        EXPECT_EQ(datagram->first, joined) << pieces.size() << " pieces";
        const auto marker = peer.receive();
        ASSERT_TRUE(marker);
        EXPECT_EQ(marker->first, (Bytes{0xEE}));
    }
}

TEST_F(Udp_fixture, one_connection_per_remote_endpoint)
{
    Udp_peer peer("127.0.0.1");
    auto socket = make_socket("udp://127.0.0.1#0");
    auto first = Recorder::answering({}, Control{1000, Control::proceed});
    auto connection = connect(socket, peer.endpoint(), first);
    ASSERT_NE(connection, nullptr);

    auto second = Recorder::answering({}, Control{1000, Control::proceed});
    EXPECT_EQ(connect(socket, peer.endpoint(), second), nullptr);
    EXPECT_TRUE(second->seen().empty());

    m_loop.run([&] { connection->close(); });
    EXPECT_EQ(first->seen(), (std::vector<Result::Code>{Result::connected, Result::closed}));
    m_loop.run([&] { connection->close(); });
    EXPECT_EQ(first->seen().size(), 2u);
    EXPECT_TRUE(m_log->contains("Connection closed."));

    auto again = connect(socket, peer.endpoint(), second);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(second->seen(), (std::vector<Result::Code>{Result::connected}));
}

TEST_F(Udp_fixture, a_stopped_connection_neither_sends_nor_reports)
{
    Udp_peer peer("127.0.0.1");
    auto socket = make_socket("udp://127.0.0.1#0");
    auto stopped = Recorder::answering({}, Control{1000, Control::proceed});
    auto connection = connect(socket, peer.endpoint(), stopped);
    ASSERT_NE(connection, nullptr);
    m_loop.run([&] {
        connection->stop();
        connection->transmit(view_of({0xBA, 0xD0}));
        connection->close();
    });
    EXPECT_EQ(stopped->seen(), (std::vector<Result::Code>{Result::connected}));

    // The slot is free again; datagrams keep their order, so the marker
    // arrives first only if the stopped connection sent nothing.
    auto next = Recorder::answering({}, Control{1000, Control::proceed});
    auto marker = connect(socket, peer.endpoint(), next);
    ASSERT_NE(marker, nullptr);
    m_loop.run([&] { marker->transmit(view_of({0x01})); });
    auto received = peer.receive();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->first, Bytes{0x01});
    peer.send(local_endpoint(socket), {7});
    ASSERT_TRUE(next->wait_for_calls(2));
    EXPECT_EQ(stopped->seen().size(), 1u);
}

TEST_F(Udp_fixture, a_handler_may_close_its_own_connection)
{
    auto socket = make_socket("udp://127.0.0.1#0");
    auto recorder = std::make_shared<Recorder>();
    auto inner = recorder->handler();
    ASSERT_EQ(m_loop.run([&] {
        return socket->accept([&, inner](Raii_wrapper<Connection>&& connection) -> Receive_handler {
            std::weak_ptr<Connection> weak = connection.shared();
            m_keep.push_back(connection.shared());
            return [weak, inner](Result::Code code, nx::com::runtime::Payload_view&& view) {
                auto answer = inner(code, std::move(view));
                if (code == Result::data) {
                    if (auto self = weak.lock()) {
                        self->close();
                    }
                }
                return code == Result::connected ? Control{100, Control::proceed} : answer;
            };
        });
    }),
              Result::success);
    Udp_peer peer("127.0.0.1");
    peer.send(local_endpoint(socket), pattern(50, 0));
    ASSERT_TRUE(recorder->wait_for_calls(3));
    EXPECT_EQ(recorder->seen(), (std::vector<Result::Code>{Result::connected, Result::data, Result::closed}));
    EXPECT_EQ(recorder->received().front().size(), 50u);
}

TEST_F(Udp_fixture, a_connection_keeps_its_socket_alive)
{
    Udp_peer peer("127.0.0.1");
    auto socket = make_socket("udp://127.0.0.1#0");
    auto recorder = Recorder::answering({}, Control{1000, Control::proceed});
    auto connection = connect(socket, peer.endpoint(), recorder);
    ASSERT_NE(connection, nullptr);
    m_loop.run([&] {
        m_sockets.clear();
        socket.reset();
        connection->transmit(view_of({4, 2}));
    });
    auto received = peer.receive();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->first, (Bytes{4, 2}));
    peer.send(received->second, {1});
    ASSERT_TRUE(recorder->wait_for_calls(2));
}

TEST_F(Udp_fixture, ipv6_loopback_round_trip)
{
    Udp_peer peer("::1");
    auto socket = make_socket("udp://::1#0");
    auto recorder = Recorder::answering({}, Control{1000, Control::proceed});
    auto connection = connect(socket, peer.endpoint(), recorder);
    ASSERT_NE(connection, nullptr);
    const Endpoint local = local_endpoint(socket);
    EXPECT_TRUE(local.is_ipv6());
    m_loop.run([&] { connection->transmit(view_of({6, 6})); });
    auto received = peer.receive();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->first, (Bytes{6, 6}));
    EXPECT_EQ(received->second, local);
    peer.send(local, {1, 2});
    ASSERT_TRUE(recorder->wait_for_calls(2));
    const auto identity = m_loop.run([&] { return connection->remote_identity(); });
    EXPECT_EQ(identity.tcp_ip.ip_version, 6);
    EXPECT_EQ(identity.tcp_ip.address[15], 1);
}

// ---------------------------------------------------------------------------
// TLS policy.

class Policy_tls final : public tls::Component {
public:
    explicit Policy_tls(tls::Policy policy) : m_policy(policy) {}
    std::unique_ptr<tls::Client> create_client(const Endpoint& server, const Endpoint& client,
                                               tls::Policy& policy) override
    {
        EXPECT_EQ(policy, tls::Policy::no_tls);
        asked_client.push_back({server, client});
        policy = m_policy;
        return nullptr;
    }
    std::unique_ptr<tls::Server> create_server(const Endpoint& server, const Endpoint& client,
                                               tls::Policy& policy) override
    {
        EXPECT_EQ(policy, tls::Policy::no_tls);
        asked_server.push_back({server, client});
        policy = m_policy;
        return nullptr;
    }

    std::vector<std::pair<Endpoint, Endpoint>> asked_client;
    std::vector<std::pair<Endpoint, Endpoint>> asked_server;

private:
    tls::Policy m_policy;
};

class Udp_tls_policy : public Udp_fixture, public ::testing::WithParamInterface<tls::Policy> {
protected:
    void SetUp() override
    {
        m_policy = std::make_shared<Policy_tls>(GetParam());
        m_tls = m_policy;
        Udp_fixture::SetUp();
    }
    std::shared_ptr<Policy_tls> m_policy;
};

TEST_P(Udp_tls_policy, policy_decides_about_every_new_peer)
{
    const bool plain = GetParam() == tls::Policy::no_tls;
    Udp_peer peer("127.0.0.1");

    // Outgoing, on a socket that does not accept: the component is asked.
    auto client_socket = make_socket("udp://127.0.0.1#0");
    auto client = Recorder::answering({}, Control{1000, Control::proceed});
    auto connection = connect(client_socket, peer.endpoint(), client);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(client->seen(), (std::vector<Result::Code>{plain ? Result::connected : Result::connect_failed}));
    m_loop.run([&] {
        ASSERT_EQ(m_policy->asked_client.size(), 1u);
        EXPECT_EQ(m_policy->asked_client[0].first, peer.endpoint());
        EXPECT_EQ(m_policy->asked_client[0].second, client_socket->local_endpoint());
        if (!plain) {
            EXPECT_EQ(connection->remote_endpoint().protocol(), Endpoint::protocol_none);
            connection->transmit(view_of({1}));
            connection->close();
        }
    });

    // Incoming: refused peers are dropped.
    auto server_socket = make_socket("udp://127.0.0.1#0");
    auto server = Recorder::answering({}, Control{1000, Control::proceed});
    ASSERT_EQ(accept(server_socket, server), Result::success);
    const Endpoint target = local_endpoint(server_socket);
    peer.send(target, {1});
    // A socket that accepts connects without asking, which also gives a
    // connection whose datagrams prove the refused one was handled first.
    auto marker = Recorder::answering({}, Control{1000, Control::proceed});
    Udp_peer other("127.0.0.1");
    ASSERT_NE(connect(server_socket, other.endpoint(), marker), nullptr);
    other.send(target, {2});
    ASSERT_TRUE(marker->wait_for_calls(2));
    m_loop.run([&] {
        ASSERT_EQ(m_policy->asked_server.size(), 1u);
        EXPECT_EQ(m_policy->asked_server[0].first, target);
        EXPECT_EQ(m_policy->asked_server[0].second, peer.endpoint());
        EXPECT_EQ(m_policy->asked_client.size(), 1u);
    });
    if (plain) {
        ASSERT_TRUE(server->wait_for_calls(2));
        EXPECT_EQ(server->received(), (std::vector<Bytes>{{1}}));
    } else {
        EXPECT_TRUE(server->seen().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, Udp_tls_policy,
                         ::testing::Values(tls::Policy::no_tls, tls::Policy::none, static_cast<tls::Policy>(9)),
                         [](const ::testing::TestParamInfo<tls::Policy>& info) {
                             return "policy_" + std::to_string(static_cast<int>(info.param));
                         });

// ---------------------------------------------------------------------------
// Interface names.

TEST(Scope_id, interface_texts)
{
    const auto loopback = ::if_nametoindex("lo");
    ASSERT_NE(loopback, 0u);
    struct Case {
        std::string text;
        std::uint64_t expected;
    };
    for (const auto& [text, expected] :
         std::vector<Case>{{"", 0}, {"lo", loopback}, {"42", 42}, {"7abc", 7}, {"abc", 0}, {"no_such_if0", 0}}) {
        EXPECT_EQ(get_scope_id(text), expected) << text;
    }
}

} // namespace
} // namespace oz::com::service::net
