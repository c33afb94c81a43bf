/*
 * Drives stream sockets and their connections over TCP, UNIX and abstract UNIX addresses, using
 * real kernel sockets and an I/O loop that runs beside the test. Test bodies reach sockets and
 * connections through m_loop.run, which does the work on the I/O thread and hands the result back.
 * Receive handlers run on that thread too, take their answers from a script and record each call;
 * the test body waits on that record and compares it. The shared fixture builds a component before
 * each test and lets go of its sockets and connections on the I/O thread afterwards, so m_tls has
 * to be set before the fixture's SetUp runs. Many tests put a plain asio socket on the other end,
 * so that what really crosses the wire is seen from outside.
 */
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/tls/component.h"
#include "oz/com/utils/identity.h"
#include "protocol_description.h"
#include "stream_connection_impl.h"
#include "stream_receive_buffers.h"
#include "stream_socket_impl.h"
#include "udp_multicast_socket.h"
#include "udp_unicast_socket.h"
#include "oz/com/service/testing/test_support.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace oz::com::service::net {
namespace {

using namespace std::chrono_literals;
using nx::com::runtime::Payload_view;
using Control = Connection::Control;
using Bytes = std::vector<std::uint8_t>;

using testing::Io_thread;
using testing::long_wait;
using testing::wait_until;

// Keeps every log line of the component, in order.
class Log_record final : public nx::com::log::Logger {
public:
    // Nothing is filtered by level, so a test can look for a line without knowing the level it is
    // logged at.
    bool enabled(Level) const override { return true; }
    void log(Level, std::uint32_t, const char* text) override
    {
        // Lines are logged while the test thread may be reading them, so writing and reading take
        // the same mutex.
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(text);
    }
    void terminate() override {}

    // Returns a copy made under the lock. The caller can walk through it freely while further
    // lines are being logged, but it has to ask again to see those.
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Searching backwards from position 0 can match at position 0 alone, so this is a test for a
    // prefix: "Connection closed." finds "Connection closed. (Local: ..." but not a line with
    // those words further in. It works on the copy from lines(), so the mutex is not held during
    // the search.
    bool contains(const std::string& prefix) const
    {
        for (const auto& line : lines()) {
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A receive handler that records every call and answers from a script.
struct Recorder : std::enable_shared_from_this<Recorder> {
    // The handler holds this for its whole call, and the waiting and copying methods take it too.
    // A test that wakes for a data call therefore finds its code and its bytes together.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result::Code> codes;
    // Filled for data calls alone, so its indexes do not follow those of codes: connected, data,
    // closed leaves three codes and one entry here.
    std::vector<Bytes> data;
    std::deque<Control> answers; // one per connected/data call; then stop

    // Needs a recorder owned by a shared_ptr, as make_shared gives; shared_from_this throws on one
    // that is not.
    Receive_handler handler()
    {
        // Shares the recorder: connections may outlive the test body.
        return [this, keep = shared_from_this()](Result::Code code, Payload_view&& view) {
            std::lock_guard lock(mutex);
            codes.push_back(code);
            if (code == Result::data) {
                // Copies the bytes out, so the record does not depend on how long the buffer
                // behind the view lives.
                data.emplace_back(view.begin, view.end);
            } else {
                // A call with any other code has to come with an empty view and no buffer. As this
                // sits in the shared handler, every test that uses a Recorder checks it along the
                // way.
                EXPECT_TRUE(view.empty());
                EXPECT_EQ(view.buffer, nullptr);
            }
            changed.notify_all();
            // With the script used up the answer is stop with size 0. Given to a data call, this
            // ends the connection and brings one more call, closed. A test that wants the
            // connection to stay open after its last expected call must therefore script an answer
            // for that call as well.
            if (answers.empty()) {
                return Control{0, Control::stop};
            }
            const Control answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }

    // The count covers all calls since the recorder was made, not those since the last wait, and
    // connected, closed and error count like data: a connect and three blocks make 4. More calls
    // than asked for also satisfy it, so a test that must rule out extra ones compares seen()
    // afterwards. Returns false when the time runs out.
    bool wait_for_calls(std::size_t count)
    {
        return wait_until(
            mutex, changed, [&] { return codes.size() >= count; }, long_wait);
    }
    std::vector<Result::Code> seen()
    {
        std::lock_guard lock(mutex);
        return codes;
    }
    std::vector<Bytes> received()
    {
        std::lock_guard lock(mutex);
        return data;
    }
};

// The bytes move into a buffer owned by the view itself, so a payload can be handed to transmit as
// a temporary and still be queued after the statement has ended.
Payload_view view_of(Bytes bytes) { return Payload_view(std::make_shared<Bytes>(std::move(bytes))); }

// Byte i is seed + 7 * i, cut to 8 bits: seed 1 gives 1, 8, 15, and byte 37 wraps from 260 to 4.
// As 7 is odd, the values repeat only after 256 bytes, and two seeds that differ in their low 8
// bits differ at every position. Lost bytes or swapped payloads thus show in a plain comparison.
Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

using nx::testing::Temp_dir;

// Base of the other fixtures. Its vectors own the sockets and connections for the length of a
// test, since dropping the last reference to a connection ends it. They are filled and cleared on
// the I/O thread, and a test that needs an object gone earlier clears them itself, there as well.
class Stream_fixture : public ::testing::Test {
protected:
    // The component takes m_tls as it is at this moment. A derived fixture that wants a TLS
    // component must set it first and then call this method; otherwise the pointer is null.
    void SetUp() override
    {
        m_log = std::make_shared<Log_record>();
        m_component = create_component(m_loop.io(), m_tls, std::make_shared<oz::com::Payload_buffer_manager>(),
                                       logging::create_logger_adapter_nx_com(m_log, logging::Context{0x100}));
        m_factory = m_component->get_socket_factory();
    }
    void TearDown() override
    {
        // Sockets and connections belong to the I/O thread.
        m_loop.run([this] {
            m_keep.clear();
            m_connected.clear();
            m_sockets.clear();
        });
    }

    // Creates the socket on the I/O thread and keeps a reference in m_sockets, so callers may
    // ignore the returned pointer and still have a live socket until the vector is cleared.
    // Capturing url by reference works because run returns only once the lambda has given its
    // result.
    std::shared_ptr<Socket> make_socket(const std::string& url)
    {
        return m_loop.run([&] {
            auto socket = m_factory->create_socket_impl(Endpoint::from_string(url));
            m_sockets.push_back(socket);
            return socket;
        });
    }

    // Listens; every accepted connection is kept and gets `recorder`'s handler.
    std::shared_ptr<Socket> listen(const std::string& url, const std::shared_ptr<Recorder>& recorder)
    {
        // One recorder serves all connections of this listener, so with several peers their codes
        // and data end up mixed in the same lists, in the order of the calls.
        auto socket = make_socket(url);
        const auto result = m_loop.run([&] {
            return socket->accept([this, recorder](Raii_wrapper<Connection>&& connection) {
                // Stored before the handler is returned. Once the recorder has seen connected for
                // a connection, accepted() can therefore find it, which is why tests wait for that
                // call before they ask.
                m_keep.push_back(connection.shared());
                return recorder->handler();
            });
        });
        EXPECT_EQ(result, Result::success);
        return socket;
    }

    // Makes an outgoing connection from a fresh socket whose own address is the open one for the
    // remote's protocol. The result is what the socket's connect gave, which is null if the local
    // bind failed. The connect itself finishes later: the recorder hears connected or
    // connect_failed.
    std::shared_ptr<Connection> connect(const Endpoint& remote, const std::shared_ptr<Recorder>& recorder)
    {
        auto socket = make_socket(Endpoint::any(remote).to_string());
        return m_loop.run([&] {
            auto connection = socket->connect(remote, recorder->handler());
            m_connected.push_back(connection.shared());
            return connection.shared();
        });
    }

    // Counts from the last time m_keep was cleared, in the order of accepting, and gives null when
    // there are not that many. Tests check for null or wait for the server's connected call first.
    std::shared_ptr<Connection> accepted(std::size_t index)
    {
        return m_loop.run(
            [&]() -> std::shared_ptr<Connection> { return index < m_keep.size() ? m_keep[index] : nullptr; });
    }

    // Declared first and so destroyed last: the component, factory, sockets and connections below
    // it are gone before the loop itself goes.
    Io_thread m_loop;
    // Null unless a derived fixture sets it ahead of SetUp.
    std::shared_ptr<tls::Component> m_tls;
    std::shared_ptr<Log_record> m_log;
    std::unique_ptr<Component> m_component;
    std::shared_ptr<Socket_factory> m_factory;
    std::vector<std::shared_ptr<Socket>> m_sockets;
    std::vector<std::shared_ptr<Connection>> m_keep; // accepted, in order
    std::vector<std::shared_ptr<Connection>> m_connected; // made by connect()
};

// ---------------------------------------------------------------------------
// The same exchange over every stream transport.

class Stream_transport : public Stream_fixture, public ::testing::WithParamInterface<std::string> {
protected:
    // Port 0 lets the system choose a free port, so the test has to ask the listener for its
    // endpoint once it listens. An abstract name is not protected by a private directory, as the
    // socket file is; the process id in it keeps test processes that run side by side apart.
    std::string listen_url()
    {
        const std::string& kind = GetParam();
        if (kind == "tcp") {
            return "tcp://127.0.0.1#0";
        }
        if (kind == "tcp6") {
            return "tcp://::1#0";
        }
        if (kind == "uds") {
            return "uds://" + m_dir.file("listen.sock");
        }
        return "auds://nx_net_test_" + std::to_string(::getpid());
    }
    // Covers both "tcp" and "tcp6".
    bool is_tcp() const { return GetParam().starts_with("tcp"); }

    Temp_dir m_dir;
};

TEST_P(Stream_transport, delivers_exactly_the_requested_sizes_in_both_directions)
{
    auto server = std::make_shared<Recorder>();
    // The first answer goes to connected and asks for 10 bytes; the data calls then ask for 5, 3
    // and 1. The 18 bytes sent in one go thus come out as 10, 5 and 3, and the read for 1 more
    // byte stays open until the client ends the connection.
    server->answers = {{10, Control::proceed}, {5, Control::proceed}, {3, Control::proceed}, {1, Control::proceed}};
    auto listener = listen(listen_url(), server);
    const Endpoint listening = m_loop.run([&] { return listener->local_endpoint(); });
    if (is_tcp()) {
        // The listener was made with port 0, so its endpoint must by now carry the port really
        // bound.
        EXPECT_NE(listening.port(), 0);
    }

    auto client = std::make_shared<Recorder>();
    // Connected is answered with a read of 4 bytes and the data with size 0. Size 0 ends the
    // connection even though the action says proceed.
    client->answers = {{4, Control::proceed}, {0, Control::proceed}};
    auto connection = connect(listening, client);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(client->wait_for_calls(1));
    EXPECT_EQ(client->seen().front(), Result::connected);

    const Bytes sent = pattern(18, 1);
    m_loop.run([&] { connection->transmit(view_of(sent)); });
    ASSERT_TRUE(server->wait_for_calls(4));
    const auto pieces = server->received();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], Bytes(sent.begin(), sent.begin() + 10));
    EXPECT_EQ(pieces[1], Bytes(sent.begin() + 10, sent.begin() + 15));
    EXPECT_EQ(pieces[2], Bytes(sent.begin() + 15, sent.end()));

    // Answer back: the client asked for 4 bytes, then ends with size 0.
    auto server_side = accepted(0);
    ASSERT_NE(server_side, nullptr);
    m_loop.run([&] { server_side->transmit(view_of({9, 8, 7, 6})); });
    ASSERT_TRUE(client->wait_for_calls(3));
    EXPECT_EQ(client->seen(), (std::vector<Result::Code>{Result::connected, Result::data, Result::closed}));
    EXPECT_EQ(client->received().front(), (Bytes{9, 8, 7, 6}));
    // The client ended the connection after its data, and so the server
    // (which asked for more) sees it closed.
    ASSERT_TRUE(server->wait_for_calls(5));
    EXPECT_EQ(server->seen().back(), Result::closed);

    EXPECT_TRUE(m_log->contains("Connection established. (Local: "));
    EXPECT_TRUE(m_log->contains("Connection closed. (Local: "));
}

// A read completed elsewhere and handed in through the connection's entry
// point reaches the handler whole, and an answer that does not go on ends
// the connection.
TEST_P(Stream_transport, a_completed_read_handed_in_reaches_the_handler)
{
    auto server = std::make_shared<Recorder>();
    // Keeps a read for 1 byte open on the server. The server gets no second call in this test, so
    // its script cannot end the connection before the client does.
    server->answers = {{1, Control::proceed}};
    auto listener = listen(listen_url(), server);
    const Endpoint listening = m_loop.run([&] { return listener->local_endpoint(); });
    auto client = std::make_shared<Recorder>();
    client->answers = {{4, Control::proceed}};
    auto connection = connect(listening, client);
    ASSERT_TRUE(client->wait_for_calls(1));

    // The entry point for completed reads belongs to Connection_base and not to the Connection
    // interface, hence the cast.
    const auto base = std::dynamic_pointer_cast<Connection_base>(connection);
    ASSERT_NE(base, nullptr);
    // No byte is sent here: the 4 bytes asked for after connected are handed in directly. The
    // client's script is then used up, so the data call answers stop and closed follows as the
    // third call.
    m_loop.run([&] { base->handle_receive(std::make_shared<Bytes>(Bytes{5, 6, 7, 8})); });
    ASSERT_TRUE(client->wait_for_calls(3));
    EXPECT_EQ(client->seen(), (std::vector<Result::Code>{Result::connected, Result::data, Result::closed}));
    EXPECT_EQ(client->received().front(), (Bytes{5, 6, 7, 8}));
}

TEST_P(Stream_transport, endpoints_and_identities)
{
    auto server = std::make_shared<Recorder>();
    server->answers = {{1, Control::proceed}};
    auto listener = listen(listen_url(), server);
    const Endpoint listening = m_loop.run([&] { return listener->local_endpoint(); });
    auto client = std::make_shared<Recorder>();
    client->answers = {{1, Control::proceed}};
    auto connection = connect(listening, client);
    ASSERT_TRUE(client->wait_for_calls(1));
    // The client can be connected before the server's loop has accepted, so both sides are awaited
    // before the accepted connection is fetched.
    ASSERT_TRUE(server->wait_for_calls(1));
    auto server_side = accepted(0);

    m_loop.run([&] {
        EXPECT_EQ(connection->remote_endpoint(), listening);
        EXPECT_EQ(server_side->local_endpoint(), listening);
        const oz::com::Identity own = listener->local_identity();
        const oz::com::Identity peer = server_side->remote_identity();
        const oz::com::Identity server_peer = connection->remote_identity();
        if (is_tcp()) {
            EXPECT_EQ(connection->local_endpoint().port(), server_side->remote_endpoint().port());
            EXPECT_NE(connection->local_endpoint().port(), 0);
            EXPECT_EQ(own.kind, oz::com::Identity::Kind::tcp_ip);
            EXPECT_EQ(own.tcp_ip.port, listening.port());
            EXPECT_EQ(peer.kind, oz::com::Identity::Kind::tcp_ip);
            EXPECT_EQ(peer.tcp_ip.port, connection->local_endpoint().port());
            const bool v4 = GetParam() == "tcp";
            EXPECT_EQ(peer.tcp_ip.ip_version, v4 ? 4 : 6);
            if (v4) {
                EXPECT_EQ(peer.tcp_ip.address[0], 127);
                EXPECT_EQ(peer.tcp_ip.address[3], 1);
            } else {
                EXPECT_EQ(peer.tcp_ip.address[15], 1);
            }
        } else {
            // The peer process's credentials, taken from the socket.
            const auto me = oz::com::utils::current_identity();
            // Listener, client and accepted connection all live in this process, so the three
            // identities must carry the same process, user and group.
            for (const auto& identity : {own, peer, server_peer}) {
                EXPECT_EQ(identity.kind, oz::com::Identity::Kind::posix);
                EXPECT_EQ(identity.posix.process_id, static_cast<std::uint32_t>(::getpid()));
                EXPECT_EQ(identity.posix.user_id, me.posix.user_id);
                EXPECT_EQ(identity.posix.group_id, me.posix.group_id);
            }
            // The connecting side has not bound a path, so the server sees the local protocol with
            // an empty path and tells its peers apart by credentials, not by address.
            EXPECT_EQ(server_side->remote_endpoint().protocol(), Endpoint::protocol_local);
            EXPECT_TRUE(server_side->remote_endpoint().path().empty());
        }
    });
}

TEST_P(Stream_transport, payloads_leave_in_call_order_without_interleaving)
{
    // At 1 MiB each, the payloads are large enough that one is likely to leave in several writes,
    // which is where pieces of another could slip in.
    constexpr std::size_t size = 1 << 20;
    auto server = std::make_shared<Recorder>();
    server->answers = {{size, Control::proceed}, {size, Control::proceed}, {size, Control::proceed}};
    auto listener = listen(listen_url(), server);
    const Endpoint listening = m_loop.run([&] { return listener->local_endpoint(); });
    auto client = std::make_shared<Recorder>();
    client->answers = {{1, Control::proceed}};
    auto connection = connect(listening, client);
    ASSERT_TRUE(client->wait_for_calls(1));

    const std::vector<Bytes> payloads = {pattern(size, 1), pattern(size, 2), pattern(size, 3)};
    // All three are handed over in one turn of the I/O thread, so the later ones are queued before
    // any completion of the first can be handled there.
    m_loop.run([&] {
        for (const auto& payload : payloads) {
            connection->transmit(view_of(payload));
        }
    });
    ASSERT_TRUE(server->wait_for_calls(4));
    EXPECT_EQ(server->received(), payloads);
}

TEST_P(Stream_transport, accept_twice_fails_and_first_keeps_listening)
{
    auto server = std::make_shared<Recorder>();
    auto listener = listen(listen_url(), server);
    // The refused accept brings a handler that records nothing. That the recorder later hears
    // connected shows that the first handler is still the one in use.
    EXPECT_EQ(
        m_loop.run([&] { return listener->accept([](Raii_wrapper<Connection>&&) { return Receive_handler(); }); }),
        Result::failure);
    const Endpoint listening = m_loop.run([&] { return listener->local_endpoint(); });
    auto client = std::make_shared<Recorder>();
    client->answers = {{1, Control::proceed}};
    connect(listening, client);
    ASSERT_TRUE(server->wait_for_calls(1));
    EXPECT_EQ(server->seen().front(), Result::connected);
}

TEST_P(Stream_transport, close_and_listen_again)
{
    auto server = std::make_shared<Recorder>();
    auto listener = listen(listen_url(), server);
    // The second close finds nothing to close and must do no harm. With both in one turn, no
    // accept completion can be handled between them.
    m_loop.run([&] {
        listener->close();
        listener->close();
    });
    EXPECT_EQ(m_loop.run([&] {
        return listener->accept([this, server](Raii_wrapper<Connection>&& connection) {
            m_keep.push_back(connection.shared());
            return server->handler();
        });
    }),
              Result::success);
    // Asked anew after the second accept, because this is the address the socket listens on now;
    // with port 0 it need not be the earlier one.
    const Endpoint listening = m_loop.run([&] { return listener->local_endpoint(); });
    auto client = std::make_shared<Recorder>();
    connect(listening, client);
    ASSERT_TRUE(server->wait_for_calls(1));
}

// The parameter doubles as the name of the case, so a failure reads as tcp, tcp6, uds or auds
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Transports, Stream_transport, ::testing::Values("tcp", "tcp6", "uds", "auds"),
                         [](const auto& info) { return info.param; });

// ---------------------------------------------------------------------------
// Connection life cycle, against a raw peer on a UNIX socket.

class Stream_connection : public Stream_fixture {
protected:
    // A listener whose accepted connections answer from `server`'s script.
    Endpoint start_listener(const std::shared_ptr<Recorder>& server)
    {
        // The listener itself is held by m_sockets; callers get just the address to connect to.
        listen("uds://" + m_dir.file("s.sock"), server);
        return Endpoint::from_string("uds://" + m_dir.file("s.sock"));
    }

    // A blocking peer outside the code under test.
    asio::local::stream_protocol::socket raw_peer(const Endpoint& where)
    {
        // Nothing runs m_raw_io, so sockets made on it can be used with blocking calls only. That
        // keeps the peer independent of the loop under test.
        asio::local::stream_protocol::socket socket(m_raw_io);
        socket.connect(asio::local::stream_protocol::endpoint(std::string(where.path())));
        return socket;
    }

    // True when the raw peer sees the end of the stream (after any bytes).
    static bool sees_end(asio::local::stream_protocol::socket& socket)
    {
        // Reads and throws away a byte at a time until an error comes. A reset counts as an end
        // too, since a socket closed with unread input can end that way. It blocks as long as the
        // connection stays open and silent, and it does not tell how many bytes came first.
        std::error_code error;
        std::uint8_t byte;
        while (!error) {
            asio::read(socket, asio::buffer(&byte, 1), error);
        }
        return error == asio::error::eof || error == asio::error::connection_reset;
    }

    // A plain UNIX listener with a backlog of 1, filled by connects it has
    // not taken (a backlog of 1 holds two at most).
    struct Busy_listener {
        explicit Busy_listener(asio::io_context& io) : acceptor(io) {}
        asio::local::stream_protocol::acceptor acceptor;
        // The sockets whose connects fill the backlog. They stay open so that their places stay
        // taken, and their number tells how many connections a test must accept before it reaches
        // its own.
        std::vector<std::unique_ptr<asio::local::stream_protocol::socket>> waiting;
    };
    std::unique_ptr<Busy_listener> busy_listener(const std::string& path)
    {
        auto busy = std::make_unique<Busy_listener>(m_raw_io);
        busy->acceptor.open();
        busy->acceptor.bind(asio::local::stream_protocol::endpoint(path));
        busy->acceptor.listen(1);
        for (;;) {
            auto socket = std::make_unique<asio::local::stream_protocol::socket>(m_raw_io);
            socket->open();
            // A blocking connect would wait for room in a full backlog and hang the test. Without
            // blocking it fails at once, and that failure is the sign that the backlog is full.
            socket->non_blocking(true);
            std::error_code error;
            socket->connect(asio::local::stream_protocol::endpoint(path), error);
            if (error) {
                break;
            }
            busy->waiting.push_back(std::move(socket));
            // Bounds the loop, so that a system which lets connects in without end fails the test
            // instead of using up descriptors.
            EXPECT_LT(busy->waiting.size(), 64u);
            if (busy->waiting.size() >= 64u) {
                break;
            }
        }
        return busy;
    }

    Temp_dir m_dir;
    asio::io_context m_raw_io;
};

TEST_F(Stream_connection, peer_closing_mid_block_delivers_nothing_partial)
{
    auto server = std::make_shared<Recorder>();
    server->answers = {{10, Control::proceed}};
    const Endpoint where = start_listener(server);
    {
        // The peer sends 6 of the 10 bytes asked for and closes at the end of this block. The 6
        // bytes are not delivered; the handler hears closed with an empty view.
        auto peer = raw_peer(where);
        asio::write(peer, asio::buffer(pattern(6, 0)));
    }
    ASSERT_TRUE(server->wait_for_calls(2));
    EXPECT_EQ(server->seen(), (std::vector<Result::Code>{Result::connected, Result::closed}));
    EXPECT_TRUE(server->received().empty());
}

TEST_F(Stream_connection, handler_answers_that_do_not_go_on_end_the_connection)
{
    // Four ways of not going on: a size of 0 with proceed, and each other action with a size of 8
    // that must then be ignored. The script uses them as the answer to the 2 bytes of data.
    const std::vector<Control> endings = {
        {0, Control::proceed}, {8, Control::finish}, {8, Control::stop}, {8, Control::abort}};
    for (const auto& ending : endings) {
        SCOPED_TRACE(std::to_string(ending.size) + "/" + std::to_string(ending.action));
        auto server = std::make_shared<Recorder>();
        server->answers = {{2, Control::proceed}, ending};
        listen("uds://" + m_dir.file("e.sock"), server);
        auto peer = raw_peer(Endpoint::from_string("uds://" + m_dir.file("e.sock")));
        asio::write(peer, asio::buffer(pattern(2, 0)));
        ASSERT_TRUE(server->wait_for_calls(3));
        EXPECT_EQ(server->seen(), (std::vector<Result::Code>{Result::connected, Result::data, Result::closed}));
        EXPECT_TRUE(sees_end(peer));
        // Destroys the listener and the connection before the next round, which listens on the
        // same path again. Since close is not called, the socket file stays behind and the next
        // listen takes it over.
        m_loop.run([&] {
            m_sockets.clear();
            m_keep.clear();
        });
    }
}

TEST_F(Stream_connection, empty_accept_handler_result_closes_and_accepting_goes_on)
{
    auto socket = make_socket("uds://" + m_dir.file("n.sock"));
    // A plain int is enough, since it is counted up in the accept handler and read through run,
    // both on the I/O thread.
    int accepted_count = 0;
    ASSERT_EQ(m_loop.run([&] {
        return socket->accept([&](Raii_wrapper<Connection>&&) {
            ++accepted_count;
            return Receive_handler();
        });
    }),
              Result::success);
    // The second peer is the point of the loop: it could not be accepted and closed in turn if the
    // first empty handler had stopped the accepting.
    for (int i = 0; i < 2; ++i) {
        auto peer = raw_peer(Endpoint::from_string("uds://" + m_dir.file("n.sock")));
        EXPECT_TRUE(sees_end(peer));
    }
    EXPECT_EQ(m_loop.run([&] { return accepted_count; }), 2);
    // A connection without a handler is logged like any other, first as established and then as
    // closed, so the first two lines belong to the first peer.
    const auto lines = m_log->lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Connection established.", 0), 0u);
    EXPECT_EQ(lines[1].rfind("Connection closed.", 0), 0u);
}

TEST_F(Stream_connection, close_twice_reports_closed_once_and_later_transmits_are_dropped)
{
    auto server = std::make_shared<Recorder>();
    // The peer sends nothing, so this read stays open and the end can come from the close calls
    // alone.
    server->answers = {{100, Control::proceed}};
    const Endpoint where = start_listener(server);
    auto peer = raw_peer(where);
    ASSERT_TRUE(server->wait_for_calls(1));
    auto connection = accepted(0);
    // All three calls share one turn of the I/O thread, so the second close and the transmit meet
    // a connection that has ended but is still owned.
    m_loop.run([&] {
        connection->close();
        connection->close();
        connection->transmit(view_of({1, 2, 3}));
    });
    EXPECT_TRUE(sees_end(peer)); // and no bytes arrived before the end
    EXPECT_EQ(server->seen(), (std::vector<Result::Code>{Result::connected, Result::closed}));
}

// Whether the peer can send anything more, asked of the socket: a peer
// that closed its end is told at once, before any read of the connection
// has noticed it (the question and the close share one turn of the I/O
// thread), and so is one that only shut down its sending side.
TEST_F(Stream_connection, a_peer_that_hung_up_is_told_before_any_read_notices_it)
{
    auto server = std::make_shared<Recorder>();
    server->answers = {{4, Control::proceed}};
    const Endpoint where = start_listener(server);
    for (const bool whole_close : {true, false}) {
        SCOPED_TRACE(whole_close ? "closed" : "shut down for sending");
        // Each finished round leaves two codes, connected and closed. With before connections
        // already kept, the new one's connected is code 2 * before + 1 and its closed is 2 *
        // before + 2: codes 1 and 2 in the first round, 3 and 4 in the second.
        const auto before = m_loop.run([this] { return m_keep.size(); });
        auto peer = raw_peer(where);
        ASSERT_TRUE(wait_until(
            server->mutex, server->changed, [&] { return server->codes.size() >= 2 * before + 1; }, long_wait));
        const auto connection = accepted(before);
        ASSERT_NE(connection, nullptr);
        const auto [alive, gone] = m_loop.run([&] {
            const bool first = connection->peer_has_hung_up();
            std::error_code ignored;
            if (whole_close) {
                peer.close(ignored);
            } else {
                // Ends the peer's sending alone; its descriptor stays open. The question must get
                // the same answer as after a whole close.
                peer.shutdown(asio::socket_base::shutdown_send, ignored);
            }
            return std::pair{first, connection->peer_has_hung_up()};
        });
        EXPECT_FALSE(alive);
        EXPECT_TRUE(gone);
        // Read now: the end is reported as ever.
        ASSERT_TRUE(wait_until(
            server->mutex, server->changed, [&] { return server->codes.size() >= 2 * before + 2; }, long_wait));
        EXPECT_EQ(server->seen().back(), Result::closed);
        // The answer must stay true once the connection has read the end and closed itself.
        EXPECT_TRUE(m_loop.run([&] { return connection->peer_has_hung_up(); }));
        // Refills the script for the next round's connected call. The closed call of this round
        // has already been made and found it empty.
        server->answers = {{4, Control::proceed}};
    }
}

TEST_F(Stream_connection, stop_silences_handler_until_destruction_closes)
{
    auto server = std::make_shared<Recorder>();
    server->answers = {{4, Control::proceed}};
    const Endpoint where = start_listener(server);
    auto peer = raw_peer(where);
    ASSERT_TRUE(server->wait_for_calls(1));
    auto connection = accepted(0);
    // Taken once the connection is up, so that the comparison below shows that transmit and close
    // on a stopped connection log nothing.
    const auto lines_before = m_log->lines().size();
    // After stop, the transmit and the close must both do nothing: no bytes for the peer, no
    // closed for the handler, no end of the connection.
    m_loop.run([&] {
        connection->stop();
        connection->transmit(view_of({1, 2, 3}));
        connection->close();
    });
    // Exactly the 4 bytes the handler had asked for before the stop. Had the read still counted,
    // they would make a data call.
    asio::write(peer, asio::buffer(pattern(4, 0)));
    // Still open: the peer can write, nothing reaches the handler.
    m_loop.run([] {});
    EXPECT_EQ(server->seen(), (std::vector<Result::Code>{Result::connected}));
    EXPECT_EQ(m_log->lines().size(), lines_before);
    // The fixture and the test each hold a reference, and the socket closes when the last one
    // goes. Both are dropped on the I/O thread, where a connection belongs.
    m_loop.run([&] {
        m_keep.clear();
        connection.reset();
    });
    EXPECT_TRUE(sees_end(peer));
    // Even destruction tells a stopped connection's handler nothing, so connected stays the single
    // code.
    EXPECT_EQ(server->seen(), (std::vector<Result::Code>{Result::connected}));
}

TEST_F(Stream_connection, handler_that_closes_its_only_owner_inside_the_call)
{
    auto socket = make_socket("uds://" + m_dir.file("o.sock"));
    // Shared with the handler, as the handler is destroyed together with the connection while the
    // test still needs the list.
    auto calls = std::make_shared<std::vector<Result::Code>>();
    m_loop.run([&] {
        return socket->accept([calls](Raii_wrapper<Connection>&& wrapper) -> Receive_handler {
            // The handler holds the only reference to its own connection.
            return [calls, connection = wrapper.shared()](Result::Code code, Payload_view&&) {
                calls->push_back(code);
                if (code == Result::data) {
                    // The connection owns this handler and the handler owns the connection, so
                    // ending it must not destroy the handler while its call is still running. The
                    // code is recorded before the close, which gives the order connected, data,
                    // closed; the proceed returned afterwards has no effect on a closed
                    // connection.
                    connection->close();
                }
                return Control{1, Control::proceed};
            };
        });
    });
    auto peer = raw_peer(Endpoint::from_string("uds://" + m_dir.file("o.sock")));
    asio::write(peer, asio::buffer(pattern(1, 0)));
    EXPECT_TRUE(sees_end(peer));
    EXPECT_EQ(m_loop.run([&] { return *calls; }),
              (std::vector<Result::Code>{Result::connected, Result::data, Result::closed}));
}

TEST_F(Stream_connection, unsatisfiable_read_size_ends_the_connection_with_error)
{
    auto server = std::make_shared<Recorder>();
    // No buffer can have the largest size there is. The connection must end with error right after
    // connected, without waiting for a byte, and the failure must not leave the handler as an
    // exception.
    server->answers = {{UINT64_MAX, Control::proceed}};
    const Endpoint where = start_listener(server);
    auto peer = raw_peer(where);
    ASSERT_TRUE(server->wait_for_calls(2));
    EXPECT_EQ(server->seen(), (std::vector<Result::Code>{Result::connected, Result::error}));
    EXPECT_TRUE(sees_end(peer));
}

TEST_F(Stream_connection, transmit_never_blocks_the_io_thread)
{
    auto server = std::make_shared<Recorder>();
    server->answers = {{1, Control::proceed}};
    const Endpoint where = start_listener(server);
    auto peer = raw_peer(where); // never reads
    ASSERT_TRUE(server->wait_for_calls(1));
    auto connection = accepted(0);
    // Far more than the socket buffers hold.
    m_loop.run([&] {
        // Eight payloads of 4 MiB make 32 MiB. Since the peer does not read, most of it has to
        // wait in the connection while each transmit call returns.
        for (int i = 0; i < 8; ++i) {
            connection->transmit(view_of(pattern(4 << 20, static_cast<std::uint8_t>(i))));
        }
    });
    // The loop still serves other work while the writes wait for the peer.
    EXPECT_EQ(m_loop.run([] { return 42; }), 42);
    // Reading the first 4 MiB starts the stalled writes again and shows that the first payload
    // leaves whole and unmixed. The rest is not awaited; it goes with the connection.
    Bytes first(4 << 20);
    asio::read(peer, asio::buffer(first));
    EXPECT_EQ(first, pattern(4 << 20, 0));
}

// A UNIX listener whose backlog is full turns a connect away for the time
// being: the connection waits, reports nothing (asio would read the
// turned-away socket as connected), and connects once there is room; what
// its owner sent meanwhile (a protocol's first frame) arrives then, first,
// also when the owner stopped the connection, or stopped and dropped it,
// while the connect waited.
TEST_F(Stream_connection, a_connect_into_a_full_backlog_waits_for_room)
{
    enum class Owner { keeps, stops, stops_and_drops };
    for (const auto owner : {Owner::keeps, Owner::stops, Owner::stops_and_drops}) {
        SCOPED_TRACE(owner == Owner::keeps ? "kept" : owner == Owner::stops ? "stopped" : "stopped and dropped");
        const auto path = m_dir.file("busy" + std::to_string(static_cast<int>(owner)) + ".sock");
        const auto busy = busy_listener(path);
        auto& listener = busy->acceptor;
        const auto& waiting = busy->waiting;

        auto client = std::make_shared<Recorder>();
        client->answers = {{4, Control::proceed}};
        auto connection = connect(Endpoint::from_string("uds://" + path), client);
        ASSERT_NE(connection, nullptr);
        // Sent before the connect has succeeded, so the bytes must be queued. They and the byte 8
        // sent later have to arrive as 5, 6, 7, 8.
        m_loop.run([&] { connection->transmit(view_of({5, 6, 7})); });
        // Leaves time for a wrong connected or connect_failed to be reported; an empty record
        // right after the connect would prove little.
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(client->seen().empty()) << "neither connected nor failed while the backlog is full";
        m_loop.run([&] {
            connection->transmit(view_of({8}));
            // Comes after the second transmit, so both payloads are queued when the owner stops.
            // Stopping silences the handler but must not throw away what was already handed over.
            if (owner != Owner::keeps) {
                connection->stop();
            }
            if (owner == Owner::stops_and_drops) {
                m_connected.clear();
                connection.reset();
            }
        });

        // An accept that does not block can be tried again until a time limit. A connection that
        // never comes then fails the test instead of hanging it.
        listener.non_blocking(true);
        // The first waiting.size() connections taken are those that filled the backlog; the one
        // under test comes after them. With two waiting, rounds 0 and 1 are passed over and round
        // 2 is examined. Each accept also makes the room the waiting connect needs.
        for (std::size_t i = 0; i <= waiting.size(); ++i) {
            asio::local::stream_protocol::socket accepted(m_raw_io);
            ASSERT_TRUE(nx::testing::eventually([&] {
                std::error_code error;
                listener.accept(accepted, error);
                return !error;
            })) << "connection " << i << " never came";
            accepted.non_blocking(false);
            if (i < waiting.size()) {
                continue;
            }
            if (owner == Owner::keeps) {
                ASSERT_TRUE(client->wait_for_calls(1));
                EXPECT_EQ(client->seen().front(), Result::connected);
            }
            // A plain receive: asio would wait out the time-out's EAGAIN.
            const timeval bound{static_cast<time_t>(long_wait.count()), 0};
            ASSERT_EQ(::setsockopt(accepted.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
            Bytes early(4);
            // MSG_WAITALL holds out for all 4 bytes, and the receive time-out set above ends the
            // wait with fewer if they do not come.
            ASSERT_EQ(::recv(accepted.native_handle(), early.data(), early.size(), MSG_WAITALL), 4)
                << "what was sent while the connect waited is lost";
            EXPECT_EQ(early, (Bytes{5, 6, 7, 8}));
            if (owner == Owner::keeps) {
                asio::write(accepted, asio::buffer(Bytes{1, 2, 3, 4}));
                ASSERT_TRUE(client->wait_for_calls(2));
                EXPECT_EQ(client->received().front(), (Bytes{1, 2, 3, 4}));
            } else {
                EXPECT_TRUE(client->seen().empty()) << "a stopped connection told its handler";
            }
            if (owner == Owner::stops_and_drops) {
                // With the owner gone, nothing but the unsent queue keeps the connection alive, so
                // the peer must see the end after the fourth byte. A connection that is stopped
                // but still owned stays open and is released below.
                EXPECT_TRUE(sees_end(accepted)) << "the dropped connection stays open once it has sent";
            }
        }
        m_loop.run([&] {
            m_connected.clear();
            connection.reset();
        });
    }
}

// A stopped and dropped connection whose connect still waits for room keeps
// what it queued no longer than the stop's flush limit while the backlog
// stays full, and lets it go at once when the listener goes: its attempts
// end either way.
TEST_F(Stream_connection, a_dropped_connection_waiting_for_room_lets_its_queue_go_within_the_flush_limit)
{
    using Uds_connection = stream::Connection_impl<uds::Protocol_description>;
    for (const bool listener_goes : {false, true}) {
        SCOPED_TRACE(listener_goes ? "the listener goes" : "the backlog stays full");
        const auto path = m_dir.file(listener_goes ? "gone.sock" : "full.sock");
        auto busy = busy_listener(path);
        auto client = std::make_shared<Recorder>();
        auto connection = connect(Endpoint::from_string("uds://" + path), client);
        ASSERT_NE(connection, nullptr);
        auto buffer = std::make_shared<Bytes>(pattern(100, 1));
        // Watches the payload without owning it. The buffer is moved into the transmit below, so
        // the weak pointer expires as soon as the connection lets its queue go.
        const std::weak_ptr<Bytes> queued = buffer;
        const auto stopped_at = std::chrono::steady_clock::now();
        // Transmit, stop and both releases happen in one turn, so the payload is queued before the
        // stop and no connect attempt is handled in between.
        m_loop.run([&] {
            connection->transmit(Payload_view(std::move(buffer)));
            connection->stop();
            m_connected.clear();
            connection.reset();
        });
        if (listener_goes) {
            ::unlink(path.c_str());
            // With the file removed and the listener closed, further attempts have nothing to
            // connect to, so waiting any longer is pointless and the queue should go early.
            busy.reset();
        }
        // Looks from the I/O thread, so the queue is not seen halfway through being released.
        ASSERT_TRUE(nx::testing::eventually([&] { return m_loop.run([&] { return queued.expired(); }); }, long_wait))
            << "the queue is held for good";
        const auto held = std::chrono::steady_clock::now() - stopped_at;
        if (listener_goes) {
            EXPECT_LT(held, Uds_connection::stop_flush_limit) << "held until the flush limit though it cannot leave";
        } else {
            // With the backlog still full, the queue must get the whole flush limit as its chance
            // to leave, but it must not last until the longer connect time limit.
            EXPECT_GE(held, Uds_connection::stop_flush_limit);
            EXPECT_LT(held, Uds_connection::connect_time_limit) << "held past the flush limit";
        }
        EXPECT_TRUE(client->seen().empty());
    }
}

// A peer that takes nothing makes its connection hold no more than its send
// limits, by bytes and by pieces, whichever thread sends: the next payload
// past either drops it (the peer sees the end at once) and is logged, and a
// peer that reads is served all the while.
TEST_F(Stream_connection, a_peer_that_does_not_read_is_dropped_at_either_send_limit_while_another_is_served)
{
    struct Case {
        const char* name;
        Send_limits limits;
        std::size_t size;
        bool other_thread;
    };
    // Each case can reach one limit alone. With 4096-byte payloads the limit of 262144 bytes is
    // met after 64 of them, far from 65536 pieces; with 1-byte payloads the limit of 32 pieces is
    // met while 64 MiB is out of reach. Either is tried from the I/O thread and from another one.
    const std::vector<Case> cases = {
        {"bytes, sent on the I/O thread", {256 << 10, 65536}, 4096, false},
        {"pieces, sent on the I/O thread", {64 << 20, 32}, 1, false},
        {"bytes, sent on another thread", {256 << 10, 65536}, 4096, true},
        {"pieces, sent on another thread", {64 << 20, 32}, 1, true},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& test = cases[index];
        SCOPED_TRACE(test.name);
        // Starts the numbering again, so that accepted(0) is this round's slow connection and
        // accepted(1) the good one.
        m_loop.run([this] { m_keep.clear(); });
        auto slow_server = std::make_shared<Recorder>();
        slow_server->answers = {{1, Control::proceed}};
        const auto slow_path = m_dir.file("slow" + std::to_string(index) + ".sock");
        listen("uds://" + slow_path, slow_server);
        auto peer = raw_peer(Endpoint::from_string("uds://" + slow_path)); // never reads
        ASSERT_TRUE(slow_server->wait_for_calls(1));
        auto slow = accepted(0);
        // Set on the I/O thread after the connection is up and before anything is sent on it.
        m_loop.run([&] { slow->limit_sending(test.limits); });

        auto good_server = std::make_shared<Recorder>();
        good_server->answers = {{1, Control::proceed}};
        const auto good_path = m_dir.file("good" + std::to_string(index) + ".sock");
        listen("uds://" + good_path, good_server);
        auto good_client = std::make_shared<Recorder>();
        good_client->answers.assign(64, Control{4, Control::proceed});
        auto good_connection = connect(Endpoint::from_string("uds://" + good_path), good_client);
        ASSERT_TRUE(good_server->wait_for_calls(1));
        auto good = accepted(1);

        // Far more than the socket's buffers and the limits hold together.
        constexpr std::size_t most = 20000;
        std::size_t sent = 0;
        // The slow server's first call is connected; a second one means the connection has ended.
        const auto dropped = [&] { return slow_server->seen().size() >= 2; };
        if (test.other_thread) {
            std::thread sender([&] {
                // transmit_from_any_thread returns false once the connection takes nothing more,
                // which ends the loop. The counter goes up only after a payload that was taken.
                for (; sent < most && slow->transmit_from_any_thread(view_of(pattern(test.size, 1))); ++sent) {
                }
            });
            sender.join();
        } else {
            for (; sent < most && !dropped(); ++sent) {
                // This loop has no result of transmit to go by, so it asks the recorder before
                // each payload. One payload per turn lets the loop do other work in between,
                // including the writes that every sixteenth round starts on the good connection.
                m_loop.run([&] { slow->transmit(view_of(pattern(test.size, 1))); });
                if (sent % 16 == 0) {
                    m_loop.run([&] { good->transmit(view_of({1, 2, 3, 4})); });
                }
            }
        }
        ASSERT_LT(sent, most) << "never dropped";
        // What the socket's buffers took, and the limit on top: not dropped
        // before the limit, and not long after it.
        if (test.limits.pieces < 65536) {
            // For pieces this allows 32 to 4128 payloads, and for bytes 262144 to 1310720, which
            // is 64 to 320 payloads of 4096. The width of the range is what the socket's own
            // buffers may take before anything counts against the limit.
            EXPECT_GE(sent, test.limits.pieces);
            EXPECT_LE(sent, test.limits.pieces + 4096);
        } else {
            EXPECT_GE(sent * test.size, test.limits.bytes);
            EXPECT_LE(sent * test.size, test.limits.bytes + (1 << 20));
        }
        ASSERT_TRUE(slow_server->wait_for_calls(2));
        // A drop is reported as error and not as closed, so an owner can tell it from an ordinary
        // end.
        EXPECT_EQ(slow_server->seen(), (std::vector<Result::Code>{Result::connected, Result::error}));
        EXPECT_TRUE(sees_end(peer));
        EXPECT_TRUE(m_log->contains("Connection dropped: the peer does not take what is sent to it."));
        // Sent once dropped: nothing more is taken.
        m_loop.run([&] { slow->transmit(view_of(pattern(test.size, 2))); });

        m_loop.run([&] { good->transmit(view_of({5, 6, 7, 8})); });
        // Looks at the last block received, because the good client may also have got blocks
        // during the loop above.
        ASSERT_TRUE(nx::testing::eventually([&] {
            const auto received = good_client->received();
            return !received.empty() && received.back() == Bytes{5, 6, 7, 8};
        }));
        // Lets the round's listeners and outgoing connections go before the next case. The
        // accepted ones are cleared at the start of the next round.
        m_loop.run([&] {
            m_connected.clear();
            m_sockets.clear();
        });
    }
}

// Writes from other threads go out whole and, per thread, in order: large
// ones, of which the socket takes only part at once and the rest leaves
// from the I/O thread, and many small ones, which threads that find another
// one writing hand over to it.
TEST_F(Stream_connection, transmits_from_other_threads_leave_whole_and_in_order)
{
    struct Case {
        std::size_t size;
        unsigned senders;
        unsigned per_sender;
    };
    // The first case sends 12 payloads of 256 KiB, the second 16000 of 64 bytes.
    for (const Case& c : {Case{256 << 10, 3, 4}, Case{64, 8, 2000}}) {
        SCOPED_TRACE(c.size);
        auto server = std::make_shared<Recorder>();
        // One answer for connected and one for each payload. The answer to the last payload asks
        // for more as well, so the connection is still open when the results are compared.
        server->answers.assign(1 + c.senders * c.per_sender, Control{c.size, Control::proceed});
        listen("uds://" + m_dir.file(std::to_string(c.size) + ".sock"), server);
        const auto where = Endpoint::from_string("uds://" + m_dir.file(std::to_string(c.size) + ".sock"));
        auto client = std::make_shared<Recorder>();
        client->answers = {{1, Control::proceed}};
        auto connection = connect(where, client);
        ASSERT_TRUE(client->wait_for_calls(1));

        // Each payload names its sender and its number.
        const auto payload_of = [&](unsigned sender, unsigned index) {
            // The number takes two bytes because it passes 255: index 1999 is stored as 0xcf and
            // 0x07. The rest of the pattern also depends on sender and number, so a payload put
            // together from two others does not compare equal.
            Bytes bytes = pattern(c.size, static_cast<std::uint8_t>(sender * 16 + index));
            bytes[0] = static_cast<std::uint8_t>(sender);
            bytes[1] = static_cast<std::uint8_t>(index & 0xff);
            bytes[2] = static_cast<std::uint8_t>(index >> 8);
            return bytes;
        };
        std::vector<std::thread> threads;
        std::atomic<unsigned> refused{0};
        for (unsigned sender = 0; sender < c.senders; ++sender) {
            threads.emplace_back([&, sender] {
                for (unsigned index = 0; index < c.per_sender; ++index) {
                    // False means the payload was not taken. It is counted here and checked after
                    // the join, where a lost payload would otherwise show up only as a wait that
                    // runs out.
                    if (!connection->transmit_from_any_thread(view_of(payload_of(sender, index)))) {
                        ++refused;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(refused.load(), 0u);
        ASSERT_TRUE(server->wait_for_calls(1 + c.senders * c.per_sender));
        // next[s] is the number expected from sender s. Payloads of different senders may mix
        // freely, but those of one sender must come as 0, 1, 2 and so on.
        std::vector<unsigned> next(c.senders, 0);
        unsigned wrong = 0;
        for (const auto& payload : server->received()) {
            const unsigned sender = payload[0];
            // The order of the tests matters: the sender byte comes from the wire, and next may be
            // indexed with it only after it has been checked against the number of senders.
            if (sender >= c.senders || next[sender] >= c.per_sender || payload != payload_of(sender, next[sender])) {
                ++wrong;
                continue;
            }
            ++next[sender];
        }
        EXPECT_EQ(wrong, 0u) << "payloads arrived cut, mixed or out of their sender's order";
        EXPECT_EQ(next, std::vector<unsigned>(c.senders, c.per_sender));
    }
}

// The pieces of one payload leave back to back: whether the socket takes
// them at once or only in part, from other threads or the I/O thread, no
// other payload comes between them.
TEST_F(Stream_connection, pieces_of_one_payload_leave_together)
{
    constexpr std::size_t size = 200 << 10;
    constexpr unsigned senders = 3;
    constexpr unsigned per_sender = 4;
    // Three threads and the I/O thread send 4 payloads each, 16 in all.
    constexpr unsigned all = (senders + 1) * per_sender;
    auto server = std::make_shared<Recorder>();
    server->answers.assign(1 + all, Control{size, Control::proceed});
    const auto where = start_listener(server);
    auto client = std::make_shared<Recorder>();
    client->answers = {{1, Control::proceed}};
    auto connection = connect(where, client);
    ASSERT_TRUE(client->wait_for_calls(1));

    // With at most 4 payloads per sender the seeds do not overlap: sender 0 uses 0 to 3, sender 1
    // uses 16 to 19, and the I/O thread as sender 3 uses 48 to 51. The bytes alone therefore tell
    // whose payload it is.
    const auto seed_of = [](unsigned sender, unsigned index) { return static_cast<std::uint8_t>(sender * 16 + index); };
    // Cut unevenly, with an empty piece among them.
    const auto pieces_of = [](const Bytes& whole) {
        // All four views share one buffer, which lives until the last of them has been sent. The
        // cuts give 10, 0, 69990 and 134800 bytes, 204800 together.
        const auto shared = std::make_shared<Bytes>(whole);
        const std::uint8_t* at = shared->data();
        return std::vector<Payload_view>{Payload_view(shared, at, at + 10), Payload_view(shared, at + 10, at + 10),
                                         Payload_view(shared, at + 10, at + 70000),
                                         Payload_view(shared, at + 70000, at + whole.size())};
    };
    std::vector<std::thread> threads;
    std::atomic<unsigned> refused{0};
    for (unsigned sender = 0; sender < senders; ++sender) {
        threads.emplace_back([&, sender] {
            for (unsigned index = 0; index < per_sender; ++index) {
                const auto pieces = pieces_of(pattern(size, seed_of(sender, index)));
                if (!connection->transmit_pieces_from_any_thread(pieces)) {
                    ++refused;
                }
            }
        });
    }
    // The I/O thread is the fourth sender and uses its own call, transmit_pieces, while the other
    // threads are still writing.
    for (unsigned index = 0; index < per_sender; ++index) {
        m_loop.run([&] { connection->transmit_pieces(pieces_of(pattern(size, seed_of(senders, index)))); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(refused.load(), 0u);
    ASSERT_TRUE(server->wait_for_calls(1 + all));
    std::vector<unsigned> next(senders + 1, 0);
    for (const auto& payload : server->received()) {
        bool matched = false;
        for (unsigned sender = 0; sender <= senders && !matched; ++sender) {
            // Compares the payload with the next one due from each sender in turn. It can match
            // one at most, as the seeds differ; a payload with foreign bytes inside matches none.
            matched = next[sender] < per_sender && payload == pattern(size, seed_of(sender, next[sender]));
            if (matched) {
                ++next[sender];
            }
        }
        EXPECT_TRUE(matched) << "a payload arrived cut, mixed or out of its sender's order";
    }
}

// Blocks read as they come: a header-sized block and a block larger than one
// read, the stream cut in two at every place near the edges of a read and of
// the blocks, each half arriving apart.
// The descriptor that writes from other threads use is the connection's own
// and goes with it, also when the connection ends while they write.
TEST_F(Stream_connection, writes_from_other_threads_leave_no_descriptor_behind)
{
    // Counting opens a descriptor on the directory itself. It is part of every count and so
    // cancels out when two counts are compared.
    const auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    auto server = std::make_shared<Recorder>();
    // A supply large enough that the server goes on reading while four threads write for a few
    // milliseconds in each of three rounds.
    server->answers.assign(1 + 100000, Control{64, Control::proceed});
    const auto where = start_listener(server);
    // Counted with the listener open and before the first connection, so each round must come back
    // to this figure or below it.
    const auto before = open_descriptors();
    for (int round = 0; round < 3; ++round) {
        auto client = std::make_shared<Recorder>();
        client->answers = {{1, Control::proceed}};
        auto connection = connect(where, client);
        ASSERT_TRUE(client->wait_for_calls(1));
        std::atomic<bool> writing{true};
        std::vector<std::thread> threads;
        for (int sender = 0; sender < 4; ++sender) {
            threads.emplace_back([&] {
                // Ends in either of two ways: the test clears the flag, or the connection has
                // ended and refuses the payload.
                while (writing.load() && connection->transmit_from_any_thread(view_of(pattern(64, 1)))) {
                }
            });
        }
        std::this_thread::sleep_for(5ms);
        // Ended on the I/O thread while the others still write.
        m_loop.run([&] {
            // Closes under the writing threads on purpose. The local pointer still owns the
            // object, so their calls meet an ended connection, not a destroyed one.
            connection->close();
            m_connected.clear();
        });
        writing = false;
        for (auto& thread : threads) {
            thread.join();
        }
        // Still held, but ended: none of its descriptors is left, and the
        // listener's side ended too once the peer's last one had gone.
        EXPECT_TRUE(nx::testing::eventually([&] { return open_descriptors() <= before; }))
            << open_descriptors() - before << " descriptors more than before";
        connection.reset();
    }
}

TEST_F(Stream_connection, blocks_split_anywhere_across_reads_arrive_whole)
{
    constexpr std::size_t head = 10;
    constexpr std::size_t body = stream::Connection_impl<uds::Protocol_description>::read_chunk + 3000;
    std::vector<std::size_t> cuts;
    // Cuts 1 to 12 cover every place inside the 10-byte header and just behind it. The next loop
    // adds five cuts around read_chunk and the two places before the end, 19 in all; a cut at 0 or
    // at the full length would not divide anything.
    for (std::size_t cut = 1; cut < head + 3; ++cut) {
        cuts.push_back(cut);
    }
    for (const std::size_t edge : {stream::Connection_impl<uds::Protocol_description>::read_chunk, head + body}) {
        for (std::size_t cut = edge - 2; cut <= edge + 2 && cut < head + body; ++cut) {
            cuts.push_back(cut);
        }
    }
    auto server = std::make_shared<Recorder>();
    // The connected call asks for the first header. After that each round uses two answers: the
    // header's asks for the body, and the body's asks for the next header.
    server->answers.push_back({head, Control::proceed});
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        server->answers.push_back({body, Control::proceed});
        server->answers.push_back({head, Control::proceed});
    }
    const auto where = start_listener(server);
    auto peer = raw_peer(where);
    std::vector<Bytes> expected;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        SCOPED_TRACE(cuts[i]);
        Bytes both = pattern(head + body, static_cast<std::uint8_t>(i));
        expected.emplace_back(both.begin(), both.begin() + head);
        expected.emplace_back(both.begin() + head, both.end());
        asio::write(peer, asio::buffer(both.data(), cuts[i]));
        // The pause lets the first part be read on its own; written back to back, the two could
        // arrive in one read.
        std::this_thread::sleep_for(2ms);
        asio::write(peer, asio::buffer(both.data() + cuts[i], both.size() - cuts[i]));
        // Each round adds two blocks to the one connected call. Waiting for both means the next
        // round begins with nothing left over in the stream.
        ASSERT_TRUE(server->wait_for_calls(1 + expected.size()));
    }
    EXPECT_EQ(server->received(), expected);
}

// Pieces written together: the next one waits for what the delivery before
// it posted, unless that delivery says it posted nothing; then it follows at
// once, also when it is longer than one read and its rest is still in the
// socket. In every case each piece arrives whole and in order.
TEST_F(Stream_connection, a_piece_written_with_the_last_follows_at_once_only_after_a_delivery_that_posted_nothing)
{
    struct Case {
        const char* name;
        bool posted_nothing;
        std::size_t body_size;
    };
    const std::size_t beyond_one_read = stream::Connection_impl<uds::Protocol_description>::read_chunk * 2 + 5;
    // The last size, twice read_chunk plus 5, cannot be complete after the first read, so its
    // delivery at once has to fetch the rest from the socket.
    const Case cases[] = {{"turn", false, 4}, {"at_once", true, 4}, {"at_once_beyond_one_read", true, beyond_one_read}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        struct Seen {
            std::mutex mutex;
            std::vector<std::string> events;
        };
        auto seen = std::make_shared<Seen>();
        auto io = m_loop.io();
        const std::string path = m_dir.file(std::string(each.name) + ".sock");
        auto socket = make_socket("uds://" + path);
        // The third field is the handler's word that its delivery posted nothing. It is the one
        // thing that differs between the first two cases.
        const Control after_head{each.body_size, Control::proceed, each.posted_nothing};
        ASSERT_EQ(m_loop.run([&] {
            return socket->accept([this, seen, io, after_head](Raii_wrapper<Connection>&& connection) {
                m_keep.push_back(connection.shared());
                return Receive_handler([seen, io, after_head, pieces = 0](Result::Code code,
                                                                          Payload_view&& view) mutable {
                    // The answer to connected: read the 4 bytes of "head".
                    if (code != Result::data) {
                        return Control{4, Control::proceed};
                    }
                    std::lock_guard lock(seen->mutex);
                    seen->events.emplace_back(view.begin, view.end);
                    if (++pieces == 1) {
                        // Posts in every case, even when the answer says nothing was posted. This
                        // makes the order visible: "posted" lands before the body if the
                        // connection waits a turn, and after it if the connection goes straight
                        // on.
                        asio::post(*io, [seen] {
                            std::lock_guard later(seen->mutex);
                            seen->events.emplace_back("posted");
                        });
                        return after_head;
                    }
                    return Control{4, Control::proceed};
                });
            });
        }),
                  Result::success);
        const std::string body(each.body_size, 'b');
        auto peer = raw_peer(Endpoint::from_string("uds://" + path));
        // One write for both pieces, so the body, or its beginning, is already at hand when the
        // header is delivered.
        asio::write(peer, asio::buffer("head" + body));
        const auto all_three = [&] {
            std::lock_guard lock(seen->mutex);
            return seen->events.size() >= 3;
        };
        ASSERT_TRUE(nx::testing::eventually(all_three, long_wait));
        std::lock_guard lock(seen->mutex);
        const std::vector<std::string> expected = each.posted_nothing
            ? std::vector<std::string>{"head", body, "posted"}
            : std::vector<std::string>{"head", "posted", body};
        EXPECT_EQ(seen->events, expected);
    }
}

// A block far larger than any buffer kept for reading arrives whole, the
// reads go on after it, and a peer that ends in the middle of such a block
// delivers nothing of it.
TEST_F(Stream_connection, blocks_beyond_the_kept_buffers_and_a_peer_ending_inside_one)
{
    // More than twice the largest size kept for reuse, so a block of this size cannot be met from
    // a kept buffer.
    constexpr std::size_t huge = stream::Receive_buffers::kept_size_limit * 2 + 5;
    auto server = std::make_shared<Recorder>();
    server->answers = {{huge, Control::proceed}, {3, Control::proceed}, {huge, Control::proceed}};
    const auto where = start_listener(server);
    {
        auto peer = raw_peer(where);
        const Bytes first = pattern(huge, 1);
        asio::write(peer, asio::buffer(first));
        asio::write(peer, asio::buffer(pattern(3, 2)));
        asio::write(peer, asio::buffer(pattern(huge / 2, 3)));
        // Waits for connected and two blocks before the peer goes out of scope and closes. The
        // half block written last is thus the one part still undelivered when the end comes.
        ASSERT_TRUE(server->wait_for_calls(3));
    }
    ASSERT_TRUE(server->wait_for_calls(4));
    EXPECT_EQ(server->seen(),
              (std::vector<Result::Code>{Result::connected, Result::data, Result::data, Result::closed}));
    EXPECT_EQ(server->received(), (std::vector<Bytes>{pattern(huge, 1), pattern(3, 2)}));
}

// TCP peers that stop sending, each on a listener of its own: one within
// a message it began (after a header that announced 1 MiB, or inside the
// header) is dropped once the message's limit has passed, and the
// announced size alone takes no buffer of that size; an idle one between
// messages stays, and one that pauses twice within a message that is whole
// before its limit delivers it whole; the next message, begun in the same
// write as that one's end, has a limit of its own.
TEST_F(Stream_connection, tcp_peers_stalled_within_a_message_are_dropped_and_announced_sizes_cost_nothing)
{
    using Tcp_connection = stream::Connection_impl<tcp::Protocol_description>;
    using asio::ip::tcp;
    constexpr std::size_t head = 8;
    constexpr std::size_t mib = 1024 * 1024;
    const Control header{head, Control::proceed};
    // The answer to the header announces 1 MiB. Its fourth field sets this read apart from the
    // header's: it goes on with a message already begun, so a peer that goes silent here is
    // stalled and not idle.
    const Control rest{mib, Control::proceed, false, true};
    struct Peer {
        const char* name;
        std::size_t first_bytes;
        bool dropped;
        std::shared_ptr<Recorder> server;
        std::unique_ptr<tcp::socket> socket;
        std::shared_ptr<Tcp_connection> accepted;
    };
    std::vector<Peer> peers;
    // The first writes are 0, 3, 8 and 8 + 349525 bytes: nothing, part of a header, a whole
    // header, and a header with a third of the body.
    for (const auto& [name, first_bytes, dropped] :
         {std::tuple{"idle", std::size_t{0}, false}, std::tuple{"inside_the_header", std::size_t{3}, true},
          std::tuple{"after_the_header", head, true}, std::tuple{"pausing", head + mib / 3, false}}) {
        peers.push_back({name, first_bytes, dropped, std::make_shared<Recorder>(), nullptr, nullptr});
    }
    const Bytes message = pattern(head + mib, 9);
    for (auto& peer : peers) {
        peer.server->answers = {header, rest, header};
        // Points into the vector, which is complete by now; adding another peer later could move
        // the elements and leave the accept handlers with a dangling pointer. The slot is also
        // what keeps the accepted connection alive.
        std::shared_ptr<Tcp_connection>* slot = &peer.accepted;
        auto socket = make_socket("tcp://127.0.0.1#0");
        ASSERT_EQ(m_loop.run([&] {
            return socket->accept([slot, server = peer.server](Raii_wrapper<Connection>&& connection) {
                *slot = std::dynamic_pointer_cast<Tcp_connection>(connection.shared());
                return server->handler();
            });
        }),
                  Result::success);
        const auto port = m_loop.run([&] { return socket->local_endpoint().port(); });
        peer.socket = std::make_unique<tcp::socket>(m_raw_io);
        peer.socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ASSERT_TRUE(peer.server->wait_for_calls(1)) << peer.name;
    }
    // Taken before the first byte is written, so a drop at the right moment cannot look too early
    // when measured from here.
    const auto start = std::chrono::steady_clock::now();
    for (auto& peer : peers) {
        asio::write(*peer.socket, asio::buffer(message.data(), peer.first_bytes));
    }

    // The header is delivered and a read for the rest is under way, in a
    // buffer far below the size announced.
    ASSERT_TRUE(peers[2].server->wait_for_calls(2));
    // Waits until the read for the body has its first buffer; asked sooner, the size would still
    // be that of the header's read and prove nothing.
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return m_loop.run([&] { return peers[2].accepted->receive_room() >= Tcp_connection::growth_start; }); },
        long_wait));
    EXPECT_LT(m_loop.run([&] { return peers[2].accepted->receive_room(); }), mib / 2);

    auto& pausing = peers[3];
    // In quarters of the limit, the pausing peer writes at 0, 1 and 2, where its message is
    // complete, and again at 5. That is past the limit of the first message, but only 3 quarters
    // into the second, whose first 3 bytes went out at 2. A limit carried over from the first
    // message would drop it.
    const auto pause = std::chrono::milliseconds(Tcp_connection::message_limit) / 4;
    std::this_thread::sleep_for(pause);
    asio::write(*pausing.socket, asio::buffer(message.data() + head + mib / 3, mib / 3));
    std::this_thread::sleep_for(pause);
    const Bytes next = pattern(head, 4);
    Bytes tail(message.begin() + head + 2 * (mib / 3), message.end());
    // The first 3 bytes of the next header ride on the end of this message, so the second message
    // begins within the same write.
    tail.insert(tail.end(), next.begin(), next.begin() + 3);
    asio::write(*pausing.socket, asio::buffer(tail));
    ASSERT_TRUE(pausing.server->wait_for_calls(3));
    // As far past the first message's limit as within the second's.
    std::this_thread::sleep_for(Tcp_connection::message_limit - pause);
    asio::write(*pausing.socket, asio::buffer(next.data() + 3, head - 3));
    // Its header and then the end its recorder asks for.
    ASSERT_TRUE(pausing.server->wait_for_calls(5));

    for (auto& peer : peers) {
        SCOPED_TRACE(peer.name);
        if (peer.dropped) {
            // The peer that sent its whole header has a data call between connected and error,
            // three calls; the one stuck inside the header has two.
            ASSERT_TRUE(peer.server->wait_for_calls(peer.first_bytes == head ? 3 : 2));
            EXPECT_GE(std::chrono::steady_clock::now() - start, Tcp_connection::message_limit);
            EXPECT_EQ(peer.server->seen().back(), Result::error);
            std::error_code error;
            std::uint8_t byte;
            asio::read(*peer.socket, asio::buffer(&byte, 1), error);
            EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
        }
    }
    // Past the limit since the first bytes of every peer that was dropped.
    EXPECT_TRUE(m_log->contains("Connection dropped: the peer stalled within a message."));
    // The idle peer began no message, so no limit runs for it, and connected is still its one
    // call.
    EXPECT_EQ(peers[0].server->seen(), (std::vector<Result::Code>{Result::connected}));
    EXPECT_EQ(pausing.server->seen(),
              (std::vector<Result::Code>{Result::connected, Result::data, Result::data, Result::data, Result::closed}));
    const auto received = pausing.server->received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1], Bytes(message.begin() + head, message.end()));
    EXPECT_EQ(received[2], next);
    // The slots hold the last references to these connections, and those must go on the I/O
    // thread.
    m_loop.run([&] {
        for (auto& peer : peers) {
            peer.accepted.reset();
        }
    });
}

// A TCP peer that trickles a message, a byte at a time with gaps far below
// the limit, is dropped once the limit has passed since the message's first
// byte, long before the message could be whole: bytes that keep coming do
// not extend it.
TEST_F(Stream_connection, a_tcp_peer_trickling_a_message_is_dropped_at_its_deadline)
{
    using Tcp_connection = stream::Connection_impl<tcp::Protocol_description>;
    constexpr std::size_t head = 8;
    constexpr std::size_t body = 64;
    auto server = std::make_shared<Recorder>();
    // Header and body are two reads but one message; the flag on the second answer keeps it under
    // the limit that began with the first byte.
    server->answers = {{head, Control::proceed}, {body, Control::proceed, false, true}, {head, Control::proceed}};
    auto listener = listen("tcp://127.0.0.1#0", server);
    const auto port = m_loop.run([&] { return listener->local_endpoint().port(); });
    nx::testing::Hostile_attack attack;
    attack.target = "tcp:127.0.0.1:" + std::to_string(port);
    attack.send = nx::testing::escaped(std::string(head + body, 'x'));
    // The whole message takes 18 s.
    attack.trickle_seconds = 0.25;
    nx::testing::Hostile_peer peer(attack);
    ASSERT_TRUE(server->wait_for_calls(1));
    const auto connected = std::chrono::steady_clock::now();

    // Its first byte comes after the connect, so the end comes past the
    // limit from there; twice the limit leaves the run's load its share.
    ASSERT_TRUE(nx::testing::eventually([&] { return server->seen().size() >= 3; }, 2 * Tcp_connection::message_limit))
        << "the trickle extends the limit";
    EXPECT_GE(std::chrono::steady_clock::now() - connected, Tcp_connection::message_limit);
    EXPECT_EQ(server->seen(), (std::vector<Result::Code>{Result::connected, Result::data, Result::error}));
    EXPECT_TRUE(m_log->contains("Connection dropped: the peer stalled within a message."));
    // Checks the end from the other side as well: the peer has seen its connection closed.
    EXPECT_TRUE(peer.wait_for([](const nx::testing::Hostile_figures& figures) { return figures.closed == 1; }));
}

TEST_F(Stream_connection, connect_without_listener_reports_connect_failed)
{
    auto client = std::make_shared<Recorder>();
    auto connection = connect(Endpoint::from_string("uds://" + m_dir.file("nobody.sock")), client);
    // A missing listener is no reason for an empty result: the connection exists, and the failure
    // reaches the handler later.
    EXPECT_NE(connection, nullptr);
    ASSERT_TRUE(client->wait_for_calls(1));
    EXPECT_EQ(client->seen(), (std::vector<Result::Code>{Result::connect_failed}));
    EXPECT_TRUE(m_log->contains("Connection closed."));
    EXPECT_FALSE(m_log->contains("Connection established."));

    // The incident is logged before the handler hears of the failure.
    auto logged_before = std::make_shared<std::atomic<int>>(-1);
    auto socket = make_socket("uds://");
    m_loop.run([&] {
        m_connected.push_back(socket
                                  ->connect(Endpoint::from_string("uds://" + m_dir.file("nobody.sock")),
                                            [log = m_log, logged_before](Result::Code code, nx::com::runtime::Payload_view&&) {
                                                if (code == Result::connect_failed) {
                                                    const auto lines = log->lines();
                                                    *logged_before = static_cast<int>(
                                                        std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                                                            return line.rfind("Connection closed.", 0) == 0;
                                                        }));
                                                }
                                                return Control{0, Control::stop};
                                            })
                                  .shared());
    });
    ASSERT_TRUE(nx::testing::eventually([&] { return logged_before->load() >= 0; }));
    // One line from the attempt above and one from this attempt. A count of 1 would mean that the
    // handler was told before the line was written.
    EXPECT_EQ(logged_before->load(), 2);
}

// ---------------------------------------------------------------------------
// UNIX socket files.

class Uds_files : public Stream_fixture {
protected:
    // Listens with a handler that turns every connection away, which is enough where only the
    // socket file or the bind matters.
    Result::Code listen_on(const std::shared_ptr<Socket>& socket)
    {
        return m_loop.run([&] { return socket->accept([](Raii_wrapper<Connection>&&) { return Receive_handler(); }); });
    }
    static bool is_socket_file(const std::string& path)
    {
        // lstat looks at the path itself and does not follow a symbolic link, so a link that leads
        // to a socket does not pass.
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
    }

    Temp_dir m_dir;
};

TEST_F(Uds_files, stale_socket_file_is_taken_over_and_close_removes_it)
{
    const std::string path = m_dir.file("x.sock");
    auto first = make_socket("uds://" + path);
    ASSERT_EQ(listen_on(first), Result::success);
    ASSERT_TRUE(is_socket_file(path));
    // Gone without close, as a crashed process: the file stays behind.
    m_loop.run([&] {
        // Both references go without a close, so the descriptor is closed but the path is left in
        // place, as after a crash.
        m_sockets.clear();
        first.reset();
    });
    ASSERT_TRUE(is_socket_file(path));
    auto second = make_socket("uds://" + path);
    EXPECT_EQ(listen_on(second), Result::success);
    // An orderly close removes the file, unlike the destruction above; this holds for a socket
    // that took over a stale file too.
    m_loop.run([&] { second->close(); });
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Uds_files, live_listener_is_never_replaced)
{
    const std::string path = m_dir.file("live.sock");
    auto first = make_socket("uds://" + path);
    ASSERT_EQ(listen_on(first), Result::success);
    auto second = make_socket("uds://" + path);
    // The path looks the same as in the stale case. What differs is that somebody still listens
    // behind it, and that must make the bind fail and leave the file alone.
    EXPECT_EQ(listen_on(second), Result::failure);
    EXPECT_TRUE(m_log->contains("Failed to bind socket. (Local: uds://" + path + " asio: "));
    // The first listener still owns the path and is reachable through it.
    ASSERT_TRUE(is_socket_file(path));
    asio::io_context io;
    asio::local::stream_protocol::socket peer(io);
    std::error_code error;
    // A connect through the path must reach the first listener; a file replaced or removed by the
    // failed attempt would turn it away.
    peer.connect(asio::local::stream_protocol::endpoint(path), error);
    EXPECT_FALSE(error) << error.message();
}

TEST_F(Uds_files, destroying_without_close_leaves_the_file)
{
    const std::string path = m_dir.file("left.sock");
    auto socket = make_socket("uds://" + path);
    ASSERT_EQ(listen_on(socket), Result::success);
    m_loop.run([&] {
        m_sockets.clear();
        socket.reset();
    });
    EXPECT_TRUE(is_socket_file(path));
}

TEST_F(Uds_files, regular_file_or_missing_directory_fails_the_bind)
{
    const std::string regular = m_dir.file("plain");
    std::ofstream(regular) << "keep me";
    // Two paths that cannot be taken over: one holds an ordinary file, which must survive, and the
    // other lies in a directory that does not exist.
    for (const std::string& path : {regular, m_dir.file("missing/dir.sock")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(listen_on(make_socket("uds://" + path)), Result::failure);
        EXPECT_TRUE(m_log->contains("Failed to bind socket. (Local: uds://" + path + " asio: "));
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(regular));
}

TEST_F(Uds_files, socket_file_grants_nothing_to_other_users)
{
    // With no mask in the way, the mode found on the file is the one the listener gave it, not one
    // the environment happened to narrow.
    const mode_t old_mask = ::umask(0); // the most permissive the process could have
    const std::string path = m_dir.file("mode.sock");
    auto socket = make_socket("uds://" + path);
    // The result is kept and checked only after the mask is back, because the mask belongs to the
    // whole process and a failing assertion returns at once.
    const auto result = listen_on(socket);
    ::umask(old_mask);
    ASSERT_EQ(result, Result::success);
    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    // 0660 is reading and writing for owner and group and nothing for others; connecting to a UNIX
    // socket on Linux needs write permission on its file.
    EXPECT_EQ(status.st_mode & 0777, 0660u);
}

TEST_F(Uds_files, abstract_name_touches_no_file)
{
    const std::string name = "nx_net_abstract_" + std::to_string(::getpid());
    auto socket = make_socket("auds://" + name);
    ASSERT_EQ(listen_on(socket), Result::success);
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_FALSE(std::filesystem::exists("/" + name));
    m_loop.run([&] { socket->close(); });
    // An abstract name goes with its socket and leaves nothing to clean up, so the same name can
    // be bound again right after the close.
    auto again = make_socket("auds://" + name);
    EXPECT_EQ(listen_on(again), Result::success);
}

// ---------------------------------------------------------------------------
// Accept errors.

class Accept_errors : public Stream_fixture {
protected:
    // Lowers the descriptor limit and takes every descriptor left under it.
    class Descriptor_exhaustion {
    public:
        Descriptor_exhaustion()
        {
            ::getrlimit(RLIMIT_NOFILE, &m_saved);
            rlimit lowered = m_saved;
            // Lowers the soft limit, to 512 at most, so that using up the descriptors takes few
            // calls. The hard limit stays, which is what allows the old value to be restored
            // without privileges.
            lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 512);
            ::setrlimit(RLIMIT_NOFILE, &lowered);
            for (;;) {
                // dup takes the lowest free descriptor, so the loop fills every gap below the
                // limit and ends when none is left.
                const int fd = ::dup(0);
                if (fd < 0) {
                    break;
                }
                m_taken.push_back(fd);
            }
        }
        ~Descriptor_exhaustion() { release(); }
        // Can be called early and again by the destructor: the list is emptied, so the second call
        // closes nothing and sets the same limit once more.
        void release()
        {
            for (const int fd : m_taken) {
                ::close(fd);
            }
            m_taken.clear();
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
        }

    private:
        rlimit m_saved{};
        std::vector<int> m_taken;
    };

    // The log has nothing to wait on, so this looks every 10 ms until the line is there or the
    // time is up.
    bool wait_for_log(const std::string& prefix)
    {
        const auto deadline = std::chrono::steady_clock::now() + long_wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_log->contains(prefix)) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    Temp_dir m_dir;
};

TEST_F(Accept_errors, running_out_of_descriptors_pauses_accepting_but_does_not_end_it)
{
    const std::string path = m_dir.file("busy.sock");
    auto server = std::make_shared<Recorder>();
    // Six answers for three connections with a connected and a data call each. Every call is
    // answered with another read, so no connection ends and frees its descriptor during the test.
    server->answers = {{1, Control::proceed}, {1, Control::proceed}, {1, Control::proceed},
                       {1, Control::proceed}, {1, Control::proceed}, {1, Control::proceed}};
    listen("uds://" + path, server);

    asio::io_context io;
    // A first connection, a timer and the error paths run once before the
    // descriptors run out: the sanitizers need descriptors of their own to
    // check a type the first time they meet it.
    asio::local::stream_protocol::socket first(io);
    first.connect(asio::local::stream_protocol::endpoint(path));
    asio::write(first, asio::buffer(std::string("0")));
    ASSERT_TRUE(server->wait_for_calls(2));
    ASSERT_TRUE(wait_for_log("Connection established."));
    std::promise<void> timer_fired;
    m_loop.run([&] {
        auto timer = std::make_shared<asio::steady_timer>(*m_loop.io(), 1ms);
        // The reference is taken first because the pointer is moved into the handler in the call
        // below. From then on the handler owns the timer and keeps it alive until it has fired.
        auto& waiting = *timer;
        waiting.async_wait([&timer_fired, timer = std::move(timer)](const std::error_code&) mutable {
            const std::weak_ptr<asio::steady_timer> weak = timer;
            static_cast<void>(weak.lock());
            timer_fired.set_value();
        });
        static_cast<void>(std::make_shared<asio::local::stream_protocol::socket>(*m_loop.io()));
        const std::error_code sample(EMFILE, std::system_category());
        static_cast<void>(sample == asio::error::operation_aborted);
        static_cast<void>(sample.category() == std::generic_category());
        static_cast<void>(sample.message());
        return 0;
    });
    ASSERT_EQ(timer_fired.get_future().wait_for(long_wait), std::future_status::ready);
    asio::local::stream_protocol::socket waiting(io);
    waiting.open(); // its descriptor is taken before the limit bites
    {
        Descriptor_exhaustion exhaustion;
        std::error_code error;
        // Queued in the backlog; the listener cannot take it yet.
        waiting.connect(asio::local::stream_protocol::endpoint(path), error);
        // The system completes the connect by queueing it in the backlog, which needs no new
        // descriptor in this process; the accept does need one, and that is what fails.
        ASSERT_FALSE(error) << error.message();
        ASSERT_TRUE(wait_for_log("Failed to accept connection. (Local: uds://" + path + " asio: "));
    }
    // With descriptors back, the queued connection and a later one get in.
    ASSERT_TRUE(server->wait_for_calls(3));
    asio::write(waiting, asio::buffer(std::string("a")));
    asio::local::stream_protocol::socket later(io);
    later.connect(asio::local::stream_protocol::endpoint(path));
    asio::write(later, asio::buffer(std::string("b")));
    ASSERT_TRUE(server->wait_for_calls(6));
    const auto seen = server->seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Result::connected), 3);
    auto received = server->received();
    // The bytes come over three connections, and those of the last two may be delivered in either
    // order, so the test compares them sorted.
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<Bytes>{{'0'}, {'a'}, {'b'}}));
}

TEST_F(Accept_errors, close_still_ends_accepting)
{
    const std::string path = m_dir.file("closing.sock");
    auto server = std::make_shared<Recorder>();
    auto socket = listen("uds://" + path, server);
    m_loop.run([&] { socket->close(); });
    asio::io_context io;
    asio::local::stream_protocol::socket peer(io);
    std::error_code error;
    peer.connect(asio::local::stream_protocol::endpoint(path), error);
    EXPECT_TRUE(error);
    // Closing cancels the accept that was waiting. That is an expected end and must not be logged
    // as a failure to accept.
    EXPECT_FALSE(m_log->contains("Failed to accept connection."));
}

TEST_F(Stream_fixture, tcp_port_in_use_fails_the_bind)
{
    auto first = make_socket("tcp://127.0.0.1#0");
    ASSERT_EQ(m_loop.run([&] { return first->accept([](Raii_wrapper<Connection>&&) { return Receive_handler(); }); }),
              Result::success);
    const Endpoint taken = m_loop.run([&] { return first->local_endpoint(); });
    // Uses the address with the port that was really bound, since port 0 would simply get another
    // free one.
    auto second = make_socket(taken.to_string());
    EXPECT_EQ(m_loop.run([&] { return second->accept([](Raii_wrapper<Connection>&&) { return Receive_handler(); }); }),
              Result::failure);
    EXPECT_TRUE(m_log->contains("Failed to bind socket. (Local: " + taken.to_string() + " asio: "));
}

// An outgoing connection whose own address cannot be bound is never made:
// the caller gets nothing and the handler is never called.
TEST_F(Stream_fixture, outgoing_connection_whose_bind_fails_is_empty)
{
    Temp_dir dir{"comrt_bind_"};
    // 192.0.2.1 is a documentation address no interface of the test host has.
    for (const auto& [local, remote] : std::vector<std::pair<std::string, std::string>>{
             {"tcp://192.0.2.1#0", "tcp://127.0.0.1#9"},
             {"uds://" + dir.file("missing/dir.sock"), "uds://" + dir.file("nobody.sock")}}) {
        SCOPED_TRACE(local);
        auto client = std::make_shared<Recorder>();
        auto socket = make_socket(local);
        // The returned wrapper is examined and let go within the same turn of the I/O thread.
        const bool empty = m_loop.run(
            [&] { return socket->connect(Endpoint::from_string(remote), client->handler()).shared() == nullptr; });
        EXPECT_TRUE(empty);
        EXPECT_TRUE(m_log->contains("Failed to bind socket. (Local: " + Endpoint::from_string(local).to_string() +
                                    " asio: "));
        // Lets work that is already queued on the loop run first, so a handler call that was
        // merely late would show in the check that follows.
        m_loop.drain();
        EXPECT_TRUE(client->seen().empty());
    }
}

// ---------------------------------------------------------------------------
// Factory and TLS choice.

TEST_F(Stream_fixture, factory_chooses_the_transport_by_protocol)
{
    EXPECT_EQ(m_component->get_socket_factory(), m_factory);
    const auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    // The first socket sets up the I/O service's own descriptors; count after it.
    auto tcp_socket = make_socket("tcp://127.0.0.1#0");
    const auto before = open_descriptors();
    auto uds_socket = make_socket("uds:///tmp/unused");
    auto unicast = make_socket("udp://127.0.0.1#0");
    auto second_tcp = make_socket("tcp://127.0.0.1#0");
    // Creating a socket object takes no descriptor, whatever the protocol; one is opened on accept
    // or connect.
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_NE(dynamic_cast<stream::Socket_impl<tcp::Protocol_description>*>(tcp_socket.get()), nullptr);
    EXPECT_NE(dynamic_cast<stream::Socket_impl<uds::Protocol_description>*>(uds_socket.get()), nullptr);
    // Nothing is opened at creation.
    EXPECT_FALSE(std::filesystem::exists("/tmp/unused"));
    // Text that is not an endpoint is treated like a udp address and gives a unicast socket, not a
    // null pointer.
    for (const auto& url : {"udp://127.0.0.1#0", "not an endpoint"}) {
        auto udp_socket = make_socket(url);
        EXPECT_NE(dynamic_cast<udp::Unicast_socket*>(udp_socket.get()), nullptr) << url;
    }
    auto multicast = m_loop.run([&] {
        return m_factory->create_multicast_receive_socket_impl(Endpoint::from_string("udp://127.0.0.1#0"),
                                                               Endpoint::from_string("udp://239.255.0.1#30490"));
    });
    EXPECT_NE(dynamic_cast<udp::Receive_multicast_socket*>(multicast.get()), nullptr);
    // This one did not go through make_socket, so the fixture does not hold it and the test must
    // release it on the I/O thread itself.
    m_loop.run([&] { multicast.reset(); });
    // The factory outlives its component.
    m_component.reset();
    EXPECT_NE(make_socket("tcp://127.0.0.1#0"), nullptr);
}

// A TLS component that gives the same policy to every question and never supplies a TLS object,
// while noting the endpoints it was asked about. The tests read from it whether a connection was
// put to the policy at all.
class Scripted_tls final : public tls::Component {
public:
    explicit Scripted_tls(tls::Policy policy) : m_policy(policy) {}
    std::unique_ptr<tls::Client> create_client(const Endpoint& server, const Endpoint& client,
                                               tls::Policy& policy) override
    {
        // For outgoing connections the policy arrives as no_tls and is overwritten here, so a
        // component that leaves it alone leaves the connection plain.
        EXPECT_EQ(policy, tls::Policy::no_tls);
        asked_client.push_back({server, client});
        policy = m_policy;
        return nullptr;
    }
    std::unique_ptr<tls::Server> create_server(const Endpoint& server, const Endpoint& client,
                                               tls::Policy& policy) override
    {
        asked_server.push_back({server, client});
        policy = m_policy;
        return nullptr;
    }

    // Written when a connection is made or accepted, on the I/O thread, so the tests read both
    // lists through run.
    std::vector<std::pair<Endpoint, Endpoint>> asked_client;
    std::vector<std::pair<Endpoint, Endpoint>> asked_server;

private:
    tls::Policy m_policy;
};

class Tls_choice_test : public Stream_fixture, public ::testing::WithParamInterface<tls::Policy> {
protected:
    void SetUp() override
    {
        m_scripted = std::make_shared<Scripted_tls>(GetParam());
        // Must come before the base SetUp, which passes m_tls on to the component.
        m_tls = m_scripted;
        Stream_fixture::SetUp();
    }
    std::shared_ptr<Scripted_tls> m_scripted;
};

TEST_P(Tls_choice_test, policy_decides_whether_tcp_connections_are_made)
{
    // No TLS object is ever supplied, so no_tls is the one policy under which a connection can be
    // made; the other three must refuse it in both directions.
    const bool plain = GetParam() == tls::Policy::no_tls;
    auto server = std::make_shared<Recorder>();
    auto listener = listen("tcp://127.0.0.1#0", server);
    const Endpoint listening = m_loop.run([&] { return listener->local_endpoint(); });

    auto client = std::make_shared<Recorder>();
    auto socket = make_socket("tcp://127.0.0.1#0");
    // Separates the two ways of reporting: a plain connect calls the handler after connect has
    // returned (0 calls inside), a refused one during the call itself (1 call inside).
    std::size_t calls_inside_connect = 0;
    auto connection = m_loop.run([&] {
        auto wrapper = socket->connect(listening, client->handler());
        calls_inside_connect = client->seen().size();
        return wrapper.shared();
    });
    ASSERT_NE(connection, nullptr);
    m_loop.run([&] {
        // An ASSERT inside a lambda leaves the lambda and not the test, so it guards just the two
        // element accesses that follow it.
        ASSERT_EQ(m_scripted->asked_client.size(), 1u);
        EXPECT_EQ(m_scripted->asked_client[0].first, listening);
        EXPECT_EQ(m_scripted->asked_client[0].second, socket->local_endpoint());
    });

    if (plain) {
        EXPECT_EQ(calls_inside_connect, 0u);
        ASSERT_TRUE(client->wait_for_calls(1));
        EXPECT_EQ(client->seen().front(), Result::connected);
        ASSERT_TRUE(server->wait_for_calls(1));
        EXPECT_EQ(m_loop.run([&] { return m_scripted->asked_server.size(); }), 1u);
        return;
    }
    // Refused inside connect, with an inert connection.
    EXPECT_EQ(calls_inside_connect, 1u);
    EXPECT_EQ(client->seen(), (std::vector<Result::Code>{Result::connect_failed}));
    m_loop.run([&] {
        // A refused connect still gives a connection that can be used: it has no endpoints and no
        // identity, and the calls below do nothing and bring no further call to the handler.
        EXPECT_EQ(connection->remote_endpoint().protocol(), Endpoint::protocol_none);
        EXPECT_EQ(connection->local_endpoint().protocol(), Endpoint::protocol_none);
        EXPECT_EQ(connection->remote_identity().kind, oz::com::Identity::Kind::none);
        connection->transmit(view_of({1}));
        connection->close();
        connection->stop();
    });
    EXPECT_EQ(client->seen().size(), 1u);

    // An incoming connection the policy refuses is dropped; accepting goes on.
    asio::io_context raw_io;
    // Two peers, since the second is turned away by the policy only if the listener went on
    // accepting after the first.
    for (int i = 0; i < 2; ++i) {
        asio::ip::tcp::socket raw(raw_io);
        raw.connect(tcp::Protocol_description::to_native(listening));
        std::error_code error;
        std::uint8_t byte;
        asio::read(raw, asio::buffer(&byte, 1), error);
        EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
    }
    EXPECT_TRUE(server->seen().empty());
    // Exactly the two raw peers. The refused outgoing connect did not get as far as the listener,
    // or there would be a third question.
    EXPECT_EQ(m_loop.run([&] { return m_scripted->asked_server.size(); }), 2u);
}

TEST_P(Tls_choice_test, unix_sockets_never_ask)
{
    Temp_dir dir;
    auto server = std::make_shared<Recorder>();
    auto listener = listen("uds://" + dir.file("t.sock"), server);
    auto client = std::make_shared<Recorder>();
    connect(Endpoint::from_string("uds://" + dir.file("t.sock")), client);
    ASSERT_TRUE(client->wait_for_calls(1));
    EXPECT_EQ(client->seen().front(), Result::connected);
    ASSERT_TRUE(server->wait_for_calls(1));
    m_loop.run([&] {
        // Holds for all four policies, so even one that makes TLS mandatory has no effect on UNIX
        // sockets.
        EXPECT_TRUE(m_scripted->asked_client.empty());
        EXPECT_TRUE(m_scripted->asked_server.empty());
    });
}

// The cases are named by the number of the policy, as in policy_0, because test names may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Policies, Tls_choice_test,
                         ::testing::Values(tls::Policy::none, tls::Policy::no_tls, tls::Policy::tls_mandatory,
                                           tls::Policy::optional),
                         [](const auto& info) { return "policy_" + std::to_string(static_cast<int>(info.param)); });

} // namespace
} // namespace oz::com::service::net
