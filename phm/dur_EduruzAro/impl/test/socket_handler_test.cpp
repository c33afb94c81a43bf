/*
 * Drives Socket_handler as server and as client over Unix sockets in a temporary folder, often
 * with a raw socket at the other end so that the exact bytes can be seen or cut at will. A message
 * travels as an 8-byte length followed by its text. A server goes through accept, receive_from or
 * send_to, and remove_closed_sockets, which closes ended connections and takes them out of the
 * caller's list; a client connects at its first send. Failures of system calls come from a wrapper
 * that replaces one chosen call. Waits are given in microseconds to accept and the receive calls.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ara/phm/errno_helpers.h"
#include "ara/phm/exception/socket_error.h"
#include "ara/phm/ipc/socket_handler.h"
#include "nx/testing/child_process.h"
#include "nx/testing/full_backlog.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/net.h"
#include "nx/testing/signal_rain.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using ara::phm::exception::Socket_error;
using ara::phm::ipc::Socket_handler;
using ara::phm::ipc::Socket_wrapper;
using namespace std::chrono_literals;

// A server binds and listens while it is being built, so clients can connect as soon as this
// returns. A client only connects when it first sends.
std::unique_ptr<Socket_handler> make_handler(const std::string& path, bool server)
{
    return std::make_unique<Socket_handler>(std::make_unique<Socket_wrapper>(), path, server);
}

// Builds the bytes the handler should write, or a raw peer may send: the length of the text as 8
// bytes in the machine's own order, then the text without a terminator.
std::string frame(const std::string& text)
{
    std::string bytes(8, '\0');
    const std::uint64_t length = text.size();
    std::memcpy(bytes.data(), &length, 8);
    return bytes + text;
}

// Gives a connected blocking socket that the caller must close, or -1 if nobody listens at the
// path.
int connect_raw(const std::string& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field is copied and the address starts zeroed, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The kernel completes connections to this socket before anyone accepts them, up to the backlog,
// so a client can connect and send while the test has not yet called accept.
int listen_raw(const std::string& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(descriptor, 4);
    return descriptor;
}

void write_all(int descriptor, const std::string& bytes)
{
    // MSG_NOSIGNAL turns a closed peer into a failed check here instead of a SIGPIPE that would
    // end the whole test program.
    ASSERT_EQ(::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Everything that arrives within `quiet` of the last byte.
std::string read_available(int descriptor, std::chrono::milliseconds quiet = 200ms)
{
    std::string bytes;
    char buffer[65536];
    pollfd entry{descriptor, POLLIN, 0};
    // The time starts again with each piece. A closed peer makes poll return at once, and the
    // receive of 0 bytes then ends the loop without waiting out the time.
    while (::poll(&entry, 1, static_cast<int>(quiet.count())) > 0) {
        const ssize_t n = ::recv(descriptor, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Repeats an accept that does not wait until a client is there. If none comes, the failure is
// recorded and the caller gets -1.
int accept_one(Socket_handler& server)
{
    int descriptor = -1;
    EXPECT_TRUE(nx::testing::eventually([&] { return (descriptor = server.accept(0)) != -1; }));
    return descriptor;
}

// Asks in steps of 10 ms, as receive_from gives an empty text as long as the frame is incomplete.
// It cannot tell an empty result from a time-out, and callers compare with the text they expect.
std::string receive_whole(Socket_handler& server, int descriptor)
{
    std::string message;
    nx::testing::eventually([&] { return !(message = server.receive_from(descriptor, 10000)).empty(); }, 5s);
    return message;
}

class Socket_handler_test : public ::testing::Test {
protected:
    nx::testing::Temp_dir folder{"phm_socket_"};
    std::string path = nx::testing::socket_path(folder, "ara_PHM.socket");
    nx::testing::Log_capture log;
};

TEST_F(Socket_handler_test, PathLengthIsCheckedWithoutTruncating)
{
    struct Case {
        std::size_t length;
        const char* error;
    };
    // On Linux the path field of a Unix address holds 108 bytes. With the terminator that leaves
    // 107 characters, so 107 is the last length accepted and 108 the first refused.
    const Case cases[] = {
        {40, nullptr},
        {107, nullptr},
        {108, "Socket path is longer than 107 characters."},
        {109, "Socket path is longer than 108 characters."},
    };
    for (const auto& c : cases) {
        // "/tmp/" is 5 characters long, so 107 is reached with 102 times 'p'.
        const std::string long_path = "/tmp/" + std::string(c.length - 5, 'p');
        if (c.error == nullptr) {
            EXPECT_NO_THROW(make_handler(long_path, false)) << c.length;
            continue;
        }
        try {
            make_handler(long_path, false);
            ADD_FAILURE() << c.length;
        } catch (const Socket_error& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    // A handler without a wrapper has no way to make its calls and is refused when it is built.
    EXPECT_THROW(Socket_handler(nullptr, path, false), std::runtime_error);
}

TEST_F(Socket_handler_test, ClientWritesOneWholeFramePerMessage)
{
    const int listener = listen_raw(path);
    auto client = make_handler(path, false);
    EXPECT_FALSE(client->is_connected());
    // This connects as well. The frame waits in the socket's buffer until the test accepts the
    // connection.
    client->send_message("hello");
    const int peer = ::accept(listener, nullptr, nullptr);
    // The length 13, 8 bytes and 5 of text, has to be given because the zeros inside the literal
    // would otherwise end the string after its first byte.
    EXPECT_EQ(read_available(peer), std::string("\x05\0\0\0\0\0\0\0hello", 13));

    // Nothing at all is written for an empty message, not even a length of 0.
    client->send_message("");
    EXPECT_EQ(read_available(peer, 50ms), "");
    // The limit counts the text alone, so the largest frame is 8200 bytes long.
    const std::string largest(8192, 'x');
    client->send_message(largest);
    EXPECT_EQ(read_available(peer), frame(largest));
    try {
        client->send_message(largest + "x");
        ADD_FAILURE();
    } catch (const Socket_error& error) {
        EXPECT_STREQ(error.what(), "Unable to send data to socket, size of data larger than maximum message size.");
    }
    // The oversized message is refused before its length goes out, which keeps the stream usable
    // for the next one.
    EXPECT_EQ(read_available(peer, 50ms), "");
    ::close(peer);
    ::close(listener);
}

TEST_F(Socket_handler_test, ServerReadsFramesThatArriveInPieces)
{
    auto server = make_handler(path, true);
    const int peer = connect_raw(path);
    const int descriptor = accept_one(*server);
    EXPECT_EQ(server->get_connections(), 1U);

    // With no wait and no data the result is empty; that is not an error.
    EXPECT_EQ(server->receive_from(descriptor, 0), "");
    // The text has 7 bytes and the frame 15, sent as 3, 7 and 5. The second piece completes the
    // length with 5 bytes and brings the first 2 of the text.
    const std::string bytes = frame("{\"a\":1}");
    // Cut inside the length and inside the text.
    write_all(peer, bytes.substr(0, 3));
    EXPECT_EQ(server->receive_from(descriptor, 100000), "");
    write_all(peer, bytes.substr(3, 7));
    EXPECT_EQ(server->receive_from(descriptor, 100000), "");
    write_all(peer, bytes.substr(10));
    EXPECT_EQ(server->receive_from(descriptor, 100000), "{\"a\":1}");

    // A length of 0 is no message and is consumed.
    write_all(peer, std::string(8, '\0') + frame("next"));
    // The empty result comes although "next" has already arrived. A caller that stops at the first
    // empty text must therefore ask again later.
    EXPECT_EQ(server->receive_from(descriptor, 100000), "");
    EXPECT_EQ(server->receive_from(descriptor, 100000), "next");
    ::close(peer);
}

TEST_F(Socket_handler_test, ReceiveStateIsKeptPerClient)
{
    auto server = make_handler(path, true);
    const int peer_a = connect_raw(path);
    const int a = accept_one(*server);
    const int peer_b = connect_raw(path);
    const int b = accept_one(*server);

    const std::string from_a = frame("from-a");
    // The frame has 14 bytes. These 11 are its length and "fro", so the client is left in the
    // middle of its text.
    write_all(peer_a, from_a.substr(0, 11));
    EXPECT_EQ(server->receive_from(a, 100000), "");
    write_all(peer_b, frame("from-b"));
    // A whole message from the other client is read in between. With one buffer for all clients it
    // would be mixed into the first client's text.
    EXPECT_EQ(server->receive_from(b, 100000), "from-b");
    write_all(peer_a, from_a.substr(11));
    EXPECT_EQ(server->receive_from(a, 100000), "from-a");
    ::close(peer_a);
    ::close(peer_b);
}

TEST_F(Socket_handler_test, OversizedLengthEndsOnlyThatConnection)
{
    auto server = make_handler(path, true);
    const int bad_peer = connect_raw(path);
    const int bad = accept_one(*server);
    const int good_peer = connect_raw(path);
    const int good = accept_one(*server);

    std::string oversized(8, '\0');
    // One more than the largest message of 8192 bytes.
    const std::uint64_t length = 8193;
    std::memcpy(oversized.data(), &length, 8);
    write_all(bad_peer, oversized + "xxxx");
    // The length alone is enough to fail; the server does not wait for the 8193 bytes.
    EXPECT_THROW(server->receive_from(bad, 100000), Socket_error);
    // The peer sees its connection end; the handler closes it once it polls
    // as hung up.
    EXPECT_EQ(read_available(bad_peer), "");
    std::vector<int> descriptors{bad, good};
    // The list is changed in place: the ended connection is closed and taken out, the other one
    // stays.
    server->remove_closed_sockets(descriptors, 100);
    EXPECT_EQ(descriptors, std::vector<int>{good});
    EXPECT_TRUE(log.contains_text("Socket " + std::to_string(bad) + " closed."));

    write_all(good_peer, frame("still fine"));
    EXPECT_EQ(server->receive_from(good, 100000), "still fine");
    ::close(bad_peer);
    ::close(good_peer);
}

TEST_F(Socket_handler_test, DroppedConnectionPollsAsHungUp)
{
    auto server = make_handler(path, true);
    const int peer = connect_raw(path);
    const int descriptor = accept_one(*server);
    write_all(peer, frame("not json") + frame("queued behind it"));
    EXPECT_EQ(server->receive_from(descriptor, 100000), "not json");
    // Ends the connection but leaves the descriptor open. It is closed by remove_closed_sockets,
    // so it must still be in the list given there.
    server->drop_connection(descriptor);
    std::vector<int> descriptors{descriptor};
    server->remove_closed_sockets(descriptors, 100);
    // The unread second frame does not hold the connection back here, unlike the unread message of
    // a client that hung up by itself.
    EXPECT_TRUE(descriptors.empty());
    ::close(peer);
}

TEST_F(Socket_handler_test, LastMessageOfAHungUpClientIsReadBeforeItIsClosed)
{
    auto server = make_handler(path, true);
    const int peer = connect_raw(path);
    const int descriptor = accept_one(*server);
    write_all(peer, frame("last words"));
    ::close(peer);

    std::vector<int> descriptors{descriptor};
    // The hang-up is already visible, but closing now would lose the message. The call reports the
    // one descriptor and keeps it in the list.
    EXPECT_EQ(server->remove_closed_sockets(descriptors, 100), 1);
    EXPECT_EQ(descriptors, std::vector<int>{descriptor});
    EXPECT_EQ(server->receive_from(descriptor, 100000), "last words");
    // With the message taken, the next receive meets the end of the stream and fails even without
    // a wait. Only after that is the descriptor removed.
    EXPECT_THROW(server->receive_from(descriptor, 0), Socket_error);
    server->remove_closed_sockets(descriptors, 100);
    EXPECT_TRUE(descriptors.empty());
}

TEST_F(Socket_handler_test, PeerThatOnlyStopsWritingIsClosedAfterItsEndOfStream)
{
    auto server = make_handler(path, true);
    const int peer = connect_raw(path);
    const int descriptor = accept_one(*server);
    ::shutdown(peer, SHUT_WR);
    // After such a half close the peer can still read, so the connection does not yet count as
    // hung up. The receive has to meet the end of the stream first, before the removal below can
    // close it.
    try {
        server->receive_from(descriptor, 100000);
        ADD_FAILURE();
    } catch (const Socket_error& error) {
        EXPECT_STREQ(error.what(), "Connection closed by peer.");
    }
    std::vector<int> descriptors{descriptor};
    server->remove_closed_sockets(descriptors, 100);
    EXPECT_TRUE(descriptors.empty());
    ::close(peer);
}

TEST_F(Socket_handler_test, ClientConnectsOnceTheServerListens)
{
    auto client = make_handler(path, false);
    try {
        client->send_message("early");
        ADD_FAILURE();
    } catch (const Socket_error& error) {
        // Only the beginning is compared, as the rest is the system's text for the error.
        EXPECT_EQ(std::string(error.what()).rfind("Unable to connect socket '" + path + "'. ", 0), 0U) << error.what();
    }
    EXPECT_FALSE(client->is_connected());
    auto server = make_handler(path, true);
    client->send_message("late");
    const int descriptor = accept_one(*server);
    // The first text to arrive is "late": a message whose send failed is not kept and sent later.
    EXPECT_EQ(receive_whole(*server, descriptor), "late");
    server->send_to(descriptor, "answer");
    EXPECT_EQ(client->receive(500000), "answer");
}

// Signals fall on a client waiting for its answer, as on any application
// thread that has handlers of its own: the wait neither fails nor starts
// its time again. The answer that comes later is received; without one the
// receive ends empty when its time is up.
TEST_F(Socket_handler_test, SignalsOnAClientWaitingForItsAnswerNeitherFailNorExtendTheWait)
{
    auto server = make_handler(path, true);
    auto client = make_handler(path, false);
    client->send_message("question");
    const int descriptor = accept_one(*server);
    EXPECT_EQ(receive_whole(*server, descriptor), "question");
    // The answered round has 20 s, far more than it needs, so that running out of time cannot pass
    // for an answer. The other round has 300 ms and must end by itself.
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered late" : "never answered");
        // Carries the result or the error text out of the thread. An exception leaving the thread
        // function would end the test program.
        std::promise<std::string> outcome;
        std::thread waiting([&] {
            const auto start = std::chrono::steady_clock::now();
            try {
                const std::string answer = client->receive(answered ? 20'000'000 : 300'000);
                const auto took = std::chrono::steady_clock::now() - start;
                // If each signal started the 300 ms again, one every 5 ms would keep the wait
                // going until the rain ends. An empty result after more than 5 s is therefore
                // replaced by a text that fails the comparison below.
                outcome.set_value(answer.empty() && took > 5s ? "waited " + std::to_string(took / 1ms) + " ms"
                                                              : answer);
            } catch (const Socket_error& error) {
                outcome.set_value(std::string("threw: ") + error.what());
            }
        });
        auto result = outcome.get_future();
        {
            // In a block of its own, so that no signal is sent to the thread after it has been
            // joined and its handle is no longer valid.
            nx::testing::Signal_rain rain(waiting.native_handle(), 5ms);
            // Also stops when the receive has ended early, so that a failure shows at once and not
            // after the whole time.
            EXPECT_TRUE(nx::testing::eventually(
                [&] { return rain.sent() >= 20 || result.wait_for(0s) == std::future_status::ready; }));
            if (answered) {
                EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "the wait ended under the signals";
                server->send_to(descriptor, "answer");
            }
            EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
        }
        waiting.join();
        EXPECT_EQ(result.get(), answered ? "answer" : "");
    }
}

TEST_F(Socket_handler_test, ClosedConnectionFailsWithoutSignalAndTheNextCallConnectsAgain)
{
    auto server = make_handler(path, true);
    auto client = make_handler(path, false);
    client->send_message("hi");
    const int descriptor = accept_one(*server);
    // Read first: closing with unread bytes would reset the connection.
    EXPECT_EQ(receive_whole(*server, descriptor), "hi");
    ::close(descriptor);
    try {
        client->receive(500000);
        ADD_FAILURE();
    } catch (const Socket_error& error) {
        EXPECT_STREQ(error.what(), "Connection closed by peer.");
    }
    // The failed receive gives up the socket, which is what lets the next send connect again.
    EXPECT_FALSE(client->is_connected());
    client->send_message("after close");
    const int second = accept_one(*server);
    EXPECT_EQ(receive_whole(*server, second), "after close");
    // Closed while the client only sends: its next message meets the closed
    // connection (EPIPE, no SIGPIPE) and goes whole on a new one.
    ::close(second);
    client->send_message("after a quiet close");
    // The handler met the closed connection inside the send itself, so the message arrives on a
    // new descriptor without the caller trying twice.
    const int third = accept_one(*server);
    EXPECT_EQ(receive_whole(*server, third), "after a quiet close");
    ::close(third);
}

// A listener whose backlog is full and that never accepts: the connect
// gives up after its time limit instead of failing at once or waiting for
// as long as the backlog stays full (a place that frees meanwhile is taken:
// the EAGAIN row of FailedSystemCallsNameTheirStepAndTheError).
TEST_F(Socket_handler_test, ClientConnectWaitsForAFullBacklogAtMostItsTimeLimit)
{
    nx::testing::Full_backlog backlog(path);
    auto client = make_handler(path, false);
    const auto start = std::chrono::steady_clock::now();
    try {
        client->send_message("x");
        ADD_FAILURE() << "connected to a full backlog";
    } catch (const Socket_error& error) {
        // EAGAIN is what Linux reports when a non-blocking connect finds the backlog of a Unix
        // socket full.
        EXPECT_EQ(std::string(error.what()), "Unable to connect socket '" + path + "'. " +
                                                 ara::phm::errno_to_string(EAGAIN));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(client->is_connected());
}

// Both a buffer that fills mid-frame (large frames) and one that has no room
// for a small frame at all end the peer at once: the server never waits
// for room, and no later reply goes out after a cut or skipped one.
TEST_F(Socket_handler_test, SendToAPeerThatDoesNotReadFailsAtOnceAndEndsItWithoutHalfFrames)
{
    // With the length the frames take 8200 and 28 bytes.
    for (const std::size_t size : {std::size_t{8192}, std::size_t{20}}) {
        SCOPED_TRACE(size);
        auto server = make_handler(path, true);
        const int peer = connect_raw(path);
        const int descriptor = accept_one(*server);
        const std::string message(size, 'm');
        int sent = 0;
        auto failed_at = std::chrono::steady_clock::now();
        try {
            // `sent` grows only after a send has returned, so it holds the number of frames
            // accepted whole. The limit keeps the loop finite if the buffer never fills.
            for (; sent < 1000000; ++sent) {
                // Taken before each send, so after the exception it is the start of the one that
                // failed.
                failed_at = std::chrono::steady_clock::now();
                server->send_to(descriptor, message);
            }
            FAIL() << "the peer's buffer never filled";
        } catch (const Socket_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Unable to send data to socket. ", 0), 0U) << error.what();
        }
        // Without waiting for room: well below the client's 1 s limit.
        EXPECT_LT(std::chrono::steady_clock::now() - failed_at, 500ms);
        const auto again = std::chrono::steady_clock::now();
        // The connection has been ended by the first failure, so a caller that goes on sending
        // fails again instead of writing behind a cut frame.
        EXPECT_THROW(server->send_to(descriptor, message), Socket_error);
        EXPECT_LT(std::chrono::steady_clock::now() - again, 500ms);
        // The peer reads whole frames, and at most the start of the failed
        // one, then its stream ends.
        const std::string bytes = read_available(peer, 300ms);
        EXPECT_GE(bytes.size(), static_cast<std::size_t>(sent) * (message.size() + 8));
        // With 28-byte frames and 100 sends that succeeded, the peer may find 2800 to 2827 bytes:
        // a full 101st frame would mean that the failed send had gone out whole.
        EXPECT_LT(bytes.size(), static_cast<std::size_t>(sent + 1) * (message.size() + 8));
        char byte = 0;
        // 0 is the end of the stream; -1 would mean that it is still open with nothing to read.
        EXPECT_EQ(::recv(peer, &byte, 1, MSG_DONTWAIT), 0) << "the stream did not end";
        std::vector<int> descriptors{descriptor};
        EXPECT_TRUE(nx::testing::eventually([&] {
            server->remove_closed_sockets(descriptors, 0);
            return descriptors.empty();
        }));
        ::close(peer);
        server.reset();
    }
}

// Neither the listener, an accepted client nor a client's own socket may
// leak into a program the process executes.
TEST_F(Socket_handler_test, EverySocketIsCloseOnExec)
{
    // Lists this process's descriptors whose link in /proc starts with "socket:". An entry whose
    // link cannot be read is passed over.
    const auto open_sockets = [] {
        std::set<int> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const auto target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && target.rfind("socket:", 0) == 0) {
                found.insert(std::stoi(entry.path().filename().string()));
            }
        }
        return found;
    };
    // Sockets that were open before the test are taken off, so only those made by the two handlers
    // are judged.
    const auto before = open_sockets();
    auto server = make_handler(path, true);
    auto client = make_handler(path, false);
    client->send_message("hello");
    const int accepted = accept_one(*server);
    std::set<int> added;
    for (const int fd : open_sockets()) {
        if (before.count(fd) == 0) {
            added.insert(fd);
        }
    }
    // The listener, the client's own socket and the accepted connection.
    EXPECT_EQ(added.size(), 3U);
    EXPECT_EQ(added.count(accepted), 1U);
    for (const int fd : added) {
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    }
}

TEST_F(Socket_handler_test, AcceptAndPollQueries)
{
    auto client_side = make_handler(path + ".c", false);
    // A handler that is not a server has nothing to accept and answers as if no client had come.
    EXPECT_EQ(client_side->accept(0), -1);
    auto server = make_handler(path, true);
    EXPECT_EQ(server->accept(0), -1);
    EXPECT_EQ(server->accept(999), -1);
    EXPECT_EQ(server->get_maximum_connections(), 128U);
    EXPECT_EQ(server->get_max_message_size(), 8192U);

    std::vector<int> none;
    EXPECT_EQ(server->poll_sockets(none, 0), 0);

    int peers[3];
    std::vector<int> descriptors;
    for (int& peer : peers) {
        peer = connect_raw(path);
        descriptors.push_back(accept_one(*server));
    }
    EXPECT_EQ(server->get_connections(), 3U);
    write_all(peers[1], frame("x"));
    // Noted before the poll, which cuts the list down to the descriptors that have something to
    // read.
    const int second = descriptors[1];
    EXPECT_EQ(server->poll_sockets(descriptors, 1000), 1);
    EXPECT_EQ(descriptors, std::vector<int>{second});
    for (const int peer : peers) {
        ::close(peer);
    }
    // The peers are gone, but their connections still count until remove_closed_sockets has closed
    // them.
    EXPECT_EQ(server->get_connections(), 3U);
    EXPECT_TRUE(log.contains_text("New socket " + std::to_string(second) + " is connected."));
}

TEST_F(Socket_handler_test, ServerReplacesAStaleSocketFile)
{
    // Binding to a name that exists fails, so the server has to remove what an earlier run left
    // there before it binds.
    nx::testing::write_file(path, "stale");
    auto server = make_handler(path, true);
    const int peer = connect_raw(path);
    EXPECT_NE(peer, -1);
    ::close(peer);
}

TEST_F(Socket_handler_test, DescriptorZeroIsAClientLikeAnyOther)
{
    auto server = make_handler(path, true);
    const int peer = connect_raw(path);
    const int accepted = accept_one(*server);
    // Standard input is put aside for the time of the test and restored at the end, as later tests
    // share the process.
    const int saved_stdin = ::dup(0);
    // Makes 0 a second name of the accepted connection. A check such as "greater than 0" in the
    // handler would turn this client away, while -1 is still refused below.
    ASSERT_EQ(::dup2(accepted, 0), 0);
    write_all(peer, frame("on zero"));
    std::string message;
    EXPECT_NO_THROW(message = server->receive_from(0, 100000));
    EXPECT_EQ(message, "on zero");
    EXPECT_NO_THROW(server->send_to(0, "back"));
    EXPECT_EQ(read_available(peer), frame("back"));
    EXPECT_THROW(server->send_to(-1, "x"), Socket_error);
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
    ::close(peer);
}

// An outside client written in Python from the frame description.
TEST_F(Socket_handler_test, IndependentClientFramesAreReadPerConnection)
{
    const std::string python = nx::testing::find_program("python3");
    if (python.empty()) {
        NX_SKIP_MISSING("python3 is not installed");
    }
    auto server = make_handler(path, true);
    nx::testing::Child_process peer({python, PHM_TEST_PEERS "/health_frame_client.py", path});
    std::vector<int> clients;
    // Keyed by descriptor and therefore sorted by it. The comparisons at the end rely on peer a
    // having the lower number.
    std::map<int, std::vector<std::string>> received;
    std::size_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Six is the three messages of a and the three of b. The deadline ends the loop if one of them
    // never comes.
    while (total < 6 && std::chrono::steady_clock::now() < deadline) {
        for (int d; (d = server->accept(0)) != -1;) {
            clients.push_back(d);
        }
        server->remove_closed_sockets(clients, 0);
        // A copy, because the poll shortens the list it is given and `clients` must keep those
        // that are silent now.
        auto readable = clients;
        if (server->poll_sockets(readable, 10) <= 0) {
            continue;
        }
        for (const int d : readable) {
            try {
                // Several frames may be waiting on one connection, so it is read until a receive
                // comes back empty. A connection that fails ends only its own loop.
                for (std::string m; !(m = server->receive_from(d, 0)).empty();) {
                    received[d].push_back(m);
                    ++total;
                }
            } catch (const Socket_error&) {}
        }
    }
    ASSERT_TRUE(peer.wait_for_exit());
    EXPECT_EQ(peer.output(), "dropped C\ndone\n");
    // The third client, which reports being dropped, has delivered no message and so has no entry.
    ASSERT_EQ(received.size(), 2U);
    std::vector<std::vector<std::string>> streams;
    for (auto& [descriptor, messages] : received) {
        streams.push_back(messages);
    }
    const std::vector<std::string> a{"{\"peer\":\"a\",\"n\":1}", std::string(8192, 'a'), "a-last"};
    const std::vector<std::string> b{"b1", "b2", "b3"};
    EXPECT_EQ(streams[0], a);
    EXPECT_EQ(streams[1], b);
}

// The Linux calls, but the `fail_at`-th call (from 1) of `call` fails with
// `error`, which both errno and get_errno then report.
class Failing_wrapper final : public ara::phm::ipc::Socket_wrapper_interface {
public:
    // The calls that can be made to fail. The others, such as sendto and shutdown, go straight to
    // the real wrapper.
    enum class Call { socket, fcntl, unlink, bind, listen, poll, accept, recvfrom, close, connect };
    Failing_wrapper(Call call, int fail_at, int error) : m_call(call), m_fail_at(fail_at), m_error(error) {}

    int accept(int d, sockaddr* a, socklen_t* l) override { return fails(Call::accept) ? -1 : m_real.accept(d, a, l); }
    int bind(int d, const sockaddr* a, socklen_t l) override { return fails(Call::bind) ? -1 : m_real.bind(d, a, l); }
    int connect(int d, const sockaddr* a, socklen_t l) override
    {
        return fails(Call::connect) ? -1 : m_real.connect(d, a, l);
    }
    int fcntl(int d, int f, int* on) override { return fails(Call::fcntl) ? -1 : m_real.fcntl(d, f, on); }
    int ioctl(int d, unsigned long r, void* a) override { return m_real.ioctl(d, r, a); }
    int listen(int d, int b) override { return fails(Call::listen) ? -1 : m_real.listen(d, b); }
    ssize_t recvfrom(int d, void* b, std::size_t n, int f, sockaddr* a, socklen_t* l) override
    {
        return fails(Call::recvfrom) ? -1 : m_real.recvfrom(d, b, n, f, a, l);
    }
    int poll(pollfd* d, nfds_t n, int t) override { return fails(Call::poll) ? -1 : m_real.poll(d, n, t); }
    ssize_t sendto(int d, const void* b, std::size_t n, std::uint16_t f, const sockaddr* a, socklen_t l) override
    {
        return m_real.sendto(d, b, n, f, a, l);
    }
    int socket(int d, int t, int p) override { return fails(Call::socket) ? -1 : m_real.socket(d, t, p); }
    int open(const char* p, int f) override { return m_real.open(p, f); }
    int close(int d) override
    {
        // The descriptor is closed before the failure is reported, so the pretended error does not
        // leave it open.
        const int result = m_real.close(d);
        return fails(Call::close) ? -1 : result;
    }
    int unlink(const char* p) override { return fails(Call::unlink) ? -1 : m_real.unlink(p); }
    // Gives the set error only while the latest of the watched calls was the failing one;
    // otherwise it asks the real wrapper.
    int get_errno() override { return m_failed ? m_error : m_real.get_errno(); }
    int shutdown(int d, int h) override { return m_real.shutdown(d, h); }

private:
    bool fails(Call call)
    {
        // The count grows only for the chosen call, as the comparison stands before the increment.
        // With `fail_at` 2 the first such call succeeds, the second fails and the third succeeds
        // again, so exactly one call fails.
        m_failed = call == m_call && ++m_count == m_fail_at;
        if (m_failed) {
            errno = m_error;
        }
        return m_failed;
    }

    Socket_wrapper m_real;
    Call m_call;
    int m_fail_at;
    int m_error;
    int m_count = 0;
    bool m_failed = false;
};

TEST_F(Socket_handler_test, FailedSystemCallsNameTheirStepAndTheError)
{
    using Call = Failing_wrapper::Call;
    const auto failing = [](Call call, int fail_at, int error) {
        return std::make_unique<Failing_wrapper>(call, fail_at, error);
    };
    // The step ends with an opening quote; the path and the closing quote follow, then the
    // system's text for the error.
    const auto text = [&](const std::string& step, int error) {
        return step + path + "'. " + ara::phm::errno_to_string(error);
    };
    // The set-up of a server.
    struct Setup_case {
        Call call;
        int error;
        std::string expected;
    };
    const std::vector<Setup_case> setups{
        {Call::socket, EMFILE, text("Unable to create socket '", EMFILE)},
        {Call::fcntl, EBADF, text("Unable to set socket to nonblocking '", EBADF)},
        {Call::unlink, EACCES, text("Unable to unlink '", EACCES)},
        {Call::bind, EADDRINUSE, text("Unable to bind socket '", EADDRINUSE)},
        {Call::listen, EINVAL, text("Unable to listen socket '", EINVAL)},
    };
    for (const auto& c : setups) {
        SCOPED_TRACE(c.expected);
        try {
            // A server does its whole set-up while it is built, so the error comes from the
            // constructor and no handler remains.
            Socket_handler(failing(c.call, 1, c.error), path, true);
            ADD_FAILURE() << "set up";
        } catch (const Socket_error& error) {
            EXPECT_EQ(error.what(), c.expected);
        }
    }
    // No old file to remove is no failure.
    std::filesystem::remove(path);
    EXPECT_NO_THROW(Socket_handler(failing(Call::unlink, 1, ENOENT), path, true));

    // A client whose set-up failed tries it all again at its next send.
    auto server = make_handler(path, true);
    // The constructor does not throw for a client; the failure is reported by the send.
    Socket_handler client(failing(Call::socket, 1, EMFILE), path, false);
    try {
        client.send_message("x");
        ADD_FAILURE() << "sent without a socket";
    } catch (const Socket_error& error) {
        EXPECT_EQ(error.what(), text("Unable to create socket '", EMFILE));
    }
    EXPECT_NO_THROW(client.send_message("x"));
    // A backlog that was full at the first try has room at the next.
    Socket_handler patient(failing(Call::connect, 1, EAGAIN), path, false);
    // The first connect fails and a further one succeeds within this single call, so the caller
    // notices nothing.
    EXPECT_NO_THROW(patient.send_message("x"));
    EXPECT_TRUE(patient.is_connected());

    // Waiting, accepting and reading.
    struct Run_case {
        const char* what;
        Call call;
        // Counts the earlier uses too. The first fcntl is for the listener and the second for the
        // accepted client; likewise the first poll waits for the connection and the second for
        // data.
        int fail_at;
        int error;
        std::function<void(Socket_handler&)> run;
        std::string expected; // empty: no failure
    };
    int peer = -1;
    const std::vector<Run_case> runs{
        {"wait for a connection", Call::poll, 1, ENOMEM, [](Socket_handler& h) { h.accept(1000); },
         "Waiting for incoming connection failed. " + ara::phm::errno_to_string(ENOMEM)},
        // A signal is no failure: the wait goes on for the time left.
        {"a signal during the wait for a connection", Call::poll, 1, EINTR,
         [](Socket_handler& h) { EXPECT_GE(h.accept(1000000), 0); }, ""},
        {"accept", Call::accept, 1, EMFILE, [](Socket_handler& h) { h.accept(0); },
         "Unable to accept new connection. " + ara::phm::errno_to_string(EMFILE)},
        {"nothing to accept", Call::accept, 1, EAGAIN, [](Socket_handler& h) { EXPECT_EQ(h.accept(0), -1); }, ""},
        {"accepted non-blocking", Call::fcntl, 2, EBADF, [](Socket_handler& h) { h.accept(0); },
         "Unable to set accepted socket nonblocking. " + ara::phm::errno_to_string(EBADF)},
        {"wait for data", Call::poll, 2, ENOMEM,
         [&](Socket_handler& h) {
             const int accepted = h.accept(1000000);
             ASSERT_GE(accepted, 0);
             h.receive_from(accepted, 1000000);
         },
         "Unable to get data from socket. " + ara::phm::errno_to_string(ENOMEM)},
        {"read", Call::recvfrom, 1, EIO,
         [&](Socket_handler& h) {
             const int accepted = h.accept(1000000);
             ASSERT_GE(accepted, 0);
             // The peer has sent nothing, yet with a wait of 0 the read is still tried and meets
             // the set error.
             h.receive_from(accepted, 0);
         },
         "Unable to receive data from socket. " + ara::phm::errno_to_string(EIO)},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(c.what);
        // Each row gets a new handler and so a new count. It replaces the socket file at the path,
        // which makes the raw peer below connect to this handler and not to the server above.
        Socket_handler handler(failing(c.call, c.fail_at, c.error), path, true);
        peer = connect_raw(path);
        ASSERT_GE(peer, 0);
        std::string failure;
        try {
            c.run(handler);
        } catch (const Socket_error& error) {
            failure = error.what();
        }
        // An empty text stands for no exception, so this one check also covers the rows that must
        // not fail.
        EXPECT_EQ(failure, c.expected);
        ::close(peer);
    }

    // A server's socket that cannot be closed is logged.
    {
        // The unnamed handler is destroyed at the end of this statement. Its close fails there,
        // where nobody could catch an exception, so the log is the place to look.
        Socket_handler(failing(Call::close, 1, EIO), path, true);
    }
    EXPECT_TRUE(log.contains_text("Unable to close socket '" + path + "'. " + ara::phm::errno_to_string(EIO)));
}

} // namespace
