// What a stream connection still sends once it is stopped or dropped, seen
// from a plain UNIX socket peer.

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/testing/test_support.h"
#include "protocol_description.h"
#include "stream_connection_impl.h"
#include "nx/testing/temp_dir.h"

namespace oz::com::service::net {
namespace {

using nx::com::runtime::Payload_view;
using Bytes = std::vector<std::uint8_t>;
using Unix = asio::local::stream_protocol;
using testing::Io_thread;
using testing::long_wait;

// Far more than the socket buffers of both ends hold, so that the write is
// still going on when the test acts.
constexpr std::size_t large = 8u * 1024u * 1024u;

// Reports every level as disabled and discards whatever is logged, so the fixture can hand the
// component a real logger without test output.
class Quiet_log final : public nx::com::log::Logger {
public:
    bool enabled(Level) const override { return false; }
    void log(Level, std::uint32_t, const char*) override {}
    void terminate() override {}
};

// Byte i is seed + i * 13, cut to eight bits: pattern(3, 2) gives 2, 15, 28. As 13 is odd, the
// values repeat only after 256 bytes, so a lost, doubled or swapped piece shows up when whole
// streams are compared.
Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    }
    return bytes;
}

// The listener and the connection are touched only in tasks given to m_loop.run, while the test's
// own thread plays the peer with blocking socket calls. Keep new tests to that split, since the
// accept callback writes m_connection on the loop.
class Stream_stop : public ::testing::Test {
protected:
    Stream_stop()
    {
        m_component = create_component(
            m_loop.io(), nullptr, std::make_shared<oz::com::Payload_buffer_manager>(),
            logging::create_logger_adapter_nx_com(std::make_shared<Quiet_log>(), logging::Context{0x100}));
    }

    ~Stream_stop() override
    {
        // Both are released on the loop, where their handlers run, and before any member goes. The
        // listener is checked because a test may end without having called accept_one.
        m_loop.run([this] {
            m_connection.reset();
            if (m_listener) {
                m_listener->close();
            }
            m_listener.reset();
        });
    }

    // A connection accepted from a plain peer; its handler waits for bytes
    // that never come, so only the test ends it.
    Unix::socket accept_one()
    {
        const auto path = m_dir.file("s.sock");
        m_loop.run([&] {
            m_listener = m_component->get_socket_factory()->create_socket_impl(Endpoint(path, false));
            EXPECT_EQ(m_listener->accept([this](Raii_wrapper<Connection>&& connection) -> Receive_handler {
                m_connection = connection.shared();
                return [](Result::Code, Payload_view&&) {
                    return Connection::Control{1, Connection::Control::proceed};
                };
            }),
                      Result::success);
        });
        Unix::socket peer(m_peer_io);
        peer.connect(Unix::endpoint(path));
        const timeval limit{static_cast<time_t>(long_wait.count()), 0};
        ::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        const auto deadline = std::chrono::steady_clock::now() + long_wait;
        // connect returns once the kernel has queued the connection, which can be before the
        // accept callback has run, so m_connection may still be empty here. It must also be empty
        // on entry: one left from an earlier pass would end this wait at once.
        while (!m_loop.run([this] { return static_cast<bool>(m_connection); })) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no connection accepted";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return peer;
    }

    // Hands the views to the connection, then runs `after` in the same task.
    // Returns weak references to the views' buffers.
    std::vector<std::weak_ptr<Bytes>> send(std::vector<Bytes> payloads, const std::function<void()>& after)
    {
        // Queuing and `after` share one task, so no completion handler of the connection runs
        // between them. A stop or drop in `after` therefore meets views that are still queued or
        // only partly written.
        return m_loop.run([&] {
            std::vector<std::weak_ptr<Bytes>> buffers;
            for (auto& bytes : payloads) {
                auto buffer = std::make_shared<Bytes>(std::move(bytes));
                // The weak reference is taken before the move below empties `buffer`. No strong
                // reference stays in the test, so expiry means that the connection side has let go
                // of the bytes.
                buffers.push_back(buffer);
                m_connection->transmit(Payload_view(std::move(buffer)));
            }
            after();
            return buffers;
        });
    }

    // Everything the peer reads until the stream ends (or the receive
    // time-out runs out, which `ended` tells apart).
    static std::pair<Bytes, bool> read_to_end(Unix::socket& peer)
    {
        Bytes received;
        Bytes chunk(64 * 1024);
        for (;;) {
            std::error_code error;
            const auto count = peer.read_some(asio::buffer(chunk), error);
            // When the read fails, count is 0 and this adds nothing, so the error can be checked
            // afterwards.
            received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<long>(count));
            if (error) {
                // A reset counts as an end too: a UNIX socket closed with unread input may report
                // that to its peer instead of a plain end of stream.
                return {received, error == asio::error::eof || error == asio::error::connection_reset};
            }
        }
    }

    // Polls until every buffer has expired or long_wait has passed. An expired reference never
    // revives, so one full pass is proof enough. long_wait has to be longer than the connection's
    // stop_flush_limit, or the test of that limit fails here.
    bool all_released(const std::vector<std::weak_ptr<Bytes>>& buffers)
    {
        const auto deadline = std::chrono::steady_clock::now() + long_wait;
        while (std::chrono::steady_clock::now() < deadline) {
            const bool released = m_loop.run([&] {
                for (const auto& buffer : buffers) {
                    if (!buffer.expired()) {
                        return false;
                    }
                }
                return true;
            });
            if (released) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Declared first and so destroyed last, after the objects that work on its io_context.
    Io_thread m_loop;
    // Never run: the peer sockets use only blocking calls and need the context just to be
    // constructed.
    asio::io_context m_peer_io;
    nx::testing::Temp_dir m_dir{"nx_stop_"};
    std::unique_ptr<Component> m_component;
    std::shared_ptr<Socket> m_listener;
    std::shared_ptr<Connection> m_connection;
};

TEST_F(Stream_stop, what_was_queued_before_stop_leaves_whole_even_when_the_connection_is_dropped)
{
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;
    };
    const std::vector<Case> cases{
        {"small views", {pattern(10, 1), pattern(3, 2), pattern(20, 3)}},
        {"a large view and a small one behind it", {pattern(large, 4), pattern(10, 5)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = accept_one();
        Bytes expected;
        for (const auto& bytes : c.payloads) {
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        // `send` takes its payloads by value and moves from that copy, so the case's own data
        // stays intact.
        const auto buffers = send(c.payloads, [this] {
            m_connection->stop();
            m_connection->transmit(Payload_view(std::make_shared<Bytes>(pattern(5, 9)))); // dropped
            // With the test's reference gone, the flush has to finish without an outside owner.
            // The 33 bytes of the first case must all arrive, and the 5 sent after stop would show
            // as a wrong size.
            m_connection.reset();
        });
        const auto [received, ended] = read_to_end(peer);
        EXPECT_TRUE(ended);
        ASSERT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected);
        EXPECT_TRUE(all_released(buffers));
        m_loop.run([this] { m_listener->close(); });
    }
}

// Reading exactly 100 bytes shows that the flush is done before the peer writes. That write throws
// if the connection has already closed. Only the drop may then end the stream, with no further
// bytes.
TEST_F(Stream_stop, a_stopped_connection_stays_open_after_sending_until_it_is_dropped)
{
    auto peer = accept_one();
    const auto payload = pattern(100, 7);
    send({payload}, [this] { m_connection->stop(); });
    Bytes received(payload.size());
    asio::read(peer, asio::buffer(received));
    EXPECT_TRUE(received == payload);

    // Still open: what the peer writes is accepted (and read by nobody).
    asio::write(peer, asio::buffer(pattern(4, 0)));
    m_loop.run([this] { m_connection.reset(); });
    const auto [rest, ended] = read_to_end(peer);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(rest.empty());
}

TEST_F(Stream_stop, dropping_a_connection_that_was_not_stopped_ends_it_at_once)
{
    auto peer = accept_one();
    // The peer reads nothing until the drop, so most of the view is unsent.
    const auto buffers = send({pattern(large, 1)}, [this] { m_connection.reset(); });
    const auto [received, ended] = read_to_end(peer);
    EXPECT_TRUE(ended);
    // Some bytes may still arrive, since what the kernel had already taken stays readable after
    // the close.
    EXPECT_LT(received.size(), large);
    EXPECT_TRUE(all_released(buffers));
}

// The peer closes only after `send` has returned, so stop and drop have both happened by then.
// Both views must be released, including the second, which is still waiting behind the first.
TEST_F(Stream_stop, sending_after_stop_gives_up_when_the_peer_goes_away)
{
    auto peer = accept_one();
    const auto buffers = send({pattern(large, 1), pattern(large, 2)}, [this] {
        m_connection->stop();
        m_connection.reset();
    });
    peer.close();
    EXPECT_TRUE(all_released(buffers));
}

TEST_F(Stream_stop, a_peer_that_reads_nothing_is_given_up_after_the_flush_limit)
{
    using Uds_connection = stream::Connection_impl<uds::Protocol_description>;
    for (const bool dropped : {true, false}) {
        SCOPED_TRACE(dropped ? "dropped after stop" : "still held after stop");
        auto peer = accept_one();
        // Taken before stop is called, so the measured time can only be longer than the real wait,
        // and the lower bound below holds however slowly the task gets its turn.
        const auto stopped_at = std::chrono::steady_clock::now();
        const auto buffers = send({pattern(large, 1), pattern(large, 2)}, [&] {
            m_connection->stop();
            if (dropped) {
                m_connection.reset();
            }
        });
        // Released only when the rest is given up: the peer reads nothing.
        EXPECT_TRUE(all_released(buffers));
        EXPECT_GE(std::chrono::steady_clock::now() - stopped_at, Uds_connection::stop_flush_limit);
        // The peer starts reading only now, as earlier reads would make room and let the flush go
        // on. In the second pass the connection is still held here, so the end of the stream comes
        // from the limit and not from a drop.
        const auto [received, ended] = read_to_end(peer);
        EXPECT_TRUE(ended);
        EXPECT_LT(received.size(), 2 * large);
        m_loop.run([this] {
            // Needed for the pass that still holds the connection. The next accept_one would
            // otherwise take the old one for its own.
            m_connection.reset();
            m_listener->close();
        });
    }
}

// The connection is still held while the peer reads to the end, so it is close itself that ends
// the stream. Full delivery would be 8388618 bytes, and anything less shows that the rest was
// discarded.
TEST_F(Stream_stop, close_sends_nothing_more)
{
    auto peer = accept_one();
    const auto buffers = send({pattern(large, 1), pattern(10, 2)}, [this] { m_connection->close(); });
    const auto [received, ended] = read_to_end(peer);
    EXPECT_TRUE(ended);
    EXPECT_LT(received.size(), large + 10);
    m_loop.run([this] { m_connection.reset(); });
    EXPECT_TRUE(all_released(buffers));
}

} // namespace
} // namespace oz::com::service::net
