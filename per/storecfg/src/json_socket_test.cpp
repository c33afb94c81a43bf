/*
 * Drives JsonSocket over real Unix stream sockets and checks the bytes of a frame, the moments at
 * which the connected flag drops and how long a call may wait. A frame is a four-byte length in
 * host order followed by that many bytes of JSON. The frame, deadline and state tests hold the
 * peer's end as a raw Socket, so they can send partial, oversized or malformed frames; the
 * listening tests bind a path in a temporary directory instead. Where a blocked call matters, it
 * runs on a second thread, and the test watches that thread, the receive queue or a gate before it
 * acts.
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configuration_helper/json_socket.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/signal_rain.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;
using configuration_helper::JsonGenerator;
using configuration_helper::JsonSocket;
using configuration_helper::Socket;
using w = configuration_helper::daemon_protocol_definitions::daemon_protocol_enum;
using ara::log::LogLevel;

// One end as a JsonSocket, the other as a raw descriptor for writing frames
// byte by byte.
struct Connection {
    Connection()
    {
        int descriptors[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, descriptors) != 0) {
            throw std::system_error(errno, std::system_category(), "socketpair");
        }
        json = std::make_unique<JsonSocket>(std::make_unique<Socket>(descriptors[0]));
        // Borrowed for the FIONREAD query alone: the Socket inside json owns the descriptor, so it
        // must not be closed through this copy.
        json_descriptor = descriptors[0];
        raw = std::make_unique<Socket>(descriptors[1]);
    }
    // Bytes sent to the JsonSocket's end that it has not read yet.
    int unread() const
    {
        // Stays -1 if the ioctl fails, so a failure cannot pass for an empty queue where a test
        // waits for zero.
        int count = -1;
        ::ioctl(json_descriptor, FIONREAD, &count);
        return count;
    }
    void send_raw(const std::string& bytes) const { raw->sendl(bytes.data(), bytes.size(), 0); }
    // Announces a text without sending it, for tests in which the text comes late, in part or not
    // at all.
    void send_length(std::uint32_t length) const { raw->sendl(&length, sizeof(length), 0); }
    // In one write, as a peer sends a message.
    void send_frame(const std::string& text) const
    {
        // The length counts the text alone: a text of 17 bytes makes a write of 4 + 17 = 21 bytes.
        const auto length = static_cast<std::uint32_t>(text.size());
        send_raw(std::string(reinterpret_cast<const char*>(&length), sizeof(length)) + text);
    }
    std::unique_ptr<JsonSocket> json;
    int json_descriptor = -1;
    // Resetting this closes the peer's end, which is how the tests let the stream end.
    std::unique_ptr<Socket> raw;
};

TEST(JsonSocketFrame, SendWritesLengthInHostOrderThenText)
{
    Connection connection;
    connection.json->send(JsonGenerator(w::command, w::is_read_only));

    // Four bytes of length and the 24 bytes of {"Command":"IsReadOnly"}; the text has no
    // terminator.
    char frame[28];
    connection.raw->recvl(frame, sizeof(frame), 0);
    std::uint32_t length = 0;
    std::memcpy(&length, frame, sizeof(length));
    EXPECT_EQ(length, 24U);
    EXPECT_EQ(std::string(frame + 4, 24), R"({"Command":"IsReadOnly"})");
    // Nothing more was written.
    EXPECT_FALSE(connection.raw->poll(POLLIN, 0).ready);
}

TEST(JsonSocketFrame, ReceivesFramesWrittenByThePeer)
{
    Connection connection;
    connection.send_frame(R"({"Response":"Ok","Data":"Has"})");
    const auto reply = connection.json->recv();
    ASSERT_TRUE(reply.is_valid());
    EXPECT_EQ(reply.get_enum(w::response), w::ok);
    EXPECT_EQ(reply.get_enum(w::data), w::has);
    EXPECT_TRUE(connection.json->connected());
}

TEST(JsonSocketFrame, ZeroLengthIsInvalidButKeepsTheConnection)
{
    nx::testing::Log_capture log;
    Connection connection;
    // Both frames are queued before the first receive. The last receive succeeds only if the zero
    // length took exactly its four bytes and left the next length at the head of the stream.
    connection.send_length(0);
    connection.send_frame(R"({"Response":"Ok"})");

    EXPECT_FALSE(connection.json->recv().is_valid());
    EXPECT_TRUE(connection.json->connected());
    // An empty frame gives an invalid message without being reported as a JSON error.
    EXPECT_FALSE(log.contains_prefix(LogLevel::kError, "Invalid JSON string"));
    EXPECT_TRUE(connection.json->recv().is_valid());
}

TEST(JsonSocketFrame, PeerClosingMidFrameDropsTheConnection)
{
    Connection connection;
    // Ten bytes are announced and four arrive before the stream ends, so the receive can never
    // complete its text.
    connection.send_length(10);
    connection.send_raw("{\"a\"");
    connection.raw.reset();

    EXPECT_FALSE(connection.json->recv().is_valid());
    EXPECT_FALSE(connection.json->connected());
    // Further receives return at once; sends raise.
    EXPECT_FALSE(connection.json->recv().is_valid());
    EXPECT_THROW(connection.json->send(JsonGenerator(w::command, w::disconnect)), std::system_error);
}

TEST(JsonSocketFrame, OversizedLengthIsRefusedBeforeAllocating)
{
    // Declared outside both blocks, since the last check looks for a line logged in the first one.
    nx::testing::Log_capture log;
    {
        // The default bound: a peer announcing 4 GiB must not make us allocate it.
        Connection connection;
        EXPECT_EQ(connection.json->max_message_size(), JsonSocket::default_max_message_size);
        // The greatest value the length field can hold, 4294967295, which is the number the log
        // check at the end expects.
        connection.send_length(0xFFFFFFFFU);
        EXPECT_FALSE(connection.json->recv().is_valid());
        EXPECT_FALSE(connection.json->connected());
    }
    {
        Connection connection;
        // The bound is inclusive: 17 passes and 18 does not. The refused frame goes through
        // recv_message_with_timeout, so that both ways of receiving are held to the bound.
        connection.json->set_max_message_size(17);
        connection.send_frame(R"({"Response":"Ok"})"); // exactly 17 bytes: accepted
        EXPECT_TRUE(connection.json->recv().is_valid());
        connection.send_frame(R"({"Response":"Nok"})"); // 18 bytes: refused
        EXPECT_FALSE(connection.json->recv_message_with_timeout(1000).is_valid());
        EXPECT_FALSE(connection.json->connected());
    }
    EXPECT_TRUE(log.contains_prefix(LogLevel::kError, "JsonSocket::recv: message length 4294967295 exceeds"));
}

TEST(JsonSocketFrame, InvalidJsonIsLoggedAndConnectionStays)
{
    nx::testing::Log_capture log;
    Connection connection;
    // The text is read to its end before it fails to parse, so the stream stands at a frame
    // boundary and the connection can go on.
    connection.send_frame("not json");
    EXPECT_FALSE(connection.json->recv().is_valid());
    EXPECT_TRUE(connection.json->connected());
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kError, "Invalid JSON string: \"not json\"."));
}

TEST(JsonSocketDeadline, WholeMessageInTime)
{
    Connection connection;
    // Queued before the receive starts, so the 5000 ms are only an upper limit and the test does
    // not wait for them.
    connection.send_frame(R"({"type":"kvs","app_id":"a","port_name":"p"})");
    const auto opening = connection.json->recv_message_with_timeout(5000);
    ASSERT_TRUE(opening.is_valid());
    EXPECT_EQ(opening.get_string(w::port_name), "p");
}

// A receive that runs out of time returns an invalid message but keeps the connection, whether the
// length had arrived or not. Callers therefore need connected() to tell a time-out from a closed
// peer.
TEST(JsonSocketDeadline, TextTooLateKeepsTheFlag)
{
    Connection connection;
    connection.send_length(24); // the text never comes
    EXPECT_FALSE(connection.json->recv_message_with_timeout(100).is_valid());
    EXPECT_TRUE(connection.json->connected());

    Connection silent;
    EXPECT_FALSE(silent.json->recv_message_with_timeout(50).is_valid());
    EXPECT_TRUE(silent.json->connected());
}

// Signals every 50 ms on the waiting thread (without SA_RESTART) neither
// start a receive's deadline again nor end it early.
TEST(JsonSocketDeadline, SignalsDoNotStretchTheDeadline)
{
    Connection silent;
    // A promise and a plain thread rather than std::async, because the signals have to be aimed at
    // the thread's native handle.
    std::promise<bool> done;
    auto received = done.get_future();
    std::thread waiter([&] { done.set_value(silent.json->recv_message_with_timeout(400).is_valid()); });
    nx::testing::Signal_rain rain(waiter.native_handle(), 50ms);
    // Far above the 400 ms deadline. If each signal started the deadline again, it would never run
    // out while signals come every 50 ms, and this wait would fail.
    const bool ended = received.wait_for(5s) == std::future_status::ready;
    rain.stop(); // a wait still going on ends its last time-out now
    waiter.join();
    EXPECT_TRUE(ended) << "the receive outlasted " << rain.sent() << " signals";
    // Shows that the wait was really interrupted and went on: about 400 / 50 = 8 signals fit into
    // it, while a receive ended by the first one would leave fewer than two.
    EXPECT_GE(rain.sent(), 2);
    EXPECT_FALSE(received.get());
    EXPECT_TRUE(silent.json->connected());
}

TEST(JsonSocketDeadline, ClosedPeerDropsTheFlag)
{
    Connection connection;
    // Here the stream has ended, which drops the flag, unlike a time-out with the peer still
    // there.
    connection.raw.reset();
    EXPECT_FALSE(connection.json->recv_message_with_timeout(1000).is_valid());
    EXPECT_FALSE(connection.json->connected());
}

// A budget whose room is given when the test opens its gate.
class Held_budget : public configuration_helper::Receive_budget {
public:
    bool take(std::uint32_t, const std::atomic<bool>& connected, const std::function<bool()>&) override
    {
        // Blocks the receiving thread until the gate opens; the flag is read only afterwards, so a
        // connection shut down during the wait gets no room.
        return gate.pass() && connected.load();
    }
    // No room is counted, so there is nothing to give back, and a held receive is released by the
    // gate and not by wake().
    void give_back(std::uint32_t) noexcept override {}
    void wake() noexcept override {}
    nx::testing::Gate gate;
};

// With a text deadline, a text announced and held back ends the connection
// once the deadline has passed after there was room for it; the time before
// its length (idle between messages) and the wait for room do not count.
TEST(JsonSocketTextDeadline, AHeldBackTextEndsTheConnectionButIdleTimeAndTheWaitForRoomDoNot)
{
    constexpr auto deadline = 20ms;
    // Waits until twice the deadline, 40 ms, has passed since the given moment, so that a deadline
    // wrongly counted from there would have run out.
    const auto past_the_deadline = [&](std::chrono::steady_clock::time_point since) {
        return nx::testing::eventually([&] { return std::chrono::steady_clock::now() > since + 2 * deadline; });
    };
    const std::string text = R"({"Command":"IsReadOnly"})";
    {
        SCOPED_TRACE("idle before the length, then a whole message");
        Connection connection;
        connection.json->set_text_deadline(deadline);
        const auto start = std::chrono::steady_clock::now();
        // Zero until the receiving thread has reported its id; the wait below needs both the id
        // and the thread asleep, which puts it inside recv() before any length was sent.
        std::atomic<pid_t> owner_id{0};
        auto received = std::async(std::launch::async, [&] {
            owner_id = static_cast<pid_t>(::gettid());
            return connection.json->recv().is_valid();
        });
        ASSERT_TRUE(nx::testing::eventually([&] { return owner_id != 0 && nx::testing::thread_sleeps(owner_id); }));
        ASSERT_TRUE(past_the_deadline(start));
        connection.send_frame(text);
        EXPECT_TRUE(received.get());
        EXPECT_TRUE(connection.json->connected());
    }
    {
        SCOPED_TRACE("room made long after the length, then the text");
        Connection connection;
        const auto budget = std::make_shared<Held_budget>();
        // Budget and deadline are set before the receiving thread starts, so its recv() sees both.
        connection.json->set_receive_budget(budget);
        connection.json->set_text_deadline(deadline);
        connection.send_length(static_cast<std::uint32_t>(text.size()));
        auto received = std::async(std::launch::async, [&] { return connection.json->recv().is_valid(); });
        // The receive stands at the gate now: it has read the length and is asking for room.
        ASSERT_TRUE(budget->gate.wait_held());
        const auto asked = std::chrono::steady_clock::now();
        // The text is queued while the receive is still held, so only the wait for room exceeds
        // the deadline. If the 20 ms ran from the length, they would be over before the gate opens
        // and the receive would fail.
        connection.send_raw(text);
        ASSERT_TRUE(past_the_deadline(asked));
        budget->gate.open();
        EXPECT_TRUE(received.get());
        EXPECT_TRUE(connection.json->connected());
    }
    {
        SCOPED_TRACE("a length and part of its text");
        Connection connection;
        connection.json->set_text_deadline(deadline);
        connection.send_length(static_cast<std::uint32_t>(text.size()));
        // Five of the 24 announced bytes; the other 19 never come.
        connection.send_raw(text.substr(0, 5));
        auto received = std::async(std::launch::async, [&] { return connection.json->recv().is_valid(); });
        const bool ended = received.wait_for(10s) == std::future_status::ready;
        if (!ended) {
            // Wakes a receive that missed its deadline, as received.get() would otherwise block
            // for ever and hide the failure.
            connection.json->shutdown();
        }
        EXPECT_TRUE(ended);
        EXPECT_FALSE(received.get());
        // Unlike a late text in recv_message_with_timeout, one that misses the text deadline ends
        // the connection.
        EXPECT_FALSE(connection.json->connected());
    }
}

// With a send deadline, a message the peer does not take (its queue full)
// finishes the connection once the deadline has passed, instead of holding
// the sender for ever.
TEST(JsonSocketSendDeadline, AMessageThePeerDoesNotTakeFinishesTheConnection)
{
    Connection connection;
    connection.json->set_send_deadline(20ms);
    JsonGenerator message(w::response, w::ok);
    // 4 MiB is meant to be far more than the socket's queue holds, so the send blocks part of the
    // way, as nobody reads the raw end.
    message.append_pair(w::data, std::string(4 * 1024 * 1024, 'a'));
    auto sent = std::async(std::launch::async, [&] {
        try {
            connection.json->send(message);
        } catch (const std::system_error& error) {
            // True only for a time-out: a send that returns, or fails with another system error,
            // makes the test fail.
            return error.code() == std::errc::timed_out;
        }
        return false;
    });
    const bool ended = sent.wait_for(10s) == std::future_status::ready;
    if (!ended) {
        // Closing the peer's end makes a stuck send fail, so that sent.get() below returns.
        connection.raw.reset();
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(sent.get());
    EXPECT_FALSE(connection.json->connected());
}

TEST(JsonSocketState, SendAfterShutdownRaisesAndSendsNothing)
{
    Connection connection;
    connection.json->shutdown();
    EXPECT_FALSE(connection.json->connected());
    try {
        connection.json->send(JsonGenerator(w::command, w::is_read_only));
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        // rfind with position 0 compares the start of the text only; std::system_error puts the
        // error's own description behind it.
        EXPECT_EQ(std::string(error.what()).rfind("Socket::send(socket not connected)", 0), 0U);
    }
    char byte = 0;
    // The peer meets the end of the stream instead of a byte, which proves that the refused send
    // wrote nothing.
    EXPECT_THROW(static_cast<void>(connection.raw->recv(&byte, 1, 0)), configuration_helper::ExceptionSocketClosed);
}

TEST(JsonSocketState, FailedSendDropsTheFlag)
{
    Connection connection;
    connection.raw.reset();
    // The flag is still up at this point, since nothing has read the end of the stream yet; it is
    // the failing write that drops it.
    EXPECT_THROW(connection.json->send(JsonGenerator(w::command, w::is_read_only)), std::system_error);
    EXPECT_FALSE(connection.json->connected());
}

TEST(JsonSocketState, ShutdownFromAnotherThreadWakesABlockedReceive)
{
    Connection connection;
    // Half a message: once the owner has read it, it waits inside recv for
    // the rest when the shutdown comes.
    connection.send_length(10);
    connection.send_raw("{\"a\"");
    std::thread owner([&] { EXPECT_FALSE(connection.json->recv().is_valid()); });
    // An empty queue means that the owner took the length and the four bytes of text; six more are
    // due, so it cannot return by itself.
    EXPECT_TRUE(nx::testing::eventually([&] { return connection.unread() == 0; }));
    connection.json->shutdown();
    owner.join();
    EXPECT_FALSE(connection.json->connected());
}

TEST(JsonSocketState, MoveKeepsSocketAndFlag)
{
    Connection connection;
    // Lowered before the move, because a socket pair's JsonSocket starts connected: a flag set
    // afresh by the move would show as true.
    connection.json->shutdown();
    JsonSocket moved(std::move(*connection.json));
    EXPECT_FALSE(moved.connected());
}

// Each test gets a fixture of its own, and so a new directory in which nothing is bound yet.
class JsonSocketListening : public ::testing::Test {
protected:
    nx::testing::Temp_dir dir;
    // Must stay below dir, as members are initialised in the order of their declaration.
    std::string path = dir.file("persistd.sock");
};

TEST_F(JsonSocketListening, ConnectAcceptAndExchange)
{
    JsonSocket server;
    auto address = configuration_helper::create_unix_address(path);
    server.bind(address);
    EXPECT_TRUE(server.listen(5));

    JsonSocket client;
    // The kernel completes the connection from the listen queue, so one thread can connect first
    // and accept afterwards.
    EXPECT_TRUE(client.connect(path));
    auto accepted = server.accept();
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(accepted->connected());

    JsonGenerator request(w::command, w::has_key);
    request.append_pair(w::key, std::string("6b31"));
    client.send(request);
    const auto received = accepted->recv();
    EXPECT_EQ(received.get_enum(w::command), w::has_key);
    EXPECT_EQ(received.get_string(w::key), "6b31");

    JsonGenerator reply(w::response, w::ok);
    // The text is the protocol's word for not_has, so the client can read it back with get_enum.
    reply.append_pair(w::data, "Not has");
    accepted->send(reply);
    EXPECT_EQ(client.recv().get_enum(w::data), w::not_has);
}

TEST_F(JsonSocketListening, BindToTakenPathAndConnectToNothingRaise)
{
    JsonSocket server;
    auto address = configuration_helper::create_unix_address(path);
    server.bind(address);
    JsonSocket second;
    try {
        // The first bind has created the socket file, and a path that exists cannot be bound
        // again.
        second.bind(address);
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EADDRINUSE);
        EXPECT_EQ(std::string(error.what()).rfind("Socket::bind(...)", 0), 0U);
    }

    JsonSocket client;
    try {
        // Nothing was ever bound at this path, so the connect has no socket file to reach.
        client.connect(dir.file("nobody.sock"));
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Socket::connect(...)", 0), 0U);
    }
}

TEST_F(JsonSocketListening, AcceptReturnsEmptyAfterShutdownFromAnotherThread)
{
    JsonSocket server;
    auto address = configuration_helper::create_unix_address(path);
    server.bind(address);
    server.listen(5);

    // Starts non-null, so that the null at the end must come from accept() and not from a thread
    // that never assigned it.
    std::unique_ptr<JsonSocket> accepted = std::make_unique<JsonSocket>();
    std::atomic<pid_t> acceptor_id{0};
    std::thread acceptor([&] {
        acceptor_id = static_cast<pid_t>(::gettid());
        accepted = server.accept();
    });
    // Shut down once the acceptor sleeps inside accept(), so that it is the
    // blocked call that the shutdown wakes.
    EXPECT_TRUE(nx::testing::eventually([&] { return acceptor_id != 0 && nx::testing::thread_sleeps(acceptor_id); }));
    server.shutdown();
    acceptor.join();
    EXPECT_EQ(accepted, nullptr);
}

TEST_F(JsonSocketListening, TryConnectSucceedsOnceSomebodyListens)
{
    JsonSocket server;
    auto address = configuration_helper::create_unix_address(path);
    server.bind(address);
    server.listen(5);
    JsonSocket client;
    // Somebody listens already, so the first attempt can succeed without using up the time limit.
    EXPECT_TRUE(client.try_connect(path, 2));
}

TEST_F(JsonSocketListening, TryConnectGivesUpAfterItsTimeout)
{
    nx::testing::Log_capture log;
    JsonSocket client;
    client.shutdown(); // the flag must stay as it was
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.try_connect(path, 1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(client.connected());
    // At least one, as the number of attempts within the second depends on the pause between them.
    EXPECT_GE(log.count_in("PM", LogLevel::kInfo, "Socket::try_connect() Connect attempt failed. Reconnecting..."), 1U);
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kError, "Socket::try_connect() Timeout. Connect failed."));
}

// A daemon that accepts no more (or whose queue a peer keeps full) holds a
// client's connect only until its deadline.
TEST_F(JsonSocketListening, ConnectToAFullQueueGivesUpAtItsDeadline)
{
    JsonSocket server;
    auto address = configuration_helper::create_unix_address(path);
    server.bind(address);
    // The smallest queue that can be asked for, so that a few connections nobody accepts fill it.
    server.listen(0);
    std::vector<std::unique_ptr<JsonSocket>> fillers;
    // 64 only bounds the loop. Connections pile up unaccepted until one attempt fails with EAGAIN,
    // the sign of a full queue.
    for (int i = 0; i < 64; ++i) {
        auto filler = std::make_unique<JsonSocket>();
        try {
            filler->connect(path, std::chrono::milliseconds(1));
        } catch (const std::system_error& error) {
            ASSERT_EQ(error.code().value(), EAGAIN) << error.what();
            break;
        }
        fillers.push_back(std::move(filler));
    }
    ASSERT_FALSE(fillers.empty());
    // Fewer than 64 fillers means that the loop ended on a refused connect and not by its count.
    ASSERT_LT(fillers.size(), 64U) << "the queue never filled";

    JsonSocket client;
    const auto start = std::chrono::steady_clock::now();
    try {
        client.connect(path, std::chrono::milliseconds(300));
        ADD_FAILURE() << "connected to a full queue";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EAGAIN);
        EXPECT_EQ(std::string(error.what()).rfind("Socket::connect(...)", 0), 0U);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the connect used its whole deadline, the upper one that it did
    // not hang.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, nx::testing::default_timeout);

    // Signals during the wait neither end it early nor stretch it.
    {
        JsonSocket interrupted;
        // Aimed at the test's own thread, since the connect below blocks here.
        nx::testing::Signal_rain rain(::pthread_self(), 50ms);
        const auto rained = std::chrono::steady_clock::now();
        try {
            interrupted.connect(path, std::chrono::milliseconds(400));
            ADD_FAILURE() << "connected to a full queue";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EAGAIN) << error.what();
        }
        const auto waited = std::chrono::steady_clock::now() - rained;
        rain.stop();
        EXPECT_GE(waited, std::chrono::milliseconds(400));
        EXPECT_LT(waited, nx::testing::default_timeout);
        EXPECT_GE(rain.sent(), 2);
    }

    nx::testing::Log_capture log;
    JsonSocket retrying;
    EXPECT_FALSE(retrying.try_connect(path, 1));
    // Measured from the first client's start, so it covers every wait so far: 300 ms, 400 ms and
    // the retries' limit of one second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, nx::testing::default_timeout);

    // Room again: the same kind of socket connects, and its sends block as
    // before (no time-out left behind).
    fillers.clear();
    // Takes one connection out of the queue, which makes room for the next connect.
    auto taken = server.accept();
    auto own = std::make_unique<Socket>(AF_UNIX, SOCK_STREAM, 0);
    // Read before the Socket moves into the JsonSocket, for the getsockopt call below; late owns
    // the descriptor from then on.
    const int raw = own->get_raw();
    JsonSocket late(std::move(own));
    EXPECT_TRUE(late.connect(path));
    timeval left{};
    socklen_t size = sizeof(left);
    ASSERT_EQ(::getsockopt(raw, SOL_SOCKET, SO_SNDTIMEO, &left, &size), 0);
    // Zero in both fields means no send time-out. A value left over from a connect's deadline
    // would make a later blocking send fail with EAGAIN.
    EXPECT_EQ(left.tv_sec, 0);
    EXPECT_EQ(left.tv_usec, 0);
}

TEST_F(JsonSocketListening, TryConnectRefusesBadParameters)
{
    nx::testing::Log_capture log;
    JsonSocket client;
    EXPECT_FALSE(client.try_connect("", 5));
    EXPECT_FALSE(client.try_connect(path, 0));
    EXPECT_EQ(log.count_in("PM", LogLevel::kError, "JsonSocket::try_connect() Incorrect parameters."), 2U);
    // Two refusals and no retry message: bad parameters are turned away before the first attempt.
    EXPECT_EQ(log.count_in("PM", LogLevel::kInfo, "Socket::try_connect() Connect attempt failed. Reconnecting..."), 0U);
}

} // namespace
