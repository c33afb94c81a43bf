// Acceptors, factories and the component over real UNIX sockets.

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "oz/com/exceptions.h"
#include "oz/com/final_action.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/rpc/proto.h"
#include "rpc_test_support.h"
#include "nx/testing/churn.h"
#include "nx/testing/gate.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/net.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace oz::com::service::rpc {
namespace {

using namespace std::chrono_literals;
using Status = Connection::Status;
using test::Status_record;

constexpr std::uint16_t ipc_interface = 17;

// Values a handler received, for other threads to wait on.
class Values {
public:
    std::function<void(unsigned int)> handler()
    {
        return [this](unsigned int value) {
            std::lock_guard lock(m_mutex);
            m_values.push_back(value);
            m_changed.notify_all();
        };
    }
    bool wait_for_count(std::size_t count)
    {
        return test::wait_until(
            m_mutex, m_changed, [&] { return m_values.size() >= count; }, test::long_wait);
    }
    std::vector<unsigned> all()
    {
        std::lock_guard lock(m_mutex);
        return m_values;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<unsigned> m_values;
};

bool logged_with_prefix(const test::Log_record& log, const std::string& prefix)
{
    for (const auto& line : log.lines()) {
        if (line.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

class Rpc_acceptor : public test::Rpc_fixture {
protected:
    std::shared_ptr<Acceptor> new_acceptor()
    {
        auto acceptor = m_loop.run([&] { return m_rpc->get_acceptor_factory()->create_acceptor(); });
        std::lock_guard lock(m_mutex);
        m_acceptors.push_back(acceptor);
        return acceptor;
    }

    // Keeps accepted connections like the fixture's own listen does.
    bool accept_on(Acceptor& acceptor, const net::Endpoint& endpoint, std::function<void(Connection&)> on_accept = {})
    {
        return m_loop.run([&] {
            return acceptor.accept_async(endpoint, ipc_interface,
                                         [this, on_accept](std::shared_ptr<Connection>&& connection) {
                                             if (on_accept) {
                                                 on_accept(*connection);
                                             }
                                             std::lock_guard lock(m_mutex);
                                             m_accepted.push_back(std::move(connection));
                                             m_changed.notify_all();
                                         });
        });
    }

    // Connects and returns the statuses the client sees.
    std::shared_ptr<Status_record> dial(const net::Endpoint& endpoint)
    {
        auto statuses = std::make_shared<Status_record>();
        connect(endpoint, ipc_interface,
                [&](Connection& connection) { connection.set_status_callback(statuses->callback()); });
        return statuses;
    }

    // A round trip on an established pair: client sends 1, server echoes 2.
    static void serve_echo(Connection& connection)
    {
        connection.register_method(1, [&connection](unsigned int value) { connection.invoke(2, value); });
    }
};

TEST_F(Rpc_acceptor, a_failed_listen_leaves_the_acceptor_idle_and_usable)
{
    const auto acceptor = new_acceptor();
    const net::Endpoint unbindable("/nonexistent_nx_rpc_dir/registry.sock", false);
    EXPECT_FALSE(accept_on(*acceptor, unbindable));
    EXPECT_TRUE(logged_with_prefix(*m_log, "Failed to bind socket. (Local: uds:///nonexistent_nx_rpc_dir/"));

    const auto endpoint = test::unique_endpoint();
    EXPECT_TRUE(accept_on(*acceptor, endpoint));
    const auto statuses = dial(endpoint);
    EXPECT_TRUE(statuses->wait_for(Status::connection_established));
    EXPECT_TRUE(wait_for_accepted(1));
}

TEST_F(Rpc_acceptor, an_empty_callback_is_refused)
{
    const auto acceptor = new_acceptor();
    EXPECT_THROW(m_loop.run([&] { return acceptor->accept_async(test::unique_endpoint(), ipc_interface, {}); }),
                 oz::com::Invalid_argument_exception);
}

TEST_F(Rpc_acceptor, a_status_before_the_owner_sets_its_callback_is_delivered_then)
{
    const auto endpoint = test::unique_endpoint();
    const auto acceptor = new_acceptor();
    ASSERT_TRUE(accept_on(*acceptor, endpoint)); // the owner sets no callback when accepting
    const auto client = dial(endpoint);
    ASSERT_TRUE(client->wait_for(Status::connection_established));
    ASSERT_TRUE(wait_for_accepted(1));

    Status_record owner;
    m_loop.run([&] { accepted(0)->set_status_callback(owner.callback()); });
    EXPECT_EQ(owner.seen(), std::vector<Status>{Status::connection_established});
}

TEST_F(Rpc_acceptor, listening_again_replaces_the_socket_and_keeps_accepted_connections)
{
    const auto first = test::unique_endpoint();
    const auto second = test::unique_endpoint();
    const auto acceptor = new_acceptor();
    ASSERT_TRUE(accept_on(*acceptor, first, serve_echo));

    Values echoed;
    Status_record early_statuses;
    const auto early = connect(first, ipc_interface, [&](Connection& connection) {
        connection.set_status_callback(early_statuses.callback());
        connection.register_method(2, echoed.handler());
    });
    ASSERT_TRUE(wait_for_accepted(1));

    ASSERT_TRUE(accept_on(*acceptor, second, serve_echo));
    const auto refused = dial(first); // the first socket is gone
    EXPECT_TRUE(refused->wait_for(Status::connection_closed));
    EXPECT_EQ(refused->seen(), std::vector<Status>{Status::connection_closed});

    const auto fresh = dial(second);
    EXPECT_TRUE(fresh->wait_for(Status::connection_established));
    EXPECT_TRUE(wait_for_accepted(2));

    early->invoke(1, 5u);
    ASSERT_TRUE(echoed.wait_for_count(1));
    EXPECT_EQ(echoed.all(), std::vector<unsigned>{5u});
    EXPECT_EQ(early_statuses.seen(), std::vector<Status>{Status::connection_established});
}

TEST_F(Rpc_acceptor, after_stop_no_connection_is_accepted_but_accepted_ones_go_on)
{
    const nx::testing::Temp_dir folder("nx_rpc_acceptor_");
    const auto path = nx::testing::socket_path(folder, "acceptor.sock");
    const net::Endpoint endpoint(path, false);
    const auto acceptor = new_acceptor();
    ASSERT_TRUE(accept_on(*acceptor, endpoint, serve_echo));
    EXPECT_TRUE(std::filesystem::exists(path));

    Values echoes;
    const auto client = connect(endpoint, ipc_interface,
                                [&](Connection& connection) { connection.register_method(2, echoes.handler()); });
    ASSERT_TRUE(wait_for_accepted(1));

    m_loop.run([&] { acceptor->stop(); });
    EXPECT_FALSE(std::filesystem::exists(path)); // stopping removes the socket file
    const auto late = dial(endpoint);
    EXPECT_TRUE(late->wait_for(Status::connection_closed));
    EXPECT_EQ(late->seen(), std::vector<Status>{Status::connection_closed});

    client->invoke(1, 41u);
    client->invoke(1, 42u);
    ASSERT_TRUE(echoes.wait_for_count(2));
    EXPECT_EQ(echoes.all(), (std::vector<unsigned>{41u, 42u}));
    m_loop.run([&] { acceptor->stop(); }); // a second stop does nothing
}

TEST_F(Rpc_acceptor, factories_hand_out_independent_objects)
{
    const auto acceptor_factory = m_rpc->get_acceptor_factory();
    const auto connection_factory = m_rpc->get_connection_factory();
    EXPECT_EQ(acceptor_factory, m_rpc->get_acceptor_factory());
    EXPECT_EQ(connection_factory, m_rpc->get_connection_factory());

    const auto endpoint = test::unique_endpoint();
    listen(endpoint, ipc_interface, serve_echo);
    Values first_values;
    Values second_values;
    const auto first = connect(endpoint, ipc_interface,
                               [&](Connection& connection) { connection.register_method(2, first_values.handler()); });
    const auto second = connect(endpoint, ipc_interface, [&](Connection& connection) {
        connection.register_method(2, second_values.handler());
    });
    EXPECT_NE(first, second);
    ASSERT_TRUE(wait_for_accepted(2));
    first->invoke(1, 3u);
    second->invoke(1, 4u);
    ASSERT_TRUE(first_values.wait_for_count(1));
    ASSERT_TRUE(second_values.wait_for_count(1));
    EXPECT_EQ(first_values.all(), std::vector<unsigned>{3u});
    EXPECT_EQ(second_values.all(), std::vector<unsigned>{4u});
    EXPECT_NE(acceptor_factory->create_acceptor(), acceptor_factory->create_acceptor());
}

// ---------------------------------------------------------------------------
// Limits for the peers of one acceptor.

class Limited_acceptor : public Rpc_acceptor {
protected:
    // Listens under `limits`; every accepted connection reports its statuses
    // to a record of its own, in acceptance order.
    std::shared_ptr<Acceptor> listen_limited(const net::Endpoint& endpoint, const Accept_limits& limits)
    {
        const auto acceptor = new_acceptor();
        m_loop.run([&] { acceptor->set_limits(limits); });
        EXPECT_TRUE(accept_on(*acceptor, endpoint, [this](Connection& connection) {
            serve_echo(connection);
            std::lock_guard lock(m_records_mutex);
            m_records.push_back(std::make_shared<Status_record>());
            connection.set_status_callback(m_records.back()->callback());
        }));
        return acceptor;
    }
    std::shared_ptr<Status_record> server_side(std::size_t index)
    {
        std::lock_guard lock(m_records_mutex);
        return index < m_records.size() ? m_records[index] : nullptr;
    }
    std::size_t lines_with(const std::string& prefix) const
    {
        std::size_t count = 0;
        for (const auto& line : m_log->lines()) {
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    std::mutex m_records_mutex;
    std::vector<std::shared_ptr<Status_record>> m_records;
};

// One peer holds at most its share, told once however often it asks for
// more; another peer still finds a place beside it, and a place given back
// is taken again. Past the total everybody is refused, told once.
TEST_F(Limited_acceptor, each_peer_holds_its_share_and_the_total_holds_for_all)
{
    nx::testing::Temp_dir folder("nx_rpc_limits_");
    const net::Endpoint endpoint(nx::testing::socket_path(folder, "limited.sock"), false);
    Accept_limits limits;
    limits.connections = 6;
    limits.connections_per_peer = 2;
    // Both processes are the test's user: its share is the whole socket.
    limits.connections_per_user = 6;
    listen_limited(endpoint, limits);

    // Another process, asking for four places.
    nx::testing::Hostile_attack holding;
    holding.target = "unix:" + std::string(endpoint.path());
    holding.connections = 4;
    nx::testing::Hostile_peer other(holding);
    ASSERT_EQ(other.wait_ready(), "");
    ASSERT_TRUE(other.wait_for([](const auto& f) { return f.open == 2 && f.closed == 2; }));
    ASSERT_TRUE(wait_for_accepted(2));

    // This process: two kept and served, two closed at once.
    asio::io_context raw_io;
    std::vector<std::unique_ptr<asio::local::stream_protocol::socket>> ours;
    const auto open_one = [&] {
        ours.push_back(std::make_unique<asio::local::stream_protocol::socket>(raw_io));
        ours.back()->connect(asio::local::stream_protocol::endpoint(std::string(endpoint.path())));
    };
    const auto sees_end = [](asio::local::stream_protocol::socket& socket) {
        std::error_code error;
        std::uint8_t byte;
        asio::read(socket, asio::buffer(&byte, 1), error);
        return error == asio::error::eof || error == asio::error::connection_reset;
    };
    for (int i = 0; i < 4; ++i) {
        open_one();
    }
    ASSERT_TRUE(wait_for_accepted(4));
    for (int i = 2; i < 4; ++i) {
        EXPECT_TRUE(sees_end(*ours[i])) << "ours " << i << " was kept";
    }
    for (std::size_t kept : {2u, 3u}) {
        ASSERT_TRUE(server_side(kept)->wait_for(Status::connection_established));
        EXPECT_EQ(server_side(kept)->seen(), std::vector<Status>{Status::connection_established});
    }
    EXPECT_EQ(lines_with("rpc connection refused - no place for the peer (uid " + std::to_string(::getuid()) +
                         " pid " + std::to_string(::getpid()) + " holds its 2 places)"),
              1u);
    EXPECT_EQ(lines_with("rpc connection refused - no place for the peer (uid " + std::to_string(::getuid()) +
                         " pid " + std::to_string(other.pid()) + " holds its 2 places)"),
              1u);

    // A place given back is taken again.
    ours[0]->close();
    ASSERT_TRUE(server_side(2)->wait_for(Status::connection_closed));
    open_one();
    ASSERT_TRUE(wait_for_accepted(5));
    ASSERT_TRUE(nx::testing::eventually([&] { return server_side(4) != nullptr; }));
    EXPECT_TRUE(server_side(4)->wait_for(Status::connection_established));

    // The total: four held now, and two more of any peer.
    Accept_limits total;
    total.connections = 2;
    total.connections_per_user = 3;
    nx::testing::Temp_dir other_folder("nx_rpc_limits_");
    const net::Endpoint small(nx::testing::socket_path(other_folder, "small.sock"), false);
    listen_limited(small, total);
    const auto first = dial(small);
    const auto second = dial(small);
    ASSERT_TRUE(wait_for_accepted(7));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(dial(small)->wait_for(Status::connection_closed));
    }
    EXPECT_EQ(lines_with("rpc connection refused - no place for the peer (all 2 places are taken; refused uid "), 1u);
}

// A process that closes its connections and connects again at once, while
// the I/O thread is busy: its new connection comes before the reads of
// those ends, and takes their places instead of being refused for them.
// The old ones are still read to their ends and closed; nothing counts
// twice once they are.
TEST_F(Limited_acceptor, a_process_that_went_and_came_back_before_its_ends_were_read_is_taken_in)
{
    nx::testing::Temp_dir folder("nx_rpc_gone_");
    const net::Endpoint endpoint(nx::testing::socket_path(folder, "gone.sock"), false);
    Accept_limits limits;
    limits.connections = 6;
    limits.connections_per_peer = 2;
    limits.connections_per_user = 6;
    listen_limited(endpoint, limits);

    asio::io_context raw_io;
    std::vector<std::unique_ptr<asio::local::stream_protocol::socket>> ours;
    const auto open_one = [&] {
        ours.push_back(std::make_unique<asio::local::stream_protocol::socket>(raw_io));
        ours.back()->connect(asio::local::stream_protocol::endpoint(std::string(endpoint.path())));
    };
    const auto closed_by_server = [](asio::local::stream_protocol::socket& socket) {
        pollfd ready{socket.native_handle(), POLLIN, 0};
        const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(test::long_wait);
        return ::poll(&ready, 1, static_cast<int>(bound.count())) == 1;
    };
    open_one();
    open_one();
    ASSERT_TRUE(wait_for_accepted(2));
    for (std::size_t held : {0u, 1u}) {
        ASSERT_TRUE(server_side(held)->wait_for(Status::connection_established));
    }

    {
        // The I/O thread held: the connect is queued first, then the ends.
        const auto gate = std::make_shared<nx::testing::Gate>();
        const oz::com::Final_action opens([gate] { gate->open(); });
        asio::post(*m_loop.io(), [gate] { gate->pass(); });
        ASSERT_TRUE(gate->wait_held());
        open_one();
        ours[0]->close();
        ours[1]->close();
    }
    ASSERT_TRUE(wait_for_accepted(3));
    ASSERT_TRUE(nx::testing::eventually([&] { return server_side(2) != nullptr; }));
    EXPECT_TRUE(server_side(2)->wait_for(Status::connection_established));
    for (std::size_t gone : {0u, 1u}) {
        EXPECT_TRUE(server_side(gone)->wait_for(Status::connection_closed)) << "connection " << gone;
    }
    EXPECT_EQ(lines_with("rpc connection refused"), 0u);

    // Its share again: one more beside the new one, then no more.
    open_one();
    ASSERT_TRUE(wait_for_accepted(4));
    open_one();
    EXPECT_TRUE(closed_by_server(*ours[4]));
    EXPECT_EQ(lines_with("rpc connection refused - no place for the peer (uid " + std::to_string(::getuid()) +
                         " pid " + std::to_string(::getpid()) + " holds its 2 places)"),
              1u);
}

// A connection whose first frame is not whole within the opening time is
// closed, reported to its owner as an error; bytes that trickle in do not
// extend the time, a whole frame in time ends it, and the incident is
// logged once for the peer.
TEST_F(Limited_acceptor, a_first_frame_not_whole_in_time_closes_the_connection)
{
    nx::testing::Temp_dir folder("nx_rpc_opening_");
    const auto path = nx::testing::socket_path(folder, "opening.sock");
    const net::Endpoint endpoint(path, false);
    // Long enough for a prompt peer on a loaded machine, far shorter than
    // the trickle below.
    constexpr auto opening = 1s;
    Accept_limits limits;
    limits.opening_time = opening;
    limits.max_payload_length = 16;
    listen_limited(endpoint, limits);

    // Silent.
    const auto start = std::chrono::steady_clock::now();
    const auto silent = dial(endpoint);
    ASSERT_TRUE(wait_for_accepted(1));
    ASSERT_TRUE(server_side(0)->wait_for(Status::connection_error));
    EXPECT_GE(std::chrono::steady_clock::now() - start, opening);
    EXPECT_TRUE(silent->wait_for(Status::connection_closed));

    // A byte every 200 ms of a frame that would take almost three seconds:
    // it is cut before its last byte.
    asio::io_context raw_io;
    asio::local::stream_protocol::socket trickle(raw_io);
    trickle.connect(asio::local::stream_protocol::endpoint(path));
    ASSERT_TRUE(wait_for_accepted(2));
    std::vector<std::uint8_t> frame;
    const auto header = proto::encode_header({ipc_interface, 1, 4});
    frame.assign(header.begin(), header.end());
    frame.insert(frame.end(), {7, 0, 0, 0});
    std::size_t written = 0;
    std::error_code error;
    while (written < frame.size() && !error && server_side(1)->seen().size() <= 1) {
        asio::write(trickle, asio::buffer(&frame[written], 1), error);
        written += error ? 0 : 1;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(server_side(1)->wait_for(Status::connection_error));
    EXPECT_LT(written, frame.size()) << "the trickle extended the time";

    // Whole in time: kept, and served past the opening time.
    Values echoes;
    const auto prompt = connect(endpoint, ipc_interface,
                                [&](Connection& connection) { connection.register_method(2, echoes.handler()); });
    prompt->invoke(1, 7u);
    ASSERT_TRUE(echoes.wait_for_count(1));
    std::this_thread::sleep_for(opening + 200ms);
    prompt->invoke(1, 8u);
    ASSERT_TRUE(echoes.wait_for_count(2));
    EXPECT_EQ(server_side(2)->seen(), std::vector<Status>{Status::connection_established});
    EXPECT_EQ(lines_with("rpc connection closed - no whole first frame in time"), 1u);

    // The acceptor's payload limit holds beside the component's.
    prompt->invoke(1, std::string(32, 'x'));
    EXPECT_TRUE(server_side(2)->wait_for(Status::communication_syntax_error));
}

// The connecting side's deadline: a server that says nothing within it
// ends the connection as an error; one that answers in time keeps it.
TEST_F(Limited_acceptor, a_client_waits_for_the_first_frame_only_as_long_as_it_asked)
{
    // Room for a server that answers at once on a loaded machine.
    constexpr auto limit = 1s;
    const auto mute = test::unique_endpoint();
    listen(mute, ipc_interface, serve_echo);
    const auto start = std::chrono::steady_clock::now();
    Status_record waiting;
    connect(mute, ipc_interface, [&](Connection& connection) {
        connection.set_status_callback(waiting.callback());
        connection.expect_first_frame_within(limit);
    });
    ASSERT_TRUE(waiting.wait_for(Status::connection_error));
    EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
    EXPECT_EQ(waiting.seen(), (std::vector<Status>{Status::connection_established, Status::connection_error}));

    const auto greeting = test::unique_endpoint();
    listen(greeting, ipc_interface);
    Status_record answered;
    Values hello;
    connect(greeting, ipc_interface, [&](Connection& connection) {
        connection.set_status_callback(answered.callback());
        connection.register_method(2, hello.handler());
        connection.expect_first_frame_within(limit);
    });
    ASSERT_TRUE(wait_for_accepted(2));
    m_loop.run([&] { accepted(1)->invoke(2, 1u); });
    ASSERT_TRUE(hello.wait_for_count(1));
    std::this_thread::sleep_for(limit + 200ms);
    EXPECT_EQ(answered.seen(), std::vector<Status>{Status::connection_established});
}

// Processes of another user that connect and go, half sending a call the
// owner answers and half nothing, while a client of this process's user is
// served beside them: an owner that lets each connection go once it has
// ended is left with nothing of theirs, the acceptor's table with no place.
TEST_F(Limited_acceptor, processes_of_another_user_that_connect_and_go_leave_nothing_behind)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(1);
    ASSERT_EQ(users.size(), 1u);
    nx::testing::Temp_dir folder("nx_rpc_churn_");
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const auto path = nx::testing::socket_path(folder, "churn.sock");
    const net::Endpoint endpoint(path, false);
    Accept_limits limits;
    limits.connections = 256;
    limits.connections_per_peer = 4;
    limits.connections_per_user = 64;
    limits.opening_time = 1s;
    const auto acceptor = new_acceptor();
    m_loop.run([&] { acceptor->set_limits(limits); });
    // The owner, on the I/O thread: each connection kept until it ends, then
    // stopped and let go (not within its own status callback).
    const auto owned = std::make_shared<std::set<std::shared_ptr<Connection>>>();
    const auto io = m_loop.io();
    ASSERT_TRUE(m_loop.run([&] {
        return acceptor->accept_async(endpoint, ipc_interface, [owned, io](std::shared_ptr<Connection>&& connection) {
            serve_echo(*connection);
            connection->set_status_callback([owned, io, weak = std::weak_ptr<Connection>(connection)](Status status) {
                if (status == Status::connection_established) {
                    return;
                }
                asio::post(*io, [owned, weak] {
                    if (const auto ended = weak.lock()) {
                        ended->stop();
                        owned->erase(ended);
                    }
                });
            });
            owned->insert(std::move(connection));
        });
    }));
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    // A fresh connection of this process, one call and its echo.
    const auto round = [&]() -> std::string {
        const auto echoes = std::make_shared<Values>();
        const auto statuses = std::make_shared<Status_record>();
        const auto client = m_loop.run([&] {
            auto connection = m_rpc->get_connection_factory()->create_connection(ipc_interface);
            connection->set_status_callback(statuses->callback());
            connection->register_method(2, [echoes, echoed = echoes->handler()](unsigned int value) { echoed(value); });
            return connection->connect_to(endpoint) ? connection : nullptr;
        });
        std::string problem;
        if (!client) {
            return "no connection";
        }
        if (!statuses->wait_for(Status::connection_established)) {
            problem = "not established";
        } else {
            client->invoke(1, 7u);
            if (!echoes->wait_for_count(1)) {
                problem = "no echo";
            }
        }
        m_loop.run([&] { client->stop(); });
        return problem;
    };
    ASSERT_EQ(round(), "");

    Payload_bytes call;
    wire::write(call, 5u);
    const auto header = proto::encode_header({ipc_interface, 1, static_cast<std::uint32_t>(call.size())});
    Payload_bytes frame(header.begin(), header.end());
    frame.insert(frame.end(), call.begin(), call.end());
    const nx::testing::Churn churn{.target = "unix:" + path,
                                   .first_message = nx::testing::escaped(std::string(frame.begin(), frame.end())),
                                   .connections = static_cast<int>(limits.connections_per_peer),
                                   .user = users[0],
                                   .duration = 4s};
    // The user's share and one accepted past it; the churn's own pipes,
    // reader threads and watcher in this process.
    const nx::testing::Churn_bounds bounds{.threads = 3,
                                           .descriptors = static_cast<int>(limits.connections_per_user) + 1 + 6 + 4};
    const auto outcome = nx::testing::churn_beside(::getpid(), churn, bounds, round);
    std::cout << "[ figures  ] churn: " << outcome.figures << std::endl;
    EXPECT_EQ(outcome.problems, "");
    EXPECT_TRUE(nx::testing::eventually([&] {
        std::size_t left = 0;
        m_loop.run([&] { left = owned->size(); });
        return left == 0;
    })) << "connections the owner still holds";
    m_loop.run([&] {
        acceptor->stop();
        for (const auto& connection : *owned) {
            connection->stop();
        }
        owned->clear();
    });
}

// A socket layer under the test's hand, for the acceptor's own bookkeeping.
class Fake_socket final : public net::Socket {
public:
    net::Result::Code accept(net::Accept_handler handler) override
    {
        accept_handler = std::move(handler);
        return answer;
    }
    void close() override { ++closes; }
    const net::Endpoint& local_endpoint() const override { return m_endpoint; }
    oz::com::Identity local_identity() const override { return {}; }
    net::Raii_wrapper<net::Connection> connect(net::Endpoint, net::Receive_handler handler) override
    {
        receive_handler = std::move(handler);
        return net::Raii_wrapper<net::Connection>(stream);
    }

    net::Result::Code answer{net::Result::success};
    net::Accept_handler accept_handler;
    // Empty: the connect is refused at once.
    std::shared_ptr<net::Connection> stream;
    net::Receive_handler receive_handler;
    int closes{0};

private:
    net::Endpoint m_endpoint;
};

class Fake_socket_factory final : public net::Socket_factory {
public:
    std::shared_ptr<net::Socket> create_socket_impl(net::Endpoint) override
    {
        if (next.empty()) {
            return nullptr;
        }
        auto socket = next.front();
        next.erase(next.begin());
        return socket;
    }
    std::shared_ptr<net::Socket> create_multicast_receive_socket_impl(net::Endpoint, net::Endpoint) override
    {
        return nullptr;
    }

    std::vector<std::shared_ptr<Fake_socket>> next;
};

class Rpc_acceptor_bookkeeping : public ::testing::Test {
protected:
    std::shared_ptr<Fake_socket> add_socket(net::Result::Code answer = net::Result::success)
    {
        auto socket = std::make_shared<Fake_socket>();
        socket->answer = answer;
        m_factory->next.push_back(socket);
        return socket;
    }

    std::shared_ptr<Fake_socket_factory> m_factory = std::make_shared<Fake_socket_factory>();
    std::shared_ptr<test::Log_record> m_log = std::make_shared<test::Log_record>();
    std::unique_ptr<Component> m_rpc =
        create_component(m_factory, logging::create_logger_adapter_nx_com(m_log, logging::Context{0}),
                         std::make_shared<oz::com::Payload_buffer_manager>());
    std::shared_ptr<Acceptor> m_acceptor = m_rpc->get_acceptor_factory()->create_acceptor();
    int m_callbacks{0};
    Accept_callback m_count_callbacks = [this](std::shared_ptr<Connection>&&) { ++m_callbacks; };
};

TEST_F(Rpc_acceptor_bookkeeping, no_socket_or_a_refused_listen_keeps_nothing)
{
    EXPECT_FALSE(m_acceptor->accept_async(test::unique_endpoint(), ipc_interface, m_count_callbacks));

    const auto refusing = add_socket(net::Result::failure);
    EXPECT_FALSE(m_acceptor->accept_async(test::unique_endpoint(), ipc_interface, m_count_callbacks));
    EXPECT_EQ(refusing.use_count(), 1); // released by the acceptor
    m_acceptor->stop();
    EXPECT_EQ(refusing->closes, 0); // nothing left to close
}

TEST_F(Rpc_acceptor_bookkeeping, listening_again_releases_the_earlier_socket_and_stop_closes_the_current)
{
    const auto first = add_socket();
    const auto second = add_socket();
    EXPECT_TRUE(m_acceptor->accept_async(test::unique_endpoint(), ipc_interface, m_count_callbacks));
    EXPECT_EQ(first.use_count(), 2);
    EXPECT_TRUE(m_acceptor->accept_async(test::unique_endpoint(), ipc_interface, m_count_callbacks));
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 2);
    m_acceptor->stop();
    EXPECT_EQ(second->closes, 1);
    EXPECT_EQ(second.use_count(), 1);
}

TEST_F(Rpc_acceptor_bookkeeping, a_connection_arriving_after_the_acceptor_is_gone_gets_no_handler)
{
    const auto socket = add_socket();
    ASSERT_TRUE(m_acceptor->accept_async(test::unique_endpoint(), ipc_interface, m_count_callbacks));
    const auto handler = socket->accept_handler;

    // While the acceptor lives, each connection reaches the callback and
    // gets a receive handler.
    auto stream = std::make_shared<net::Connection_impl_invalid>();
    EXPECT_TRUE(static_cast<bool>(handler(net::Raii_wrapper<net::Connection>(stream))));
    EXPECT_EQ(m_callbacks, 1);

    m_acceptor.reset();
    EXPECT_FALSE(static_cast<bool>(handler(net::Raii_wrapper<net::Connection>(stream))));
    EXPECT_EQ(m_callbacks, 1);
}

TEST_F(Rpc_acceptor_bookkeeping, a_connect_without_a_socket_or_refused_at_once_fails_quietly_and_can_be_retried)
{
    Status_record statuses;
    const auto connection = m_rpc->get_connection_factory()->create_connection(16);
    connection->set_status_callback(statuses.callback());
    const auto remote = test::unique_endpoint();

    // No socket for the endpoint.
    EXPECT_FALSE(connection->connect_to(remote));

    // A socket that refuses the connect at once is not kept.
    const auto refusing = add_socket();
    EXPECT_FALSE(connection->connect_to(remote));
    EXPECT_EQ(refusing.use_count(), 1);

    // Still usable: the next connect goes ahead on a new socket.
    const auto accepting = add_socket();
    accepting->stream = std::make_shared<net::Connection_impl_invalid>();
    EXPECT_TRUE(connection->connect_to(remote));
    EXPECT_TRUE(static_cast<bool>(accepting->receive_handler));
    EXPECT_EQ(accepting->stream.use_count(), 2);
    EXPECT_TRUE(statuses.seen().empty());
    connection->stop();
}

} // namespace
} // namespace oz::com::service::rpc
