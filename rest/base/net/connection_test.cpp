#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/connection_manager.h"
#include "ara/rest/net/crypto_connection.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace ara::rest::net {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

// What the owner of a connection hears, in order.
class Recorder {
public:
    void Add(std::string event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    bool WaitFor(std::size_t count)
    {
        return nx::testing::wait_until(m_mutex, m_changed, [&] { return m_events.size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

class TestConnection : public CryptoConnection {
public:
    TestConnection(ConnectionManager& manager, Recorder& recorder) : CryptoConnection(manager), m_recorder(recorder) {}
    void NotifyErrorHandler(const std::error_code& error) override
    {
        m_recorder.Add("error " + std::to_string(error.value()) + (IsOpen() ? " open" : " closed"));
    }
    config::Binding GetBinding() const override { return config::Binding("127.0.0.1", 0); }
    crypto::ChannelPointer MakeChannel(const crypto::ChannelFactory& factory) override
    {
        return factory.MakeServer(GetBinding(), GetRemoteBinding(), weak_from_this());
    }

private:
    Recorder& m_recorder;
};

// A channel whose "decryption" turns every received byte into three, so a
// few reads overrun the plain buffer; its "encryption" is the identity.
class TripleChannel : public crypto::Channel {
public:
    explicit TripleChannel(std::weak_ptr<NetworkLayer> layer) : m_layer(std::move(layer)) {}
    void Open() override {}
    void Close() override {}
    void OnReceive(const std::uint8_t* bytes, std::size_t length) override
    {
        std::vector<std::uint8_t> plain;
        for (std::size_t i = 0; i < length; ++i) {
            plain.insert(plain.end(), 3, bytes[i]);
        }
        if (auto layer = m_layer.lock()) {
            layer->Dispatch(plain.data(), plain.size());
        }
    }
    void OnSend(const std::uint8_t* bytes, std::size_t length) override
    {
        if (auto layer = m_layer.lock()) {
            layer->Send(bytes, length);
        }
    }

private:
    std::weak_ptr<NetworkLayer> m_layer;
};

class TripleFactory : public crypto::ChannelFactory {
public:
    explicit TripleFactory(bool decline) : m_decline(decline) {}

protected:
    void OnConfigure(const config::Configuration&) override {}
    crypto::ChannelPointer OnMakeClient(const config::Binding&, const config::Binding&,
                                        std::weak_ptr<NetworkLayer>) const override
    {
        return {};
    }
    crypto::ChannelPointer OnMakeServer(const config::Binding&, const config::Binding&,
                                        std::weak_ptr<NetworkLayer> layer) const override
    {
        if (m_decline) {
            return {};
        }
        return MakePointer<TripleChannel>(GetDefaultAllocator(), std::move(layer));
    }

private:
    bool m_decline;
};

class Rest_connection : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_thread = std::thread([this] { m_io.run(); });
    }
    void TearDown() override
    {
        m_manager.reset();
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }

    void MakeManager(crypto::ChannelFactory* factory, const config::Configuration* configuration = nullptr)
    {
        m_manager = std::make_unique<ConnectionManager>(m_io, factory, GetDefaultAllocator());
        if (configuration != nullptr) {
            m_manager->Configure(*configuration);
        }
    }

    // A connection accepted from a blocking peer socket on loopback.
    std::shared_ptr<TestConnection> Accept(tcp::socket& peer, std::chrono::seconds timeout = 0s)
    {
        tcp::acceptor acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        auto connection = MakeSharedPointer<TestConnection>(*m_manager, m_recorder);
        peer.connect(acceptor.local_endpoint());
        acceptor.accept(connection->GetSocket());
        config::Configuration configuration("test");
        configuration.SetTimeout(timeout);
        connection->Configure(configuration);
        m_manager->Add(connection);
        return connection;
    }

    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    std::thread m_thread;
    std::unique_ptr<ConnectionManager> m_manager;
    Recorder m_recorder;
};

TEST_F(Rest_connection, manager_limits_gate_and_lookup)
{
    MakeManager(nullptr);
    EXPECT_EQ(m_manager->GetMaxBufferSize(), 2097152u);
    EXPECT_EQ(m_manager->GetTcpChunkSize(), 65536u);
    EXPECT_EQ(m_manager->GetMaxWsBufferSize(), 2097152u);
    EXPECT_EQ(m_manager->GetMaxIncomingFrameSize(), 1024u);
    EXPECT_EQ(m_manager->GetMaxOutgoingFrameSize(), 1024u);

    tcp::socket peer(m_io);
    auto connection = Accept(peer);
    EXPECT_EQ(m_manager->ConnectionCount(), 1u);
    const auto port = peer.local_endpoint().port();
    EXPECT_EQ(m_manager->Get("127.0.0.1", port), connection);
    EXPECT_EQ(m_manager->Get("localhost", port), nullptr);
    EXPECT_EQ(m_manager->Get("127.0.0.1", static_cast<std::uint16_t>(port + 1)), nullptr);
    EXPECT_EQ(connection->GetRemoteBinding().GetHost(), "127.0.0.1");
    EXPECT_EQ(connection->GetRemoteBinding().GetPort(), port);
    EXPECT_NE(connection->ToString().find("(remote: 127.0.0.1 " + std::to_string(port) + ")"), std::string::npos);

    m_manager->SetAcceptConnections(false);
    tcp::socket second(m_io);
    try {
        Accept(second);
        FAIL() << "accepted behind a closed gate";
    } catch (const ConnectionManager::NotAccept& e) {
        EXPECT_STREQ(e.what(), "Not accepting new connections");
    }
    EXPECT_EQ(m_manager->ConnectionCount(), 1u);
    EXPECT_EQ(connection->GetAllocator(), m_manager->GetAllocator());

    // A wait for the last close returns once it came.
    nx::testing::Log_capture log;
    auto waited = std::async(std::launch::async, [this] { m_manager->WaitUntilAllClosed(); });
    EXPECT_TRUE(nx::testing::eventually([&] { return log.count("Waiting connections to close") == 1u; }));
    connection->Close();
    EXPECT_EQ(waited.wait_for(20s), std::future_status::ready);
    connection->Close();
    EXPECT_EQ(m_manager->ConnectionCount(), 0u);
    // Closed for the manager but the socket still open: CloseSocket ends it,
    // and a closed connection is never found again.
    connection->CloseSocket();
    EXPECT_FALSE(connection->IsOpen());
    EXPECT_EQ(connection->ToString().find("disconnected"), std::string::npos) << "the known peer stays in the text";
    m_manager->WaitUntilAllClosed();
}

// Before its socket is open a connection names no peer, and that text is
// not kept: once accepted it names the peer. Option calls on a closed
// socket: the default asks for nothing, an explicit one is an error.
TEST_F(Rest_connection, the_text_waits_for_the_peer_and_options_need_an_open_socket)
{
    MakeManager(nullptr);
    auto connection = MakeSharedPointer<TestConnection>(*m_manager, m_recorder);
    EXPECT_NE(connection->ToString().find("(remote: disconnected 0)"), std::string::npos) << connection->ToString();
    EXPECT_NO_THROW(connection->SetNoDelayOption(config::TcpIpDelay::kDefault));
    try {
        connection->SetNoDelayOption(config::TcpIpDelay::kOn);
        ADD_FAILURE() << "an option was set on a closed socket";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("set_option", 0), 0u) << e.what();
    }

    tcp::acceptor acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket peer(m_io);
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(connection->GetSocket());
    const std::string port = std::to_string(peer.local_endpoint().port());
    EXPECT_NE(connection->ToString().find("(remote: 127.0.0.1 " + port + ")"), std::string::npos)
        << connection->ToString();
    EXPECT_NO_THROW(connection->SetNoDelayOption(config::TcpIpDelay::kOff));
    connection->CloseSocket();
}

TEST_F(Rest_connection, echo_then_peer_close_reports_the_loss_without_an_error)
{
    MakeManager(nullptr);
    tcp::socket peer(m_io);
    auto connection = Accept(peer);
    connection->SetConnectionLostHandler([this] { m_recorder.Add("lost"); });
    std::weak_ptr<TestConnection> weak = connection;
    std::function<void(std::size_t)> echo = [weak, &echo](std::size_t) {
        auto self = weak.lock();
        std::string text;
        char c;
        while (self->GetInputStream().get(c)) {
            text.push_back(c);
        }
        self->GetOutputStream() << text;
        self->Send();
        self->ReadSome(std::function<void(std::size_t)>(echo));
    };
    connection->ReadSome(std::function<void(std::size_t)>(echo));
    asio::write(peer, asio::buffer(std::string("hello world")));
    std::string answer(11, '\0');
    asio::read(peer, asio::buffer(answer));
    EXPECT_EQ(answer, "hello world");

    peer.shutdown(tcp::socket::shutdown_send);
    ASSERT_TRUE(m_recorder.WaitFor(1));
    EXPECT_TRUE(nx::testing::eventually([&] { return m_manager->ConnectionCount() == 0; }));
    EXPECT_EQ(m_recorder.Events(), std::vector<std::string>{"lost"});
}

// The idle time-out's path is under way on the I/O thread (held in the
// connection-lost handler) when the owner closes the connection, asks for
// its text and peer, looks it up, closes its socket and sets another
// handler: none of these waits for the path, and the path still reports
// the loss once and the time-out after it.
TEST_F(Rest_connection, the_owners_calls_meet_the_time_out_path)
{
    MakeManager(nullptr);
    tcp::socket peer(m_io);
    auto connection = Accept(peer, 1s);
    const auto port = peer.local_endpoint().port();
    std::mutex lock;
    std::condition_variable changed;
    bool in_handler = false;
    bool owner_done = false;
    connection->SetConnectionLostHandler([&] {
        std::unique_lock guard(lock);
        in_handler = true;
        changed.notify_all();
        changed.wait_for(guard, 20s, [&] { return owner_done; });
        m_recorder.Add("lost");
    });
    connection->RestartTimeOut();
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return in_handler; }));
    }
    connection->Close();
    EXPECT_NE(connection->ToString().find("(remote: 127.0.0.1 " + std::to_string(port) + ")"), std::string::npos);
    EXPECT_EQ(connection->GetRemoteEndpoint(), "127.0.0.1");
    EXPECT_EQ(m_manager->Get("127.0.0.1", port), nullptr);
    EXPECT_EQ(m_manager->ConnectionCount(), 0U);
    connection->CloseSocket();
    connection->SetConnectionLostHandler([this] { m_recorder.Add("lost again"); });
    {
        std::lock_guard guard(lock);
        owner_done = true;
        changed.notify_all();
    }
    ASSERT_TRUE(m_recorder.WaitFor(2));
    EXPECT_EQ(m_recorder.Events(), (std::vector<std::string>{"lost", "error 1001 closed"}));
    EXPECT_TRUE(m_manager->WaitUntilAllClosed(20s));
}

// Reads and drops whatever comes, as long as the connection lives.
struct Drain {
    std::weak_ptr<TestConnection> weak;
    void operator()(std::size_t) const
    {
        if (auto self = weak.lock()) {
            self->GetInputStream().ignore(std::numeric_limits<std::streamsize>::max());
            self->ReadSome(std::function<void(std::size_t)>(Drain{weak}));
        }
    }
};

// Peers go away (their ends read on the I/O thread close the connections)
// while the owner closes the same connections and asks for their texts,
// and a third thread closes them all through the manager: each loss is
// reported at most once, and the manager ends empty.
TEST_F(Rest_connection, peer_closes_meet_the_owners_close_and_close_all)
{
    MakeManager(nullptr);
    const int count = nx::testing::rounds(20, 200);
    std::vector<std::unique_ptr<tcp::socket>> peers;
    std::vector<std::shared_ptr<TestConnection>> connections;
    // Shared with the handlers: a read that saw its peer's end reports the
    // loss after it removed the connection, so also after the wait below.
    const auto losses = std::make_shared<std::vector<std::atomic<int>>>(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        peers.push_back(std::make_unique<tcp::socket>(m_io));
        auto connection = Accept(*peers.back());
        connection->SetConnectionLostHandler([losses, i] { ++(*losses)[static_cast<std::size_t>(i)]; });
        connection->ReadSome(std::function<void(std::size_t)>(Drain{connection}));
        connections.push_back(std::move(connection));
    }
    std::thread peers_leave([&] {
        for (auto& peer : peers) {
            std::error_code ignored;
            peer->shutdown(tcp::socket::shutdown_both, ignored);
            peer->close(ignored);
        }
    });
    std::thread all([&] { m_manager->CloseAll(); });
    for (std::size_t i = 0; i < connections.size(); ++i) {
        if (i % 2 == 0) {
            connections[i]->Close();
        }
        (void)connections[i]->ToString();
    }
    peers_leave.join();
    all.join();
    EXPECT_TRUE(m_manager->WaitUntilAllClosed(20s));
    EXPECT_EQ(m_manager->ConnectionCount(), 0U);
    for (auto& lost : *losses) {
        EXPECT_LE(lost.load(), 1);
    }
}

TEST_F(Rest_connection, idle_time_out_removes_then_reports_then_closes)
{
    MakeManager(nullptr);
    tcp::socket peer(m_io);
    auto connection = Accept(peer, 1s);
    ConnectionManager& manager = *m_manager;
    connection->SetConnectionLostHandler([&] {
        m_recorder.Add("lost count " + std::to_string(manager.ConnectionCount()) +
                       (connection->IsOpen() ? " open" : " closed"));
    });
    const auto start = std::chrono::steady_clock::now();
    connection->RestartTimeOut();
    ASSERT_TRUE(m_recorder.WaitFor(2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(m_recorder.Events(), (std::vector<std::string>{"lost count 0 open", "error 1001 open"}));
    EXPECT_TRUE(nx::testing::eventually([&] { return !connection->IsOpen(); }));
    // The peer sees the end.
    char byte;
    std::error_code error;
    peer.read_some(asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::eof);
}

// Activity moves the time-out on: the timer armed by the first restart does
// not end the connection at its own expiry once a later restart moved the
// deadline.
TEST_F(Rest_connection, a_restart_moves_the_idle_time_out_on)
{
    MakeManager(nullptr);
    tcp::socket peer(m_io);
    auto connection = Accept(peer, 1s);
    connection->SetConnectionLostHandler([this] { m_recorder.Add("lost"); });
    const auto start = std::chrono::steady_clock::now();
    connection->RestartTimeOut();
    std::this_thread::sleep_for(500ms);
    const auto again = std::chrono::steady_clock::now();
    connection->RestartTimeOut();
    ASSERT_TRUE(m_recorder.WaitFor(2));
    const auto end = std::chrono::steady_clock::now();
    // A loaded machine may oversleep past the first deadline; then the
    // first restart's time-out is what ends it.
    EXPECT_GE(end - (again - start < 900ms ? again : start), 900ms);
    EXPECT_EQ(m_recorder.Events(), (std::vector<std::string>{"lost", "error 1001 open"}));
}

TEST_F(Rest_connection, time_out_zero_never_fires_and_a_released_connection_is_not_called)
{
    MakeManager(nullptr);
    tcp::socket peer(m_io);
    auto connection = Accept(peer, 1s);
    connection->SetConnectionLostHandler([this] { m_recorder.Add("lost"); });
    connection->RestartTimeOut();
    connection->SetTimeOut(0s);
    connection->RestartTimeOut();
    tcp::socket peer2(m_io);
    auto released = Accept(peer2, 1s);
    released->SetConnectionLostHandler([this] { m_recorder.Add("lost released"); });
    released->RestartTimeOut();
    released->Close();
    released.reset();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(m_recorder.Events().empty());
    EXPECT_TRUE(connection->IsOpen());
}

// A peer that stops reading: the sends queue up to the outbox's byte bound,
// and the one past it fails at once with 1002 instead of blocking its
// caller; the connection ends.
TEST_F(Rest_connection, send_to_a_peer_that_stops_reading_fails_within_the_time_out)
{
    MakeManager(nullptr);
    tcp::socket peer(m_io);
    peer.open(tcp::v4());
    peer.set_option(asio::socket_base::receive_buffer_size(4096));
    auto connection = Accept(peer, 1s);
    connection->GetSocket().set_option(asio::socket_base::send_buffer_size(4096));
    const std::string block(1 << 20, 'x');
    std::chrono::steady_clock::duration failing_send{};
    int code = 0;
    for (int i = 0; i < 64 && code == 0; ++i) {
        const auto start = std::chrono::steady_clock::now();
        try {
            connection->GetOutputStream() << block;
            connection->Send();
        } catch (const NetworkException& e) {
            failing_send = std::chrono::steady_clock::now() - start;
            code = static_cast<int>(e.GetCode());
            EXPECT_NE(std::string(e.what()).find("Cannot write to socket, details:"), std::string::npos);
        }
    }
    EXPECT_EQ(code, 1002);
    EXPECT_LT(failing_send, 1s);
    EXPECT_FALSE(connection->IsOpen());
    EXPECT_EQ(m_manager->ConnectionCount(), 0u);
}

// A message in pieces that the socket takes only in part: the rest waits in
// the outbox from the very byte the socket stopped at, behind nothing and
// before what is sent next; with bytes in the output stream, over the
// stream's limit the pieces are declined, nothing sent.
TEST_F(Rest_connection, pieces_the_socket_takes_in_part_arrive_whole_and_in_order)
{
    config::Configuration limits("test");
    limits.SetMaxBufferSize(1 << 20);
    MakeManager(nullptr, &limits);
    tcp::socket peer(m_io);
    peer.open(tcp::v4());
    peer.set_option(asio::socket_base::receive_buffer_size(4096));
    auto connection = Accept(peer, 30s);
    connection->GetSocket().set_option(asio::socket_base::send_buffer_size(4096));
    // Sizes that cut the pieces anywhere, each byte telling its piece and place.
    std::vector<std::string> texts;
    std::string expected;
    for (const std::size_t size : {17U, 1U, 90001U, 3U, 250000U, 12U}) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            text[i] = static_cast<char>('a' + (texts.size() * 7 + i) % 26);
        }
        expected += text;
        texts.push_back(std::move(text));
    }
    std::vector<std::string_view> pieces(texts.begin(), texts.end());
    ASSERT_TRUE(connection->SendPieces(pieces.data(), pieces.size()));
    EXPECT_GT(connection->GetQueuedBytes(), 0u);
    // Behind the queued rest, not before it.
    connection->GetOutputStream() << "tail";
    connection->Send();
    expected += "tail";
    // Declined while the stream holds bytes, past its limit, with a channel.
    connection->GetOutputStream() << "x";
    EXPECT_FALSE(connection->SendPieces(pieces.data(), 1));
    connection->Send();
    expected += "x";
    const std::string large((1 << 20) + 1, 'L');
    const std::string_view too_large(large);
    EXPECT_FALSE(connection->SendPieces(&too_large, 1));
    std::string received(expected.size(), '\0');
    asio::read(peer, asio::buffer(received));
    EXPECT_TRUE(received == expected);
    EXPECT_TRUE(nx::testing::eventually([&] { return connection->GetQueuedBytes() == 0; }));
}

TEST_F(Rest_connection, pieces_are_declined_with_a_channel)
{
    TripleFactory factory(false);
    MakeManager(&factory);
    tcp::socket peer(m_io);
    auto connection = Accept(peer);
    ASSERT_TRUE(connection->HasChannel());
    const std::string_view piece("abc");
    EXPECT_FALSE(connection->SendPieces(&piece, 1));
    EXPECT_EQ(connection->GetQueuedBytes(), 0u);
}

TEST_F(Rest_connection, declining_factory_leaves_the_connection_plain)
{
    TripleFactory factory(true);
    MakeManager(&factory);
    tcp::socket peer(m_io);
    auto connection = Accept(peer);
    EXPECT_FALSE(connection->HasChannel());
    std::promise<std::string> received;
    connection->ReadSome([&](std::size_t n) {
        std::string text(n, '\0');
        connection->GetInputStream().read(text.data(), static_cast<std::streamsize>(n));
        received.set_value(text);
    });
    asio::write(peer, asio::buffer(std::string("abc")));
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(future.get(), "abc");
}

// The input buffer never grows past its limit: a read that would need more
// room than the unread bytes leave is refused before it is armed.
TEST_F(Rest_connection, a_read_without_room_below_the_limit_is_refused)
{
    config::Configuration configuration("test");
    configuration.SetMaxBufferSize(1024);
    configuration.SetTcpChunkSize(1024);
    MakeManager(nullptr, &configuration);
    tcp::socket peer(m_io);
    auto connection = Accept(peer);
    std::promise<std::string> refused;
    std::weak_ptr<TestConnection> weak = connection;
    connection->ReadSome([&, weak](std::size_t) {
        // One byte stays unread, so 1024 more do not fit.
        try {
            weak.lock()->ReadSome([](std::size_t) {});
            refused.set_value("armed");
        } catch (const std::length_error& e) {
            refused.set_value(e.what());
        }
    });
    asio::write(peer, asio::buffer(std::string("x")));
    auto future = refused.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(future.get(), "asio::streambuf too long");
}

// A reader that reads until the stream ends reads the next delivery too,
// with a channel between socket and reader and without one.
TEST_F(Rest_connection, a_reader_at_the_end_of_the_stream_reads_the_next_bytes)
{
    for (const bool with_channel : {false, true}) {
        TripleFactory factory(false);
        MakeManager(with_channel ? &factory : nullptr);
        tcp::socket peer(m_io);
        auto connection = Accept(peer);
        ASSERT_EQ(connection->HasChannel(), with_channel);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> deliveries;
        std::weak_ptr<TestConnection> weak = connection;
        std::function<void(std::size_t)> reader = [&, weak](std::size_t) {
            auto self = weak.lock();
            std::string text;
            char c;
            while (self->GetInputStream().get(c)) {
                text.push_back(c);
            }
            std::lock_guard<std::mutex> lock(mutex);
            deliveries.push_back(text);
            changed.notify_all();
            if (deliveries.size() < 2) {
                self->ReadSome(std::function<void(std::size_t)>(reader));
            }
        };
        connection->ReadSome(std::function<void(std::size_t)>(reader));
        asio::write(peer, asio::buffer(std::string("ab")));
        EXPECT_TRUE(nx::testing::wait_until(mutex, changed, [&] { return deliveries.size() >= 1; })) << with_channel;
        asio::write(peer, asio::buffer(std::string("cd")));
        EXPECT_TRUE(nx::testing::wait_until(mutex, changed, [&] { return deliveries.size() >= 2; })) << with_channel;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const std::vector<std::string> expected = with_channel ? std::vector<std::string>{"aaabbb", "cccddd"}
                                                                   : std::vector<std::string>{"ab", "cd"};
            EXPECT_EQ(deliveries, expected) << with_channel;
        }
        connection->Close();
        connection->CloseSocket();
        m_manager.reset();
    }
}

// Decrypted bytes beyond the plain buffer's limit wait for the reader:
// every byte arrives once, in order, without the peer sending again.
TEST_F(Rest_connection, decrypted_bytes_over_the_limit_are_held_back_not_dropped)
{
    TripleFactory factory(false);
    config::Configuration configuration("test");
    configuration.SetMaxBufferSize(1024);
    configuration.SetTcpChunkSize(512);
    MakeManager(&factory, &configuration);
    tcp::socket peer(m_io);
    auto connection = Accept(peer);
    ASSERT_TRUE(connection->HasChannel());

    std::string sent;
    for (int i = 0; i < 1000; ++i) {
        sent.push_back(static_cast<char>('a' + i % 26));
    }
    std::string expected;
    for (char c : sent) {
        expected.append(3, c);
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::string received;
    std::size_t most_at_once = 0;
    std::weak_ptr<TestConnection> weak = connection;
    std::function<void(std::size_t)> reader = [&, weak](std::size_t n) {
        auto self = weak.lock();
        std::string chunk(n, '\0');
        self->GetInputStream().read(chunk.data(), static_cast<std::streamsize>(n));
        {
            std::lock_guard<std::mutex> lock(mutex);
            received += chunk.substr(0, static_cast<std::size_t>(self->GetInputStream().gcount()));
            most_at_once = std::max(most_at_once, n);
            changed.notify_all();
            // Nothing stays armed once all is here: the reader's state lives
            // on the test's stack.
            if (received.size() >= expected.size()) {
                return;
            }
        }
        self->ReadSome(std::function<void(std::size_t)>(reader));
    };
    asio::write(peer, asio::buffer(sent));
    // The bytes are all in the socket before the first read, so reads of
    // 512 raw bytes give 1536 plain ones: more than the buffer holds.
    ASSERT_TRUE(nx::testing::eventually([&] { return connection->GetSocket().available() >= sent.size(); }));
    connection->ReadSome(std::function<void(std::size_t)>(reader));
    EXPECT_TRUE(nx::testing::wait_until(mutex, changed, [&] { return received.size() >= expected.size(); }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received, expected);
    EXPECT_LE(most_at_once, 1024u);
}

// A connection that tells the cap what its progress is.
class WeighedConnection : public TestConnection {
public:
    using TestConnection::TestConnection;
    bool GetProgress(Progress& progress) const override
    {
        progress = m_progress;
        return m_evictable;
    }
    bool m_evictable = true;
    Progress m_progress;
};

// Which connection makes room at a cap: of the peer address that holds the
// most connections, the one with the fewest bytes per second since its wait
// began; younger than the grace only when no older one can; none while every
// one is being served.
TEST_F(Rest_connection, the_cap_closes_the_least_progress_of_the_fullest_address)
{
    struct Peer {
        const char* address;
        bool evictable;
        std::chrono::milliseconds age;
        std::uint64_t received;
    };
    struct Case {
        const char* what;
        std::vector<Peer> peers;
        int chosen; // -1: none
    };
    const std::vector<Case> cases = {
        {"every one served", {{"127.0.0.1", false, 10s, 0}, {"127.0.0.2", false, 10s, 0}}, -1},
        {"the fullest address before a slower one elsewhere",
         {{"127.0.0.2", true, 10s, 0}, {"127.0.0.1", true, 10s, 5000}, {"127.0.0.1", true, 10s, 9000},
          {"127.0.0.1", false, 10s, 0}},
         1},
        {"fewest bytes per second", {{"127.0.0.1", true, 10s, 100}, {"127.0.0.1", true, 2s, 100}}, 0},
        {"at least a second counted", {{"127.0.0.1", true, 900ms, 50}, {"127.0.0.1", true, 100ms, 10}}, 1},
        {"young only when no older one can", {{"127.0.0.1", true, 100ms, 0}, {"127.0.0.1", true, 5s, 100000}}, 1},
        {"a young one when it is the only one", {{"127.0.0.1", true, 100ms, 0}}, 0},
    };
    MakeManager(nullptr);
    for (const auto& c : cases) {
        std::vector<std::shared_ptr<WeighedConnection>> connections;
        std::vector<std::unique_ptr<tcp::socket>> peers;
        tcp::acceptor acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        const auto now = std::chrono::steady_clock::now();
        for (const auto& peer : c.peers) {
            peers.push_back(std::make_unique<tcp::socket>(m_io));
            peers.back()->open(tcp::v4());
            peers.back()->bind(tcp::endpoint(asio::ip::make_address_v4(peer.address), 0));
            peers.back()->connect(acceptor.local_endpoint());
            auto connection = MakeSharedPointer<WeighedConnection>(*m_manager, m_recorder);
            acceptor.accept(connection->GetSocket());
            connection->m_evictable = peer.evictable;
            connection->m_progress = {now - peer.age, peer.received};
            m_manager->Add(connection);
            connections.push_back(connection);
        }
        const auto found = m_manager->FindEvictable(1s);
        if (c.chosen < 0) {
            EXPECT_EQ(found, nullptr) << c.what;
        } else {
            EXPECT_EQ(found, connections[static_cast<std::size_t>(c.chosen)]) << c.what;
        }
        for (const auto& connection : connections) {
            connection->Close();
            connection->CloseSocket();
        }
    }
}

TEST(Rest_crypto_channel, state_texts)
{
    std::ostringstream text;
    text << crypto::ChannelState::Init << " " << crypto::ChannelState::Setup << " " << crypto::ChannelState::Open << " "
         << crypto::ChannelState::Closed << " " << static_cast<crypto::ChannelState>(3);
    EXPECT_EQ(text.str(), "Init Setup Open Closed Init");
}

} // namespace
} // namespace ara::rest::net
