// Frames handed to a connection just before its owner stops and drops it:
// a plain UNIX socket peer must receive every one of them whole, and then
// the end of the stream -- never a header without its payload.

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/local/stream_protocol.hpp>
#include <gtest/gtest.h>

#include "oz/com/service/rpc/proto.h"
#include "rpc_test_support.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace oz::com::service::rpc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = Connection::Status;
using Unix = asio::local::stream_protocol;

constexpr std::uint16_t registry_interface = 16;

using nx::testing::Temp_dir;

// The bytes of one frame carrying a single string argument.
Bytes frame_with_string(std::uint16_t method_id, const std::string& text)
{
    Bytes payload(4);
    const auto length = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) {
        payload[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    payload.insert(payload.end(), text.begin(), text.end());
    const auto header =
        proto::encode_header({registry_interface, method_id, static_cast<std::uint32_t>(payload.size())});
    Bytes frame(header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Everything the peer receives until the stream ends. A receive time-out
// stands in for an end that never comes (the connection was left open).
struct Received {
    Bytes bytes;
    bool ended{false};
};

Received read_to_end(Unix::socket& peer)
{
    const timeval limit{static_cast<time_t>(test::long_wait.count()), 0};
    ::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    Received received;
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
        std::error_code error;
        const auto count = peer.read_some(asio::buffer(chunk), error);
        received.bytes.insert(received.bytes.end(), chunk.begin(), chunk.begin() + static_cast<long>(count));
        if (error) {
            received.ended = error == asio::error::eof || error == asio::error::connection_reset;
            return received;
        }
    }
}

// How a test hands its frames to the connection on the I/O thread before
// stopping and dropping it there.
using Sender = std::function<void(Connection&)>;

class Rpc_stop : public test::Rpc_fixture {
protected:
    // A connecting-side RPC connection to a plain socket peer; `send` runs on
    // the I/O thread right before stop, and the connection is dropped in the
    // same task, so nothing else runs on that thread in between.
    Received send_stop_and_drop(const Sender& send)
    {
        const auto path = m_dir.file("peer.sock");
        asio::io_context peer_io;
        Unix::acceptor listener(peer_io, Unix::endpoint(path));
        Unix::socket peer(peer_io);

        test::Status_record statuses;
        auto connection = m_loop.run([&] {
            auto made = m_rpc->get_connection_factory()->create_connection(registry_interface);
            made->set_status_callback(statuses.callback());
            EXPECT_TRUE(made->connect_to(net::Endpoint(path, false)));
            return made;
        });
        listener.accept(peer);
        EXPECT_TRUE(statuses.wait_for(Status::connection_established));

        m_loop.run([&] {
            send(*connection);
            connection->stop();
            connection.reset();
        });
        return read_to_end(peer);
    }

    Temp_dir m_dir;
};

TEST_F(Rpc_stop, frames_sent_right_before_stop_reach_the_peer_whole)
{
    struct Case {
        const char* name;
        std::vector<std::string> texts; // one frame of method 5 each
    };
    const std::vector<Case> cases{
        {"one small frame", {"unregister 12/1"}},
        {"several frames in a row", {"a", "", "unregister 12/1", "unregister 13/2"}},
        // Far more than the socket buffers hold: the write is still going on
        // when the connection is dropped.
        {"one frame larger than the socket buffers", {std::string(8u * 1024u * 1024u, 'x')}},
        {"a small frame behind a large one", {std::string(4u * 1024u * 1024u, 'y'), "last"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected;
        for (const auto& text : c.texts) {
            const auto frame = frame_with_string(5, text);
            expected.insert(expected.end(), frame.begin(), frame.end());
        }
        std::filesystem::remove(m_dir.file("peer.sock"));
        const auto received = send_stop_and_drop([&](Connection& connection) {
            for (const auto& text : c.texts) {
                connection.invoke(5, text);
            }
        });
        EXPECT_TRUE(received.ended);
        ASSERT_EQ(received.bytes.size(), expected.size());
        EXPECT_TRUE(received.bytes == expected);
    }
}

TEST_F(Rpc_stop, a_frame_from_another_thread_not_yet_carried_over_still_leaves_before_stop)
{
    const auto received = send_stop_and_drop([](Connection& connection) {
        // The carry-over to the I/O thread is queued behind the task that
        // is running now, so the stop below comes first.
        std::thread other([&connection] { connection.invoke(5, std::string("from elsewhere")); });
        other.join();
    });
    EXPECT_TRUE(received.ended);
    EXPECT_TRUE(received.bytes == frame_with_string(5, "from elsewhere"));
}

// The peer's backlog is full, so the connect still waits for room when the
// owner stops and drops the connection: the frames it was handed, on the I/O
// thread and from another, leave once the peer makes room, and then the
// stream ends.
TEST_F(Rpc_stop, frames_sent_while_the_connect_waits_for_room_leave_once_there_is_room)
{
    const auto path = m_dir.file("busy.sock");
    asio::io_context peer_io;
    Unix::acceptor listener(peer_io);
    listener.open();
    listener.bind(Unix::endpoint(path));
    listener.listen(1);
    std::vector<std::unique_ptr<Unix::socket>> waiting;
    for (;;) {
        auto socket = std::make_unique<Unix::socket>(peer_io);
        socket->open();
        socket->non_blocking(true);
        std::error_code error;
        socket->connect(Unix::endpoint(path), error);
        if (error) {
            break;
        }
        waiting.push_back(std::move(socket));
        ASSERT_LT(waiting.size(), 64u);
    }

    test::Status_record statuses;
    m_loop.run([&] {
        auto connection = m_rpc->get_connection_factory()->create_connection(registry_interface);
        connection->set_status_callback(statuses.callback());
        EXPECT_TRUE(connection->connect_to(net::Endpoint(path, false)));
        connection->invoke(5, std::string("first"));
        std::thread other([&connection] { connection->invoke(5, std::string("from elsewhere")); });
        other.join();
        connection->stop();
        connection.reset();
    });

    listener.non_blocking(true);
    for (std::size_t i = 0; i <= waiting.size(); ++i) {
        Unix::socket accepted(peer_io);
        ASSERT_TRUE(nx::testing::eventually([&] {
            std::error_code error;
            listener.accept(accepted, error);
            return !error;
        })) << "connection " << i << " never came";
        if (i < waiting.size()) {
            continue;
        }
        accepted.non_blocking(false);
        auto expected = frame_with_string(5, "first");
        const auto second = frame_with_string(5, "from elsewhere");
        expected.insert(expected.end(), second.begin(), second.end());
        const auto received = read_to_end(accepted);
        EXPECT_TRUE(received.ended);
        EXPECT_TRUE(received.bytes == expected) << received.bytes.size() << " bytes";
    }
    EXPECT_TRUE(statuses.seen().empty()) << "a stopped connection reported";
}

TEST_F(Rpc_stop, frames_invoked_after_stop_are_dropped)
{
    const auto received = send_stop_and_drop([](Connection& connection) {
        connection.invoke(5, std::string("before"));
        connection.stop();
        connection.invoke(5, std::string("after"));
    });
    EXPECT_TRUE(received.ended);
    EXPECT_TRUE(received.bytes == frame_with_string(5, "before"));
}

} // namespace
} // namespace oz::com::service::rpc
