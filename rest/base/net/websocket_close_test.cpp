#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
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
        configuration.SetMaxWebsocketBufferSize(64);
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

// Without a message handler messages wait in a queue bounded in bytes; one
// that would pass the bound ends the connection.
TEST_F(Rest_websocket_close, queue_in_order_within_its_byte_bound)
{
    asio::write(m_client, asio::buffer(masked(0x81, std::string(40, 'a')) + masked(0x81, std::string(24, 'b'))));
    ASSERT_TRUE(nx::testing::eventually([&] { return m_websocket->GetMessageCount() == 2; }));
    EXPECT_EQ(m_websocket->GetNextMessage(), std::string(40, 'a'));
    EXPECT_EQ(m_websocket->GetNextMessage(), std::string(24, 'b'));
    EXPECT_THROW(m_websocket->GetNextMessage(), Websocket::MessageQueueEmpty);
    asio::write(m_client, asio::buffer(masked(0x81, std::string(64, 'c'))));
    ASSERT_TRUE(nx::testing::eventually([&] { return m_websocket->GetMessageCount() == 1; }));
    asio::write(m_client, asio::buffer(masked(0x81, "d")));
    EXPECT_EQ(WaitForCloses(1), std::vector<std::string>{"1006 Connection lost"});
    EXPECT_EQ(m_websocket->GetMessageCount(), 1u);
}

TEST_F(Rest_websocket_close, ping_is_answered_with_its_payload_and_silence_brings_our_ping)
{
    asio::write(m_client, asio::buffer(masked(0x89, "are you there")));
    EXPECT_EQ(ReadFrame(), (std::pair<int, std::string>{0x8A, "are you there"}));
    m_websocket->SetPingPongTimeOut(1s);
    EXPECT_EQ(ReadFrame(), (std::pair<int, std::string>{0x89, "ping"}));
}

} // namespace
} // namespace ara::rest::net
