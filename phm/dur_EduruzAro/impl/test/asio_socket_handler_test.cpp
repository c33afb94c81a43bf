#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/phm/ipc/asio_socket_handler.h"
#include "ara/phm/phm_callback_client.h"
#include "nx/testing/full_backlog.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/net.h"
#include "nx/testing/signal_rain.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace {

using namespace std::chrono_literals;
using ara::phm::PhmCallbackClient;
using ara::phm::RunMode;
using ara::phm::ipc::Asio_socket_handler;
using ara::phm::ipc::Connection_status;
using ara::phm::ipc::Stream_socket;

// A callback server written with plain system calls.
class Raw_server {
public:
    explicit Raw_server(const std::string& path)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_listener, 8);
    }
    ~Raw_server()
    {
        drop();
        ::close(m_listener);
    }
    void accept_client() { m_client = ::accept(m_listener, nullptr, nullptr); }
    void write(const std::string& bytes) const { ::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    std::string read_some() const
    {
        char buffer[256];
        const ssize_t n = ::recv(m_client, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    void drop()
    {
        if (m_client != -1) {
            ::close(m_client);
            m_client = -1;
        }
    }

private:
    int m_listener = -1;
    int m_client = -1;
};

class Recorder {
public:
    ara::phm::ipc::Receive_callback callback()
    {
        return [this](const std::error_code& error, std::vector<std::string> messages, const Stream_socket*) {
            std::lock_guard lock(m_mutex);
            if (error) {
                ++m_errors;
            }
            for (auto& message : messages) {
                m_messages.push_back(std::move(message));
            }
        };
    }
    std::vector<std::string> messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    int errors() const
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
    int m_errors = 0;
};

class Asio_socket_handler_test : public ::testing::Test {
protected:
    std::shared_ptr<Asio_socket_handler> client() const
    {
        return std::make_shared<Asio_socket_handler>(path, nullptr, false);
    }
    nx::testing::Log_capture log;
    nx::testing::Temp_dir folder{"phm_asio_"};
    std::string path = nx::testing::socket_path(folder, "safety.socket");
};

TEST_F(Asio_socket_handler_test, NamesAreCutAtTheTerminatorAndKeptWholeAcrossReads)
{
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{"a\x0C"
          "b\x0C"},
         {"a", "b"}},
        {{"a\x0C\x0C"
          "b\x0C"},
         {"a", "", "b"}},
        {{"x\x0C"}, {"x"}},
        {{"resta", "rt_app\x0C"}, {"restart_app"}},
        {{"a\x0C"
          "b",
          "c\x0C"},
         {"a", "bc"}},
        {{"one\x0C"
          "tw",
          "o\x0C"
          "thr",
          "ee\x0C"},
         {"one", "two", "three"}},
    };
    for (const auto& c : cases) {
        Raw_server server(path);
        auto handler = client();
        Recorder recorder;
        handler->connect(true, recorder.callback());
        server.accept_client();
        EXPECT_EQ(handler->connection_status(), Connection_status::connected);
        for (const auto& piece : c.pieces) {
            server.write(piece);
            // Each piece is read on its own before the next is written.
            handler->run_once();
        }
        EXPECT_EQ(recorder.messages(), c.names) << c.pieces.front();
        ::unlink(path.c_str());
    }
}

// A peer that never ends a name does not grow the carry-over without limit:
// a name beyond the longest is dropped up to its terminator, and the names
// after it arrive.
TEST_F(Asio_socket_handler_test, ANameBeyondTheLongestIsDroppedAndTheNextOnesArrive)
{
    Raw_server server(path);
    auto handler = client();
    Recorder recorder;
    handler->connect(true, recorder.callback());
    server.accept_client();
    const std::string chunk(60000, 'z');
    for (std::size_t sent = 0; sent <= 2 * Asio_socket_handler::max_name_size; sent += chunk.size()) {
        server.write(chunk);
        handler->run_once();
    }
    server.write(std::string("tail\x0C") + "next\x0C");
    EXPECT_TRUE(nx::testing::eventually([&] {
        handler->run_nonblocking();
        return !recorder.messages().empty();
    }));
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"next"});
    EXPECT_TRUE(log.contains_text("Dropping a callback name longer than"));
    // Right at the limit a name is still whole.
    const std::string longest(Asio_socket_handler::max_name_size, 'l');
    for (std::size_t sent = 0; sent < longest.size(); sent += chunk.size()) {
        server.write(longest.substr(sent, chunk.size()));
        handler->run_once();
    }
    server.write("\x0C");
    EXPECT_TRUE(nx::testing::eventually([&] {
        handler->run_nonblocking();
        return recorder.messages().size() >= 2;
    }));
    const auto names = recorder.messages();
    ASSERT_EQ(names.size(), 2U);
    EXPECT_EQ(names[1], longest);
}

TEST_F(Asio_socket_handler_test, SendWritesTheNameAndTerminatorToOneOrAllSockets)
{
    auto server = std::make_shared<Asio_socket_handler>(path, nullptr, true);
    std::error_code error;
    EXPECT_TRUE(server->send("nobody listens", error));
    server->accept_asynchronous(true);
    auto first = client();
    auto second = client();
    first->connect(false, {});
    second->connect(false, {});
    ASSERT_TRUE(nx::testing::eventually([&] {
        server->run_nonblocking();
        return server->sockets_connected() == 2;
    }));
    EXPECT_EQ(server->connection_status(), Connection_status::accepting);
    EXPECT_TRUE(server->send("abc", error));
    for (auto* handler : {first.get(), second.get()}) {
        std::string bytes;
        ASSERT_TRUE(nx::testing::eventually([&] {
            for (auto& [socket, message] : handler->receive(false, error)) {
                bytes += message + "|";
            }
            return !bytes.empty();
        }));
        EXPECT_EQ(bytes, "abc|");
    }
    EXPECT_TRUE(server->send({server->get_socket_ptr(1), "one"}, error));
    std::string bytes;
    ASSERT_TRUE(nx::testing::eventually([&] {
        for (auto& [socket, message] : second->receive(false, error)) {
            bytes += message;
        }
        return !bytes.empty();
    }));
    EXPECT_EQ(bytes, "one");

    // A list goes out in its order; an empty one is a success.
    using Batch = std::vector<std::pair<Stream_socket*, std::string>>;
    EXPECT_TRUE(server->send(Batch{}, error));
    EXPECT_TRUE(server->send(Batch{{server->get_socket_ptr(1), "two"}, {nullptr, "all"}}, error));
    for (const auto& [handler, expected] : {std::pair{first.get(), "all|"}, std::pair{second.get(), "two|all|"}}) {
        std::string names;
        ASSERT_TRUE(nx::testing::eventually([&] {
            for (auto& [socket, message] : handler->receive(false, error)) {
                names += message + "|";
            }
            return names.size() >= std::string(expected).size();
        }));
        EXPECT_EQ(names, expected);
    }
}

// A raw peer of the callback socket: connected, reading only when told.
int connect_raw(const std::string& path)
{
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(peer);
        return -1;
    }
    return peer;
}

// What has come for the peer so far, without waiting.
std::string drain(int peer)
{
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

bool shut_down_by_server(int peer)
{
    pollfd entry{peer, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// A peer leaves while another thread broadcasts: the run thread closes its
// connection beside the broadcast, which writes outside the list's lock,
// never under it (a send on a descriptor closed, or already reused,
// meanwhile). The peer reads what comes, so that it is not dropped first.
TEST_F(Asio_socket_handler_test, APeerLeavingDuringABroadcastIsClosedBesideIt)
{
    auto server = std::make_shared<Asio_socket_handler>(path, nullptr, true);
    Recorder recorder;
    server->accept_asynchronous(true);
    server->run_asynchronous();
    std::atomic<bool> stop{false};
    std::atomic<int> broadcasts{0};
    std::thread broadcaster([&] {
        std::error_code error;
        while (!stop.load()) {
            server->send("x", error);
            ++broadcasts;
        }
    });
    const int rounds = nx::testing::rounds(100, 1000);
    for (int round = 0; round < rounds; ++round) {
        const int peer = connect_raw(path);
        ASSERT_GE(peer, 0);
        const bool accepted = nx::testing::eventually([&] { return !drain(peer).empty(); }, 10s);
        if (accepted) {
            server->receive_asynchronous(true, recorder.callback());
        }
        const int before = broadcasts.load();
        nx::testing::eventually([&] {
            drain(peer);
            return broadcasts.load() > before + 2;
        }, 1s);
        ::close(peer);
        const bool removed = nx::testing::eventually([&] { return server->sockets_connected() == 0; }, 10s);
        if (!accepted || !removed) {
            ADD_FAILURE() << "round " << round << (accepted ? ": not removed" : ": not accepted");
            break;
        }
    }
    stop.store(true);
    broadcaster.join();
    server->stop();
}

// A broadcast waits for a peer that does not read (its time limit made
// long here, so that the wait lasts for as long as the test needs): a new
// client is accepted and one that leaves is removed meanwhile, since the
// broadcast holds no lock while it waits. The peer's end ends the wait,
// and the peers after it still get the name.
TEST_F(Asio_socket_handler_test, ABroadcastWaitingForAPeerThatDoesNotReadHoldsUpNeitherAcceptNorRemoval)
{
    auto server = std::make_shared<Asio_socket_handler>(path, nullptr, true);
    server->set_send_time_limit(120s);
    server->accept_asynchronous(true);
    server->run_asynchronous();
    Recorder recorder;
    // In the list's order: one that never reads, one that leaves during the
    // wait, one that reads all.
    const int stuck = connect_raw(path);
    ASSERT_TRUE(nx::testing::eventually([&] { return server->sockets_connected() == 1; }));
    const int leaving = connect_raw(path);
    ASSERT_TRUE(nx::testing::eventually([&] { return server->sockets_connected() == 2; }));
    const int reading = connect_raw(path);
    ASSERT_TRUE(nx::testing::eventually([&] { return server->sockets_connected() == 3; }));
    server->receive_asynchronous(true, recorder.callback());
    std::string read_bytes;
    std::atomic<bool> stop_reading{false};
    std::thread reader([&] {
        while (!stop_reading.load()) {
            read_bytes += drain(reading);
            std::this_thread::sleep_for(1ms);
        }
        read_bytes += drain(reading);
    });
    // More than any socket buffer takes: the broadcast waits on the first.
    const std::string name(1024 * 1024, 'n');
    std::error_code error;
    auto broadcast = std::async(std::launch::async, [&] { return server->send(name, error); });
    ASSERT_TRUE(nx::testing::eventually([&] {
        int queued = 0;
        return ::ioctl(stuck, FIONREAD, &queued) == 0 && queued > 0;
    })) << "the broadcast did not begin";

    const int newcomer = connect_raw(path);
    ::close(leaving);
    EXPECT_TRUE(nx::testing::eventually([&] { return server->sockets_connected() == 3; }))
        << "not accepted and removed while the broadcast waits";
    EXPECT_FALSE(shut_down_by_server(stuck)) << "the broadcast gave up before accept and removal went on";
    EXPECT_EQ(broadcast.wait_for(0s), std::future_status::timeout);

    ::close(stuck);
    ASSERT_EQ(broadcast.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(broadcast.get()) << "a peer did not take it";
    stop_reading.store(true);
    reader.join();
    EXPECT_EQ(read_bytes, name + "\x0C") << "the peer after the one that failed";
    EXPECT_EQ(server->sockets_connected(), 2U) << "the reading one and the newcomer stay";
    ::close(newcomer);
    ::close(reading);
    server->stop();
}

// A peer whose socket is full takes nothing: it is dropped (shut down and
// off the list) instead of kept for every later broadcast to wait on, and
// the peer after it gets the name all the same.
TEST_F(Asio_socket_handler_test, APeerThatTakesNothingIsDroppedAndThePeersAfterItGetTheName)
{
    auto server = std::make_shared<Asio_socket_handler>(path, nullptr, true);
    server->set_send_time_limit(20ms);
    server->accept_asynchronous(true);
    server->run_asynchronous();
    const int full = connect_raw(path);
    ASSERT_TRUE(nx::testing::eventually([&] { return server->sockets_connected() == 1; }));
    const int reading = connect_raw(path);
    ASSERT_TRUE(nx::testing::eventually([&] { return server->sockets_connected() == 2; }));
    std::error_code error;
    std::string sent;
    std::string received;
    bool failed = false;
    for (int i = 0; i < 100000 && !failed; ++i) {
        const std::string name = "n" + std::to_string(i);
        failed = !server->send(name, error);
        sent += name + "\x0C";
        received += drain(reading);
    }
    ASSERT_TRUE(failed) << "the peer that does not read took everything";
    EXPECT_TRUE(error) << "the failure's error";
    EXPECT_TRUE(nx::testing::eventually([&] { return shut_down_by_server(full); })) << "the full peer is kept";
    EXPECT_EQ(server->sockets_connected(), 1U);
    EXPECT_TRUE(nx::testing::eventually([&] {
        received += drain(reading);
        return received.size() >= sent.size();
    }));
    EXPECT_EQ(received, sent) << "the peer after the full one missed a name";
    EXPECT_TRUE(server->send("next", error)) << "the next broadcast goes to the peers left";
    ::close(full);
    ::close(reading);
    server->stop();
}

// The names a peer got, cut at their terminators.
std::vector<std::string> names_in(const std::string& bytes)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\x0C', start)) != std::string::npos; start = end + 1) {
        names.push_back(bytes.substr(start, end - start));
    }
    return names;
}

bool bytes_queued(int peer)
{
    int queued = 0;
    return ::ioctl(peer, FIONREAD, &queued) == 0 && queued > 0;
}

// Two broadcasts at once, each with a name larger than the peer's socket
// takes: the first waits for room, the second comes while it waits, then the
// peer reads. Each name arrives whole, never woven into the other.
TEST_F(Asio_socket_handler_test, TwoBroadcastsAtOnceNeverInterleaveTheirNamesOnAPeer)
{
    auto server = std::make_shared<Asio_socket_handler>(path, nullptr, true);
    server->set_send_time_limit(120s);
    server->accept_asynchronous(true);
    server->run_asynchronous();
    const int peer = connect_raw(path);
    ASSERT_TRUE(nx::testing::eventually([&] { return server->sockets_connected() == 1; }));
    const std::string first(1024 * 1024, 'a');
    const std::string second(1024 * 1024, 'b');
    std::error_code first_error;
    std::error_code second_error;
    std::atomic<pid_t> second_thread{0};
    auto first_send = std::async(std::launch::async, [&] { return server->send(first, first_error); });
    ASSERT_TRUE(nx::testing::eventually([&] { return bytes_queued(peer); })) << "the first broadcast did not begin";
    auto second_send = std::async(std::launch::async, [&] {
        second_thread = ::gettid();
        return server->send(second, second_error);
    });
    // Either in its wait for the first one's end, or (unmended) waiting for
    // room beside it.
    EXPECT_TRUE(nx::testing::eventually(
        [&] { return second_thread.load() != 0 && nx::testing::thread_sleeps(second_thread.load()); }));
    std::string bytes;
    const std::size_t expected = first.size() + second.size() + 2;
    EXPECT_TRUE(nx::testing::eventually([&] {
        bytes += drain(peer);
        return bytes.size() >= expected;
    }));
    ASSERT_EQ(first_send.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(second_send.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(first_send.get()) << first_error.message();
    EXPECT_TRUE(second_send.get()) << second_error.message();
    const auto names = names_in(bytes);
    ASSERT_EQ(names.size(), 2U);
    EXPECT_TRUE((names[0] == first && names[1] == second) || (names[0] == second && names[1] == first))
        << "a name arrived with the other's bytes inside";
    ::close(peer);
    server->stop();
}

// Signals fall on a broadcast that waits for a peer's room: each ends the
// wait early, which neither fails the peer nor starts its time again. The
// peer reads once many signals have come and gets the name whole.
TEST_F(Asio_socket_handler_test, SignalsOnABroadcastWaitingForRoomNeitherFailNorExtendIt)
{
    auto server = std::make_shared<Asio_socket_handler>(path, nullptr, true);
    server->set_send_time_limit(30s);
    server->accept_asynchronous(true);
    server->run_asynchronous();
    const int peer = connect_raw(path);
    ASSERT_TRUE(nx::testing::eventually([&] { return server->sockets_connected() == 1; }));
    const std::string name(1024 * 1024, 's');
    std::error_code error;
    std::promise<bool> sent;
    std::thread broadcaster([&] { sent.set_value(server->send(name, error)); });
    auto outcome = sent.get_future();
    std::string bytes;
    {
        nx::testing::Signal_rain rain(broadcaster.native_handle(), 5ms);
        EXPECT_TRUE(nx::testing::eventually([&] { return bytes_queued(peer) && rain.sent() >= 20; }));
        EXPECT_EQ(outcome.wait_for(0s), std::future_status::timeout) << "the broadcast ended under the signals";
        EXPECT_TRUE(nx::testing::eventually([&] {
            bytes += drain(peer);
            return bytes.size() > name.size() || outcome.wait_for(0s) == std::future_status::ready;
        }));
    }
    broadcaster.join();
    EXPECT_TRUE(outcome.get()) << error.message();
    bytes += drain(peer);
    EXPECT_TRUE(bytes == name + "\x0C") << bytes.size() << " bytes came";
    ::close(peer);
    server->stop();
}

// A blocking receive waits for a peer that sends nothing. Meanwhile a
// newcomer is accepted and counted and a broadcast reaches both peers, since
// the read holds no lock; the close then ends the read.
TEST_F(Asio_socket_handler_test, ABlockingReceiveOfASilentPeerHoldsUpNeitherAcceptCountNorBroadcast)
{
    auto server = std::make_shared<Asio_socket_handler>(path, nullptr, true);
    server->accept_asynchronous(true);
    server->run_asynchronous();
    const int silent = connect_raw(path);
    ASSERT_TRUE(nx::testing::eventually([&] { return server->sockets_connected() == 1; }));
    std::atomic<pid_t> receiver{0};
    std::error_code receive_error;
    auto receiving = std::async(std::launch::async, [&] {
        receiver = ::gettid();
        return server->receive(true, receive_error);
    });
    ASSERT_TRUE(
        nx::testing::eventually([&] { return receiver.load() != 0 && nx::testing::thread_sleeps(receiver.load()); }));

    const int newcomer = connect_raw(path);
    auto meeting = std::async(std::launch::async, [&] {
        if (!nx::testing::eventually([&] { return server->sockets_connected() == 2; }, 10s)) {
            return std::string("the newcomer was not accepted and counted");
        }
        std::error_code error;
        if (!server->send("hello", error)) {
            return "the broadcast failed: " + error.message();
        }
        return std::string();
    });
    const bool met = meeting.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(met) << "accept, count or broadcast waited for the blocking read";
    EXPECT_EQ(receiving.wait_for(0s), std::future_status::timeout) << "the blocking receive ended on its own";
    if (!met) {
        // Unmended, only the silent peer's bytes let the others go on.
        const std::string release = "release\x0C";
        ::send(silent, release.data(), release.size(), MSG_NOSIGNAL);
    }
    EXPECT_EQ(meeting.get(), "");
    for (const int peer : {silent, newcomer}) {
        std::string bytes;
        EXPECT_TRUE(nx::testing::eventually([&] {
            bytes += drain(peer);
            return bytes.size() >= 6;
        }));
        EXPECT_EQ(bytes, "hello\x0C");
    }
    auto closing = std::async(std::launch::async, [&] { server->close(); });
    EXPECT_EQ(closing.wait_for(10s), std::future_status::ready) << "the close waited for the blocking read";
    ASSERT_EQ(receiving.wait_for(10s), std::future_status::ready) << "the close did not end the blocking read";
    EXPECT_EQ(receiving.get().size(), met ? 0U : 1U);
    closing.get();
    ::close(silent);
    ::close(newcomer);
    server->stop();
}

TEST_F(Asio_socket_handler_test, AStoppedHandlerIsResetAndAcceptsAgain)
{
    auto server = std::make_shared<Asio_socket_handler>(path, nullptr, true);
    server->accept_asynchronous(true);
    server->stop();
    server->reset();
    EXPECT_TRUE(log.contains_text("Resetting socket handler"));
    auto peer = client();
    peer->connect(false, {});
    ASSERT_TRUE(nx::testing::eventually([&] {
        server->run_nonblocking();
        return server->sockets_connected() == 1;
    }));
}

TEST_F(Asio_socket_handler_test, RawBytesOfASend)
{
    auto server = std::make_shared<Asio_socket_handler>(path, nullptr, true);
    server->accept_asynchronous(true);
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_TRUE(nx::testing::eventually([&] {
        server->run_nonblocking();
        return server->sockets_connected() == 1;
    }));
    std::error_code error;
    EXPECT_TRUE(server->send("abc", error));
    char bytes[8];
    EXPECT_EQ(::recv(peer, bytes, sizeof(bytes), 0), 4);
    EXPECT_EQ(std::string(bytes, 4), "abc\x0C");
    ::close(peer);
}

TEST_F(Asio_socket_handler_test, MisuseIsRefusedWithItsText)
{
    auto handler = client();
    std::error_code error;
    EXPECT_THROW(handler->accept_asynchronous(true), std::runtime_error);
    try {
        handler->get_socket_ptr(0);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No sockets are connected");
    }
    try {
        handler->connect(false, {});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Asio_socket_handler unable to connect the socket: ", 0), 0U);
    }
    EXPECT_EQ(handler->connection_status(), Connection_status::not_connected);

    auto server = std::make_shared<Asio_socket_handler>(path, nullptr, true);
    try {
        server->connect(false, {});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Attempting to initiate a connection from server-side");
    }
    handler->connect(false, {});
    try {
        handler->get_socket_ptr(1);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Socket number is out of range");
    }
    EXPECT_THROW(Asio_socket_handler("/tmp/" + std::string(103, 'p'), nullptr, false), std::system_error);
}

// healthd stalled, or its callback socket flooded: a listener whose backlog
// is full and that never accepts. The connect runs on a thread of its own,
// since one without a time limit would wait for as long as that lasts.
TEST_F(Asio_socket_handler_test, AConnectWaitsForAFullBacklogAtMostItsTimeLimit)
{
    nx::testing::Full_backlog backlog(path);
    auto handler = client();
    std::promise<std::string> outcome;
    const auto start = std::chrono::steady_clock::now();
    std::thread connecting([&] {
        try {
            handler->connect(false, {});
            outcome.set_value("connected");
        } catch (const std::runtime_error& e) {
            outcome.set_value(e.what());
        }
    });
    auto result = outcome.get_future();
    const bool ended = result.wait_for(20s) == std::future_status::ready;
    if (!ended) {
        backlog.free_one();
    }
    connecting.join();
    ASSERT_TRUE(ended) << "the connect waited for as long as the backlog was full";
    EXPECT_EQ(result.get(), "Asio_socket_handler unable to connect the socket: connect: " +
                                std::error_code(EAGAIN, std::system_category()).message());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(handler->connection_status(), Connection_status::not_connected);
    // A place frees: the next connect takes it and the socket works.
    backlog.free_one();
    handler->connect(false, {});
    EXPECT_EQ(handler->connection_status(), Connection_status::connected);
    std::error_code error;
    EXPECT_TRUE(handler->send("x", error)) << error.message();
    handler->close();
}

TEST_F(Asio_socket_handler_test, StopAndLastReleaseFromInsideACallbackDoNotJoinTheirOwnThread)
{
    Raw_server server(path);
    auto handler = client();
    std::atomic<int> calls{0};
    std::weak_ptr<Asio_socket_handler> weak = handler;
    std::shared_ptr<Asio_socket_handler> holder = handler;
    handler->connect(true, [&](const std::error_code&, std::vector<std::string>, const Stream_socket*) {
        if (++calls == 1) {
            holder->stop();
        } else {
            holder.reset();
        }
    });
    handler.reset();
    server.accept_client();
    holder->run_asynchronous();
    server.write("stop\x0C");
    ASSERT_TRUE(nx::testing::eventually([&] { return calls == 1; }, 5s));
    // Running again after the stop; this time the callback drops the last
    // reference on the run thread.
    std::this_thread::sleep_for(50ms);
    std::atomic<bool> released{false};
    holder->receive_asynchronous(true, [&](const std::error_code&, std::vector<std::string>, const Stream_socket*) {
        ++calls;
        holder.reset();
        released = true;
    });
    holder->run_asynchronous();
    server.write("release\x0C");
    ASSERT_TRUE(nx::testing::eventually([&] { return released.load(); }, 5s));
    EXPECT_TRUE(nx::testing::eventually([&] { return weak.expired(); }, 5s));
    // The handler ends on its detached run thread; its last words come from
    // close(). Nothing of it may still log when this test's capture goes.
    EXPECT_TRUE(log.wait_for("Closing all sockets"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls, 2);
}

TEST_F(Asio_socket_handler_test, RunAsynchronousTwiceAndAfterTheThreadEndedOnItsOwn)
{
    Raw_server server(path);
    auto handler = client();
    Recorder recorder;
    handler->connect(true, recorder.callback());
    server.accept_client();
    handler->run_asynchronous();
    handler->run_asynchronous();
    server.write("a\x0C");
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.messages().size() == 1; }, 5s));
    server.drop();
    ASSERT_TRUE(
        nx::testing::eventually([&] { return handler->connection_status() == Connection_status::not_connected; }, 5s));
    // The run thread ran out of work and ended; a new one replaces it.
    std::this_thread::sleep_for(50ms);
    handler->connect(true, recorder.callback());
    server.accept_client();
    handler->run_asynchronous();
    server.write("b\x0C");
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.messages().size() == 2; }, 5s));
    handler->stop();
}

// ---- the callback client

TEST_F(Asio_socket_handler_test, CallbackClientCallsRegisteredFunctionsInOrder)
{
    Raw_server server(path);
    PhmCallbackClient callbacks(path);
    EXPECT_EQ(callbacks.GetPath(), path);
    EXPECT_FALSE(callbacks.IsConnected());
    std::vector<std::string> called;
    EXPECT_TRUE(callbacks.RegisterCallback("a", [&] { called.push_back("a"); }));
    EXPECT_FALSE(callbacks.RegisterCallback("a", [&] { called.push_back("second a"); }));
    EXPECT_TRUE(callbacks.RegisterCallback("restart_app", [&] { called.push_back("restart_app"); }));
    EXPECT_TRUE(callbacks.IsConnected());
    server.accept_client();

    EXPECT_FALSE(callbacks.Run(RunMode::kNonBlock));
    server.write("a\x0C"
                 "unknown\x0C"
                 "resta");
    EXPECT_TRUE(callbacks.Run(RunMode::kOnce));
    server.write("rt_app\x0C"
                 "a\x0C");
    EXPECT_TRUE(callbacks.Run(RunMode::kOnce));
    EXPECT_EQ(called, (std::vector<std::string>{"a", "restart_app", "a"}));
    EXPECT_TRUE(log.contains_text("Callback requested: restart_app"));

    // The daemon goes away; the next Run connects again.
    server.drop();
    EXPECT_TRUE(callbacks.Run(RunMode::kDefault));
    EXPECT_FALSE(callbacks.IsConnected());
    EXPECT_TRUE(log.contains_text("Receiving error: "));
    EXPECT_FALSE(callbacks.Run(RunMode::kNonBlock));
    EXPECT_TRUE(callbacks.IsConnected());
    server.accept_client();
    server.write("a\x0C");
    EXPECT_TRUE(callbacks.Run(RunMode::kOnce));
    EXPECT_EQ(called.size(), 4U);
}

TEST_F(Asio_socket_handler_test, CallbackClientInAsynchronousMode)
{
    Raw_server server(path);
    PhmCallbackClient callbacks(path);
    std::atomic<int> called{0};
    callbacks.RegisterCallback("x", [&] { ++called; });
    server.accept_client();
    EXPECT_TRUE(callbacks.Run(RunMode::kAsynchronous));
    EXPECT_FALSE(callbacks.WaitForCallback(100));
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        server.write("x\x0C");
    });
    EXPECT_TRUE(callbacks.WaitForCallback(5000));
    writer.join();
    EXPECT_TRUE(nx::testing::eventually([&] { return called == 1; }, 5s));
    callbacks.Stop();
    EXPECT_TRUE(log.contains_text("Client has stopped."));
}

TEST_F(Asio_socket_handler_test, CallbackClientStoppedOrDestroyedByItsOwnCallback)
{
    Raw_server server(path);
    {
        PhmCallbackClient callbacks(path);
        callbacks.RegisterCallback("stop", [&] { callbacks.Stop(); });
        server.accept_client();
        callbacks.Run(RunMode::kAsynchronous);
        server.write("stop\x0C");
        EXPECT_TRUE(nx::testing::eventually([&] { return log.contains_text("Client has stopped."); }, 5s));
    }
    server.drop();

    auto callbacks = std::make_unique<PhmCallbackClient>(path);
    std::atomic<bool> done{false};
    callbacks->RegisterCallback("quit", [&] {
        callbacks.reset();
        done = true;
    });
    server.accept_client();
    callbacks->Run(RunMode::kAsynchronous);
    server.write("quit\x0C");
    EXPECT_TRUE(nx::testing::eventually([&] { return done.load(); }, 5s));
    // The first client closed on this thread, the second on its run thread.
    EXPECT_TRUE(log.wait_for("Closing all sockets", 2));
    std::this_thread::sleep_for(50ms);
}

// An application whose callback waits for something that the thread which
// stops the client holds (a lock of its own, here a gate): Stop waits for
// the callback at most its time limit instead of for ever, and the callback
// still completes once its caller lets go.
TEST_F(Asio_socket_handler_test, CallbackClientStopWaitsForACallbackHeldByItsCallerAtMostItsTimeLimit)
{
    Raw_server server(path);
    auto handler = client();
    handler->set_stop_time_limit(200ms);
    PhmCallbackClient callbacks(handler);
    std::atomic<bool> finished{false};
    nx::testing::Gate caller_lock;
    callbacks.RegisterCallback("x", [&] {
        caller_lock.pass();
        finished = true;
    });
    server.accept_client();
    ASSERT_TRUE(callbacks.Run(RunMode::kAsynchronous));
    server.write("x\x0C");
    ASSERT_TRUE(caller_lock.wait_held(1, 5s));
    std::promise<void> returned;
    auto stop = returned.get_future();
    std::thread stopper([&] {
        callbacks.Stop();
        returned.set_value();
    });
    const bool in_time = stop.wait_for(5s) == std::future_status::ready;
    caller_lock.open();
    stopper.join();
    EXPECT_TRUE(in_time) << "Stop waited for a callback that waits for its caller";
    EXPECT_TRUE(nx::testing::eventually([&] { return finished.load(); }, 5s));
    EXPECT_TRUE(log.contains_text("A callback still runs after 200 ms"));
    // The run thread has let go of the handler: nothing of it runs on.
    EXPECT_TRUE(nx::testing::eventually([&] { return handler.use_count() == 2; }, 5s));
}

TEST_F(Asio_socket_handler_test, HandlerThatOutlivesItsCallbackClientCallsNothingAfterwards)
{
    Raw_server server(path);
    auto handler = client();
    int called = 0;
    {
        PhmCallbackClient callbacks(handler);
        callbacks.RegisterCallback("x", [&] { ++called; });
        server.accept_client();
        server.write("x\x0C");
        EXPECT_TRUE(callbacks.Run(RunMode::kOnce));
    }
    server.write("x\x0C");
    EXPECT_EQ(handler->run_once(), 1U);
    EXPECT_EQ(called, 1);
}

// A client handler whose first connect waits until another thread has
// asked for the connection status, at most 300 ms.
class Held_connect final : public ara::phm::ipc::Asio_socket_handler_interface {
public:
    explicit Held_connect(std::shared_ptr<Asio_socket_handler> real) : m_real(std::move(real)) {}
    void wait_for_connect()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_connecting; });
    }
    void connect(const bool& receiving, ara::phm::ipc::Receive_callback callback) override
    {
        std::unique_lock lock(m_mutex);
        if (!m_held) {
            m_held = true;
            m_connecting = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, 300ms, [&] { return m_asked; });
        }
        lock.unlock();
        m_real->connect(receiving, std::move(callback));
    }
    Connection_status connection_status() const override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_connecting) {
                m_asked = true;
                m_changed.notify_all();
            }
        }
        return m_real->connection_status();
    }
    std::vector<std::pair<Stream_socket*, std::string>> receive(bool blocking, std::error_code& error) override
    {
        return m_real->receive(blocking, error);
    }
    bool send(const std::vector<std::pair<Stream_socket*, std::string>>& messages, std::error_code& error) override
    {
        return m_real->send(messages, error);
    }
    bool send(const std::string& message, std::error_code& error) override { return m_real->send(message, error); }
    bool send(const std::pair<Stream_socket*, std::string>& message, std::error_code& error) override
    {
        return m_real->send(message, error);
    }
    bool wait_for_receive(std::uint64_t timeout_ns) override { return m_real->wait_for_receive(timeout_ns); }
    std::size_t run() override { return m_real->run(); }
    std::size_t run_nonblocking() override { return m_real->run_nonblocking(); }
    std::size_t run_once() override { return m_real->run_once(); }
    std::size_t sockets_connected() override { return m_real->sockets_connected(); }
    Stream_socket* get_socket_ptr(unsigned int index) override { return m_real->get_socket_ptr(index); }
    void receive_asynchronous(const bool& receiving, ara::phm::ipc::Receive_callback callback) override
    {
        m_real->receive_asynchronous(receiving, std::move(callback));
    }
    void accept_asynchronous(bool repeat) override { m_real->accept_asynchronous(repeat); }
    void run_asynchronous() override { m_real->run_asynchronous(); }
    void close() override { m_real->close(); }
    void reset() override { m_real->reset(); }
    void stop() override { m_real->stop(); }
    bool is_server() const override { return false; }
    std::string get_path() const override { return m_real->get_path(); }

private:
    std::shared_ptr<Asio_socket_handler> m_real;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_held = false;
    bool m_connecting = false;
    mutable bool m_asked = false;
};

// Registrations from many threads: two threads that register at once on a
// client not yet connected make one connection between them (two would call
// every function twice per callback), also when one asks while the other
// is connecting, and a registered function that
// registers another one on the run thread while the test thread registers
// too waits for no lock.
TEST_F(Asio_socket_handler_test, CallbackClientRegistersFromManyThreadsOverOneConnection)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    const auto accept_all = [&] {
        std::vector<int> accepted;
        for (int client; (client = ::accept(listener, nullptr, nullptr)) != -1;) {
            accepted.push_back(client);
        }
        return accepted;
    };
    const int rounds = nx::testing::rounds(50, 500);
    for (int round = 0; round < rounds; ++round) {
        PhmCallbackClient callbacks(path);
        std::atomic<int> ready{0};
        std::vector<std::thread> registering;
        for (const char* name : {"a", "b"}) {
            registering.emplace_back([&, name] {
                ++ready;
                while (ready.load() < 2) {
                }
                callbacks.RegisterCallback(name, [] {});
            });
        }
        for (auto& thread : registering) {
            thread.join();
        }
        const auto accepted = accept_all();
        for (const int client : accepted) {
            ::close(client);
        }
        if (accepted.size() != 1U) {
            ADD_FAILURE() << accepted.size() << " connections in round " << round;
            break;
        }
    }

    {
        // The first connect is held until another thread has asked whether
        // the client is connected (or 300 ms passed, as when the second
        // thread rightly waits for the first to finish).
        auto held = std::make_shared<Held_connect>(client());
        PhmCallbackClient callbacks(held);
        std::thread other([&] {
            held->wait_for_connect();
            callbacks.RegisterCallback("b", [] {});
        });
        callbacks.RegisterCallback("a", [] {});
        other.join();
        const auto accepted = accept_all();
        for (const int client : accepted) {
            ::close(client);
        }
        EXPECT_EQ(accepted.size(), 1U) << "a thread connected while another was connecting";
    }

    PhmCallbackClient callbacks(path);
    std::atomic<int> second{0};
    std::atomic<int> third{0};
    callbacks.RegisterCallback("first", [&] { callbacks.RegisterCallback("second", [&] { ++second; }); });
    ASSERT_TRUE(callbacks.Run(RunMode::kAsynchronous));
    const auto accepted = accept_all();
    ASSERT_EQ(accepted.size(), 1U);
    const auto write = [&](const std::string& bytes) {
        ::send(accepted.front(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    };
    write("first\x0C");
    callbacks.RegisterCallback("third", [&] { ++third; });
    // "second" exists once the run thread has called "first".
    EXPECT_TRUE(nx::testing::eventually([&] {
        write("second\x0C");
        return second.load() > 0;
    }, 5s));
    write("third\x0C");
    EXPECT_TRUE(nx::testing::eventually([&] { return third.load() == 1; }, 5s));
    callbacks.Stop();
    ::close(accepted.front());
    ::close(listener);
}

TEST_F(Asio_socket_handler_test, CallbackClientRefusesAServerHandlerAndReportsAMissingDaemon)
{
    auto server = std::make_shared<Asio_socket_handler>(path, nullptr, true);
    try {
        PhmCallbackClient refused(server);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Asio_socket_handler is in server mode.");
    }
    EXPECT_TRUE(log.contains_text("Socket handler passed to callback client is in server mode."));

    const std::string later = nx::testing::socket_path(folder, "later.socket");
    PhmCallbackClient lonely(later);
    try {
        lonely.Run(RunMode::kNonBlock);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Asio_socket_handler unable to connect the socket: ", 0), 0U);
    }
    // The registration stays although the connection failed.
    EXPECT_THROW(lonely.RegisterCallback("kept", [] {}), std::runtime_error);
    Raw_server daemon(later);
    EXPECT_FALSE(lonely.RegisterCallback("kept", [] {}));
    EXPECT_TRUE(lonely.IsConnected());
}

// The default client names healthd's socket without touching it; received
// names reach the registered functions only from a read without error.
TEST_F(Asio_socket_handler_test, DefaultCallbackClientAndTheReceiveCallbackItself)
{
    const PhmCallbackClient standard;
    EXPECT_EQ(standard.GetPath(), "/var/run/adaptive/ara_PHM/safety.socket");
    EXPECT_FALSE(standard.IsConnected());

    Raw_server server(path);
    PhmCallbackClient callbacks(path);
    std::vector<std::string> called;
    ASSERT_TRUE(callbacks.RegisterCallback("a", [&] { called.push_back("a"); }));
    ASSERT_TRUE(callbacks.RegisterCallback("b", [&] { called.push_back("b"); }));
    callbacks.check_received_data(std::make_error_code(std::errc::connection_reset), {"a", "b"}, nullptr);
    EXPECT_TRUE(called.empty());
    EXPECT_TRUE(log.contains_text("Receiving error: "));
    callbacks.check_received_data({}, {"b", "a ", "unknown", "a"}, nullptr);
    EXPECT_EQ(called, (std::vector<std::string>{"b", "a"}));
}

} // namespace
