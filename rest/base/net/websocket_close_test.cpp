#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/net/connection_manager.h"
#include "ara/rest/net/crypto_connection.h"
#include "ara/rest/net/websocket.h"
#include "nx/testing/wait.h"

namespace ara::rest::net {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

class Plain_connection : public CryptoConnection {
public:
    using CryptoConnection::CryptoConnection;
    void NotifyErrorHandler(const std::error_code&) override {}
    config::Binding GetBinding() const override { return config::Binding("127.0.0.1", 0); }
    crypto::ChannelPointer MakeChannel(const crypto::ChannelFactory&) override { return {}; }
};

std::string masked(int first, const std::string& payload)
{
    std::string frame = {static_cast<char>(first), static_cast<char>(0x80 | payload.size()), 9, 8, 7, 6};
    const char key[4] = {9, 8, 7, 6};
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    }
    return frame;
}

// A server-role websocket on an accepted loopback connection, a blocking
// client socket as its peer, and what the close handler heard.
class Rest_websocket_close : public ::testing::Test {
protected:
    void SetUp() override
    {
        config::Configuration configuration("ws");
        configuration.SetMaxWebsocketBufferSize(QueueBytes());
        m_manager.Configure(configuration);
        tcp::acceptor acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        m_connection = MakeSharedPointer<Plain_connection>(m_manager);
        m_client.connect(acceptor.local_endpoint());
        // Reads of the peer are bounded: a frame that never comes fails the
        // case instead of holding it.
        const timeval bound{10, 0};
        ::setsockopt(m_client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        acceptor.accept(m_connection->GetSocket());
        configuration.SetTimeout(30s);
        m_connection->Configure(configuration);
        m_manager.Add(m_connection);
        m_websocket = Websocket::Make(m_connection, {});
        m_websocket->SetCloseHandler([this](unsigned short status, std::string reason) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closes.push_back(std::to_string(status) + " " + reason);
            m_changed.notify_all();
        });
        m_thread = std::thread([this] { m_io.run(); });
    }
    virtual std::size_t QueueBytes() const { return 64; }
    void TearDown() override
    {
        m_websocket.reset();
        m_connection.reset();
        m_manager.CloseAll();
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }
    std::vector<std::string> WaitForCloses(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, 30s, [&] { return m_closes.size() >= n; });
        return m_closes;
    }
    // The next frame from the server: first byte and payload.
    std::pair<int, std::string> ReadFrame()
    {
        unsigned char head[2];
        asio::read(m_client, asio::buffer(head));
        std::string payload(head[1] & 0x7F, '\0');
        asio::read(m_client, asio::buffer(payload));
        return {head[0], payload};
    }

    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    ConnectionManager m_manager{m_io, nullptr, GetDefaultAllocator()};
    std::shared_ptr<Plain_connection> m_connection;
    std::shared_ptr<Websocket> m_websocket;
    tcp::socket m_client{m_io};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_closes;
};

// Our close frame is answered: the peer's answer is still read, then the
// connection ends and the handler hears the peer's status once.
TEST_F(Rest_websocket_close, our_close_then_the_peers_answer)
{
    m_websocket->SendCloseFrame(1000, "bye");
    EXPECT_TRUE(m_websocket->IsClosed());
    const auto frame = ReadFrame();
    EXPECT_EQ(frame.first, 0x88);
    EXPECT_EQ(frame.second, std::string("\x03\xE8", 2) + "bye");
    m_websocket->SendCloseFrame(1000, "again");
    asio::write(m_client, asio::buffer(masked(0x88, std::string("\x03\xE8", 2) + "ok")));
    EXPECT_EQ(WaitForCloses(1), std::vector<std::string>{"1000 ok"});
    char byte;
    std::error_code error;
    m_client.read_some(asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::eof) << "nothing after the close frame";
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(WaitForCloses(1).size(), 1u) << "the handler is called once";
}

// A peer that never answers our close frame is dropped after the
// connection's time-out.
TEST_F(Rest_websocket_close, a_peer_that_never_answers_is_dropped_within_the_time_out)
{
    m_connection->SetTimeOut(1s);
    const auto start = std::chrono::steady_clock::now();
    m_websocket->SendCloseFrame(1001, "going");
    ReadFrame();
    const auto closes = WaitForCloses(1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_EQ(closes.size(), 1u);
    // The idle time-out and the close handshake's end at the same time: either reports.
    EXPECT_TRUE(closes[0] == "1006 Close handshake timed out" || closes[0] == "1006 Connection lost") << closes[0];
    EXPECT_TRUE(nx::testing::eventually([&] { return !m_connection->IsOpen(); }));
}

// The same with room for many messages in bytes, so that the count binds.
class Rest_websocket_queue : public Rest_websocket_close {
protected:
    std::size_t QueueBytes() const override { return 1 << 20; }
};

// Without a message handler messages wait in a queue bounded in entries and
// in bytes (each message costing its overhead too, so empty ones are no
// cheaper). At either bound the socket is read no further: what the peer
// sends meanwhile waits on its side, and arrives in order, with nothing
// closed, once the queue is taken from.
void expect_paused_then_everything_in_order(const std::shared_ptr<Websocket>& websocket, tcp::socket& client,
                                            const std::vector<std::string>& messages, std::size_t bound)
{
    std::string frames;
    for (const auto& message : messages) {
        frames += masked(0x81, message);
    }
    asio::write(client, asio::buffer(frames));
    ASSERT_TRUE(nx::testing::eventually([&] { return websocket->GetMessageCount() == bound; }));
    // The rest stays with the peer: a bounded look for more than the bound.
    EXPECT_FALSE(nx::testing::eventually([&] { return websocket->GetMessageCount() > bound; }, 300ms));
    std::vector<std::string> got;
    ASSERT_TRUE(nx::testing::eventually([&] {
        while (websocket->HasMessages()) {
            got.push_back(websocket->GetNextMessage());
        }
        return got.size() >= messages.size();
    }));
    EXPECT_EQ(got, messages);
    EXPECT_FALSE(websocket->IsClosed());
    // Taking from an empty queue is refused, not undefined.
    EXPECT_THROW(websocket->GetNextMessage(), Websocket::MessageQueueEmpty);
}

TEST_F(Rest_websocket_close, the_byte_bound_pauses_the_reading_until_the_queue_is_taken_from)
{
    // 64 bytes: each message with its overhead fills the bound.
    expect_paused_then_everything_in_order(m_websocket, m_client, {std::string(40, 'a'), std::string(24, 'b'), "c", ""},
                                           1);
    EXPECT_TRUE(WaitForCloses(0).empty());
}

TEST_F(Rest_websocket_queue, the_entry_bound_holds_empty_messages_too)
{
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < 3 * Websocket::kMaxQueuedMessages; ++i) {
        messages.push_back(i % 7 == 0 ? std::to_string(i) : std::string());
    }
    expect_paused_then_everything_in_order(m_websocket, m_client, messages, Websocket::kMaxQueuedMessages);
    EXPECT_TRUE(WaitForCloses(0).empty());
}

TEST(Rest_websocket_make, a_websocket_needs_a_connection)
{
    EXPECT_THROW(std::make_shared<Websocket>(nullptr, Websocket::Properties{}), Websocket::NoConnection);
}

TEST_F(Rest_websocket_close, ping_is_answered_with_its_payload_and_silence_brings_our_ping)
{
    asio::write(m_client, asio::buffer(masked(0x89, "are you there")));
    EXPECT_EQ(ReadFrame(), (std::pair<int, std::string>{0x8A, "are you there"}));
    m_websocket->SetPingPongTimeOut(1s);
    EXPECT_EQ(ReadFrame(), (std::pair<int, std::string>{0x89, "ping"}));
}

// Three threads send while the I/O thread reads the peer's messages and a
// fourth takes them from the queue, restarts the ping timer, and at last
// closes: every frame that left is one whole message, each thread's in the
// order it sent them; a send that meets the close fails with an exception
// instead of writing.
TEST_F(Rest_websocket_queue, sends_from_several_threads_meet_the_reads_and_the_close)
{
    constexpr int kSenders = 3;
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kSenders; ++t) {
        // Each sends until a send meets the close (bounded).
        threads.emplace_back([&, t] {
            for (int n = 0; n < 1000000; ++n) {
                try {
                    m_websocket->SendMessage(std::to_string(t) + "-" + std::to_string(n));
                    ++sent;
                } catch (const std::exception&) {
                    ++refused;
                    return;
                }
            }
        });
    }
    std::atomic<int> taken{0};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    const auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };
    threads.emplace_back([&] {
        while (taken.load() < 50 && !m_websocket->IsClosed() && in_time()) {
            m_websocket->SetPingPongTimeOut(1s);
            while (m_websocket->HasMessages()) {
                m_websocket->GetNextMessage();
                ++taken;
            }
        }
    });
    threads.emplace_back([&] {
        while ((taken.load() < 50 || sent.load() < 600) && in_time()) {
        }
        m_websocket->Close();
    });
    std::string frames;
    for (int i = 0; i < 50; ++i) {
        frames += masked(0x81, "c" + std::to_string(i));
    }
    asio::write(m_client, asio::buffer(frames));
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(taken.load(), 50);
    EXPECT_EQ(refused.load(), kSenders);

    std::vector<int> last(kSenders, -1);
    int data = 0;
    try {
        for (;;) {
            const auto [first, payload] = ReadFrame();
            if (first == 0x89) {
                continue;
            }
            ASSERT_EQ(first, 0x81) << payload;
            const auto dash = payload.find('-');
            ASSERT_NE(dash, std::string::npos) << payload;
            const int t = std::stoi(payload.substr(0, dash));
            const int n = std::stoi(payload.substr(dash + 1));
            ASSERT_TRUE(t >= 0 && t < kSenders) << payload;
            EXPECT_GT(n, last[static_cast<std::size_t>(t)]) << payload;
            last[static_cast<std::size_t>(t)] = n;
            ++data;
        }
    } catch (const std::system_error&) {
        // The end of the stream: the socket was closed.
    }
    EXPECT_EQ(data, sent.load()) << "a send that returned never left";
    EXPECT_TRUE(m_websocket->IsClosed());
}

} // namespace
} // namespace ara::rest::net
