// The channel between the REST transport and a TLS manager channel, driven
// through every state the plug-in can report: what reaches the plug-in, what
// reaches the connection, what waits, and what is refused.

#include "wexa/tls/tls_manager_channel.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/net/network_layer.h"
#include "nx/testing/log_capture.h"
#include "tls/test/fake_tls_manager.h"
#include "test_rounds.h"

namespace wexa_tls_channel_test {

using nx::tls_manager::State;
using wexa::tls::TlsManagerChannel;
using wexa::tls::testing::Fake_client;
using wexa::tls::testing::Fake_journal;
using ChannelState = ara::rest::crypto::ChannelState;

// The connection as the channel sees it.
class Recording_layer : public ara::rest::net::NetworkLayer {
public:
    void Send(const std::uint8_t* bytes, std::size_t length) override { sent.append(reinterpret_cast<const char*>(bytes), length); }
    void Dispatch(const std::uint8_t* bytes, std::size_t length) override
    {
        dispatched.append(reinterpret_cast<const char*>(bytes), length);
    }
    void Changed(ChannelState state) override { states.push_back(state); }
    void NotifyErrorHandler(const std::error_code&) override {}

    // Plain strings without a lock of their own: the channel calls Send and Dispatch with its
    // mutex held, and the threaded test reads them only after joining the other thread.
    std::string sent;
    std::string dispatched;
    std::vector<ChannelState> states;
};

const std::uint8_t* bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

class TlsManagerChannelTest : public ::testing::Test {
protected:
    std::unique_ptr<TlsManagerChannel> make(std::size_t limit = TlsManagerChannel::kDefaultPendingLimit)
    {
        // The deleter calls destruct() instead of delete, so the end of the plug-in channel shows
        // up in the journal as a call.
        TlsManagerChannel::PluginChannel plugin(new Fake_client(journal, "client"),
                                                [](nx::tls_manager::Channel* c) { c->destruct(); });
        return std::make_unique<TlsManagerChannel>(std::move(plugin), layer, limit);
    }
    void send(TlsManagerChannel& channel, const std::string& text) { channel.OnSend(bytes(text), text.size()); }
    // Speaks as the plug-in, through the callbacks that the channel registered in its constructor,
    // so make() has to come first.
    void report(State state) { journal.callbacks->state_change(state); }

    // Declared in the fixture and so outlives the channel local to each test, whose destruction
    // still writes to it.
    Fake_journal journal;
    std::shared_ptr<Recording_layer> layer = std::make_shared<Recording_layer>();
};

TEST_F(TlsManagerChannelTest, OpenStartsTheSessionAndCloseShutsItDown)
{
    auto channel = make();
    EXPECT_EQ(journal.calls, std::vector<std::string>{"register"});
    // The state before any report has arrived; Open does not change it by itself.
    EXPECT_EQ(channel->GetState(), State::tls_setup);
    channel->Open();
    report(State::tls_active);
    channel->Close();
    // Open asks for tls_active, journaled as 2, and Close for tls_shutdown, journaled as 4.
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"register", "change_state 2", "change_state 4"}));
    report(State::closed);
    channel->Close(); // nothing left to shut down
    channel.reset();
    EXPECT_EQ(journal.calls.back(), "destruct");
    // The four are register, the two state changes and destruct, which shows that the second Close
    // sent nothing to the plug-in.
    EXPECT_EQ(journal.calls.size(), 4U);
}

TEST_F(TlsManagerChannelTest, ReportsEachStateToTheConnection)
{
    // The last two rows expect an empty list: tls_shutdown and the value 9 have no mapping, so the
    // connection hears nothing, yet GetState must still return them.
    const std::pair<State, std::vector<ChannelState>> cases[] = {
        {State::closed, {ChannelState::Closed}},
        {State::tls_not_active, {ChannelState::Init}},
        {State::tls_active, {ChannelState::Open}},
        {State::tls_setup, {ChannelState::Setup}},
        {State::tls_shutdown, {}},
        {static_cast<State>(9), {}},
    };
    for (const auto& [state, reported] : cases) {
        // The layer is shared by all rows, while each row gets a new channel, so what the previous
        // row recorded has to go first.
        layer->states.clear();
        auto channel = make();
        report(state);
        EXPECT_EQ(layer->states, reported) << static_cast<unsigned>(state);
        EXPECT_EQ(channel->GetState(), state);
    }
}

TEST_F(TlsManagerChannelTest, PlainTextWaitsForTheSessionAndLeavesInOnePiece)
{
    auto channel = make();
    channel->Open();
    send(*channel, "GET / ");
    send(*channel, "HTTP/1.1\r\n");
    // 6 bytes of the first piece and 10 of the second, with \r and \n counting as one each.
    EXPECT_EQ(channel->GetPendingSize(), 16U);
    EXPECT_EQ(layer->sent, "");
    // A report other than tls_active must not release the buffer.
    report(State::tls_setup);
    EXPECT_EQ(layer->sent, "");
    report(State::tls_active);
    EXPECT_EQ(journal.calls.back(), "send GET / HTTP/1.1\r\n");
    // The fake marks each record with a "tls:" prefix. A single prefix in front of both pieces
    // proves that they went in as one send.
    EXPECT_EQ(layer->sent, "tls:GET / HTTP/1.1\r\n");
    EXPECT_EQ(channel->GetPendingSize(), 0U);

    send(*channel, "more");
    EXPECT_EQ(layer->sent, "tls:GET / HTTP/1.1\r\ntls:more");
    // Counted before the repeated report, because an empty Flush must return without calling the
    // plug-in's send.
    const auto calls = journal.calls.size();
    report(State::tls_active); // nothing waits: nothing is sent
    EXPECT_EQ(journal.calls.size(), calls);

    // After a shutdown report plain text waits again.
    report(State::tls_shutdown);
    // tls_shutdown is neither active nor closed, so OnSend buffers again instead of throwing,
    // although the session was active before.
    send(*channel, "late");
    EXPECT_EQ(channel->GetPendingSize(), 4U);
    EXPECT_EQ(layer->sent, "tls:GET / HTTP/1.1\r\ntls:more");
}

TEST_F(TlsManagerChannelTest, WaitingTextIsBoundedAndAClosedSessionTakesNone)
{
    auto channel = make(10);
    channel->Open();
    send(*channel, "123456");
    // 6 bytes wait, which leaves room for 4. The 5 are refused as a whole and the 6 stay
    // untouched, as the next check shows.
    EXPECT_THROW(send(*channel, "78901"), ara::rest::CryptoException);
    EXPECT_EQ(channel->GetPendingSize(), 6U);
    // Exactly fills the limit: 4 is not more than the 4 left, so a full buffer is allowed.
    send(*channel, "7890");
    EXPECT_EQ(channel->GetPendingSize(), 10U);
    report(State::tls_active);
    EXPECT_EQ(layer->sent, "tls:1234567890");

    report(State::closed);
    // The buffer is empty by now, so it is the closed state that refuses this byte and not the
    // limit; nothing is kept of it.
    EXPECT_THROW(send(*channel, "x"), ara::rest::CryptoException);
    EXPECT_EQ(channel->GetPendingSize(), 0U);
}

TEST_F(TlsManagerChannelTest, ReceivedRecordsReachTheConnection)
{
    auto channel = make();
    // Before the session exists the plug-in refuses, and so does the channel.
    try {
        channel->OnReceive(bytes("early"), 5);
        FAIL() << "bytes went in before the session";
    } catch (const std::runtime_error& e) {
        // The plug-in's own exception passes through OnReceive unchanged, and the lock is released
        // on the way out.
        EXPECT_STREQ("TLS client receive called without channel", e.what());
    }
    channel->Open();
    report(State::tls_active);
    channel->OnReceive(bytes("HTTP/1.1 200 OK"), 15);
    EXPECT_EQ(layer->dispatched, "HTTP/1.1 200 OK");
    // A session that ends after it was active ends quietly.
    report(State::closed);
    // The earlier tls_active report has set m_was_active for good, so closed is not taken for a
    // failed handshake here.
    EXPECT_NO_THROW(channel->OnReceive(bytes("x"), 1));
}

// The application's sends on one thread meet the I/O thread, on which the
// session becomes active and records arrive: every piece of plaintext
// reaches the plug-in once and in order, whether it waited for the session
// or went straight through, and every record reaches the connection.
TEST(TlsManagerChannelThreads, SendsMeetTheSessionStartAndTheReceives)
{
    // If the sender finishes before the session is active, all pieces wait at once: 10 of 3 bytes,
    // 90 of 4 and 100 of 5, together 890 bytes, which the default limit has to hold.
    constexpr int kPieces = 200;
    std::string expected_sent;
    std::string expected_received;
    for (int i = 0; i < kPieces; ++i) {
        expected_sent += "p" + std::to_string(i) + ";";
        expected_received += "r" + std::to_string(i) + ";";
    }
    const int rounds = nx::testing::rounds(50, 500);
    // Each round is one attempt at the race between buffering and the start of the session.
    // Everything is built anew, so each attempt begins without a session.
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Fake_journal journal;
        auto layer = std::make_shared<Recording_layer>();
        TlsManagerChannel::PluginChannel plugin(new Fake_client(journal, "client"),
                                                [](nx::tls_manager::Channel* c) { c->destruct(); });
        TlsManagerChannel channel(std::move(plugin), layer, TlsManagerChannel::kDefaultPendingLimit);

        // Releases both threads together, so that sends can fall before, during and after the
        // tls_active report.
        std::latch start(2);
        std::thread io([&] {
            start.arrive_and_wait();
            // On the same thread and ahead of the receives, because the plug-in refuses bytes that
            // arrive before the session is opened.
            channel.Open();
            // The plug-in reports the end of its handshake on this thread.
            journal.callbacks->state_change(State::tls_active);
            for (int i = 0; i < kPieces; ++i) {
                const std::string record = "r" + std::to_string(i) + ";";
                channel.OnReceive(bytes(record), record.size());
            }
        });
        start.arrive_and_wait();
        for (int i = 0; i < kPieces; ++i) {
            const std::string piece = "p" + std::to_string(i) + ";";
            channel.OnSend(bytes(piece), piece.size());
        }
        io.join();

        std::string sent = layer->sent;
        // How many pieces share a record depends on timing, so the prefixes are removed before
        // comparing. The pieces hold only p, digits and semicolons and cannot form a prefix
        // themselves.
        for (auto at = sent.find("tls:"); at != std::string::npos; at = sent.find("tls:")) {
            sent.erase(at, 4);
        }
        ASSERT_EQ(sent, expected_sent);
        ASSERT_EQ(layer->dispatched, expected_received);
        // Nothing may stay behind: a piece buffered just before the report leaves with Flush, and
        // one sent after it goes straight through.
        ASSERT_EQ(channel.GetPendingSize(), 0U);
    }
}

TEST_F(TlsManagerChannelTest, AHandshakeThatEndsInClosedEndsTheConnection)
{
    auto channel = make();
    channel->Open();
    report(State::closed); // as the plug-in does on a bad key or alert
    // No tls_active was ever reported, so the closed state found after the plug-in's receive
    // counts as a failed handshake.
    EXPECT_THROW(channel->OnReceive(bytes("alert"), 5), ara::rest::CryptoException);
}

TEST_F(TlsManagerChannelTest, AConnectionThatIsGoneGetsNothing)
{
    auto channel = make();
    channel->Open();
    send(*channel, "held");
    // Drops the only owning reference; the channel holds a weak one and finds no layer from now
    // on.
    layer.reset();
    report(State::tls_active);
    // The held text still went into the plug-in; its record found no one.
    EXPECT_EQ(journal.calls.back(), "send held");
    EXPECT_EQ(channel->GetPendingSize(), 0U);
    // The state is active, so the plug-in still takes the bytes; its answer ends in the channel's
    // receive, which returns early without a layer.
    EXPECT_NO_THROW(channel->OnReceive(bytes("in"), 2));
}

TEST_F(TlsManagerChannelTest, LogsItsTrafficAtDebugLevel)
{
    nx::testing::Log_capture log;
    auto channel = make();
    channel->Open();
    send(*channel, "abc");
    report(State::tls_active);
    // The three messages follow "abc" on its way: held by OnSend, given to the plug-in by Flush,
    // and returned as a record to the channel's send.
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "TLS not initialized, saving to buffer data with size"));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "Sending through TLS manager size"));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "Sending to network from TLS manager with size"));
    EXPECT_FALSE(log.records_of("WEXA").empty());
}

} // namespace wexa_tls_channel_test
