/*
 * Runs the client side of the message transport over real UNIX stream sockets, from framing and
 * connecting to whole request-reply exchanges. In most tests the code under test works on the
 * client end of a connected pair while the test plays execmand on the other end, from a thread
 * where the answer has to follow the request. Texts end in a NUL on the wire, and input left from
 * earlier exchanges is discarded before a request goes out, so the moment at which an answer is
 * sent decides whether it counts. Failures that a real socket will not produce on demand come from
 * wrappers that replace single system calls. Tests that connect by name point an environment
 * variable at a temporary directory and restore it afterwards.
 */
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ara/exec/exec_error.h"
#include "ara/exec/io_wrapper.h"
#include "ara/exec/transport.h"
#include "nx/testing/full_backlog.h"
#include "nx/testing/temp_dir.h"

namespace ara::exec {
namespace {

using Texts = std::vector<std::string>;

// Both ends of a connected UNIX stream pair, the client end non-blocking
// like the ones connect_client_socket makes.
struct Pair {
    // SOCK_NONBLOCK applies to both ends. The peer loops below depend on it: a read at the server
    // end returns -1 at once while no request has arrived.
    Pair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) {
            throw std::system_error(errno, std::system_category(), "socketpair");
        }
        client = fds[0];
        server = fds[1];
    }
    ~Pair()
    {
        close_client();
        close_server();
    }
    void close_server()
    {
        if (server >= 0) {
            ::close(server);
            // The -1 lets a test close an end early. Without it the destructor would close the
            // same number again, which by then may belong to another descriptor.
            server = -1;
        }
    }
    void close_client()
    {
        if (client >= 0) {
            ::close(client);
            client = -1;
        }
    }
    // Sends the bytes as they are, without adding a NUL, so tests can send partial frames. The
    // ASSERT needs a void function and leaves this function only, not the calling test.
    void send_raw(const std::string& bytes) const
    {
        ASSERT_EQ(::write(server, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    int client = -1;
    int server = -1;
};

// The NUL is built with a count because appending the literal "\0" would add nothing: as a C
// string it is empty.
std::string frame(const std::string& text) { return text + std::string(1, '\0'); }

// Restores one environment variable at the end of a scope. The environment belongs to the whole
// process, so a changed value would otherwise reach later tests.
struct Env_guard {
    explicit Env_guard(const char* name) : m_name(name)
    {
        if (const char* v = ::getenv(name)) {
            // The value is copied because a later setenv may invalidate the pointer that getenv
            // returned.
            m_old = v;
            m_had = true;
        }
    }
    ~Env_guard()
    {
        if (m_had) {
            ::setenv(m_name, m_old.c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    // Only the pointer is kept, so the name must outlive the guard.
    const char* m_name;
    std::string m_old;
    // Tells a variable that was unset from one that was set to an empty text; the first has to be
    // removed again, not set to "".
    bool m_had = false;
};

TEST(Exec_frame_reader, joins_a_frame_split_across_reads)
{
    Frame_reader reader;
    // These 9 bytes hold no NUL, so they stay pending and no text comes out.
    EXPECT_EQ(reader.feed("1000\nMach", 9), Texts{});
    EXPECT_EQ(reader.pending(), 9u);
    // The first NUL completes the MachineState text, the lone NUL of the empty frame yields no
    // text, and the trailing 30 waits for its end.
    const std::string rest = frame("ineState\n") + frame("") + frame("100\n") + "30";
    EXPECT_EQ(reader.feed(rest.data(), rest.size()), (Texts{"1000\nMachineState\n", "100\n"}));
    // The size is given because the NUL is part of the data. The pending 30 and the new 01 join to
    // 3001, after which nothing is left over.
    EXPECT_EQ(reader.feed("01\n\0", 4), Texts{"3001\n"});
    EXPECT_EQ(reader.pending(), 0u);
}

TEST(Exec_frame_reader, drops_an_unfinished_frame_longer_than_the_limit_and_goes_on)
{
    Frame_reader reader;
    // One byte below the limit is still accepted without a NUL. The next byte brings the
    // unfinished frame to max_frame_size, which throws and empties the buffer, so the following
    // frame is read from a clean start.
    const std::string big(max_frame_size - 1, 'x');
    EXPECT_EQ(reader.feed(big.data(), big.size()), Texts{});
    EXPECT_THROW(reader.feed("y", 1), Execution_manager_internal_error);
    EXPECT_EQ(reader.pending(), 0u);
    const auto next = frame("100\n");
    EXPECT_EQ(reader.feed(next.data(), next.size()), Texts{"100\n"});
}

TEST(Exec_frame_reader, reads_from_a_socket_and_sees_the_close)
{
    Pair pair;
    io::Io_wrapper io;
    Frame_reader reader;
    EXPECT_EQ(reader.read(pair.client, io), Texts{}); // nothing waiting is no error
    pair.send_raw("1100\nOn");
    EXPECT_EQ(reader.read(pair.client, io), Texts{});
    pair.send_raw(frame("\n"));
    EXPECT_EQ(reader.read(pair.client, io), Texts{"1100\nOn\n"});
    pair.close_server();
    EXPECT_EQ(reader.read(pair.client, io), Texts{});
    // The last read returned an empty list, just as a read with nothing waiting does, so closed()
    // is what tells the two apart.
    EXPECT_TRUE(reader.closed());
}

TEST(Exec_transport, read_messages_takes_whole_frames_of_one_read)
{
    Pair pair;
    pair.send_raw(frame("100\n") + frame("100\n"));
    EXPECT_EQ(read_messages(pair.client), (Texts{"100\n", "100\n"}));
    // Unlike Frame_reader, read_messages does not hold back an unfinished text for a later read
    // but treats it as an error.
    pair.send_raw("100\n");
    try {
        read_messages(pair.client);
        FAIL() << "accepted a text without NUL";
    } catch (const Execution_manager_internal_error& e) {
        EXPECT_STREQ(e.what(), "read_messages: data is not null-terminated");
    }
    pair.close_server();
    // The empty list shows two things: the end of the connection is no error here, and the refused
    // bytes were consumed by the read that threw.
    EXPECT_EQ(read_messages(pair.client), Texts{});
}

TEST(Exec_transport, write_message_refuses_bad_texts_and_survives_a_gone_peer)
{
    Pair pair;
    EXPECT_THROW(write_message(pair.client, ""), Execution_manager_internal_error);
    // With its NUL this text would be one byte longer than max_frame_size.
    EXPECT_THROW(write_message(pair.client, std::string(max_frame_size, 'x')), Execution_manager_internal_error);
    // The result counts the NUL as well: 4 characters and 1.
    EXPECT_EQ(write_message(pair.client, "100\n"), 5);
    pair.close_server();
    // SIGPIPE keeps its default action here: the write must report EPIPE.
    struct sigaction old {};
    // The default action is set explicitly because a runner may have left the signal ignored, and
    // then a write that raises it would go unnoticed. With the default action such a write ends
    // the test process.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, &old);
    try {
        write_message(pair.client, "100\n");
        FAIL() << "wrote to a closed peer";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EPIPE);
    }
    ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(Exec_transport, construct_full_filename_cases)
{
    nx::testing::Temp_dir dir("exec_transport_");
    Env_guard guard("NX_EXEC_TEST_DIR");
    ::unsetenv("NX_EXEC_TEST_DIR");
    EXPECT_EQ(construct_full_filename("/d/", "s.sock", "NX_EXEC_TEST_DIR"), "/d/s.sock");
    ::setenv("NX_EXEC_TEST_DIR", dir.path().c_str(), 1);
    // The variable takes the place of the default directory, and the missing slash is added
    // between directory and name.
    EXPECT_EQ(construct_full_filename("/d/", "s.sock", "NX_EXEC_TEST_DIR"), dir.path() + "/s.sock");
    const auto file = dir.write("plain", "");
    ::setenv("NX_EXEC_TEST_DIR", file.c_str(), 1);
    // The path exists but is a plain file, so existence alone is not enough.
    EXPECT_THROW(construct_full_filename("/d/", "s", "NX_EXEC_TEST_DIR"), Execution_manager_config_error);
    ::setenv("NX_EXEC_TEST_DIR", (dir.path() + "/missing").c_str(), 1);
    try {
        construct_full_filename("/d/", "s", "NX_EXEC_TEST_DIR");
        FAIL();
    } catch (const Execution_manager_config_error& e) {
        EXPECT_EQ(std::string(e.what()), "Error: stat() failed for NX_EXEC_TEST_DIR=" + dir.path() + "/missing");
    }
    EXPECT_THROW(construct_full_filename("/d", "s", "NX_EXEC_TEST_DIR"), Execution_manager_config_error);
}

TEST(Exec_transport, connect_client_socket_failures)
{
    nx::testing::Temp_dir dir("exec_transport_");
    // Declared after the directory, the guard is destroyed first, so the variable is restored
    // before the directory it points to goes away.
    Env_guard guard(socket_dir_variable);
    ::setenv(socket_dir_variable, dir.path().c_str(), 1);
    try {
        connect_client_socket(state_client_socket);
        FAIL();
    } catch (const std::system_error& e) {
        // Only the beginning is compared, since the text after it depends on the system's wording
        // for the error.
        EXPECT_EQ(std::string(e.what()).rfind("connect(" + dir.path() + "/state_client.0.sock) failed", 0), 0u)
            << e.what();
    }
    // A UNIX socket path on Linux has room for 107 characters and a NUL. This name alone exceeds
    // that, which is reported as a configuration error and not as a failed connect.
    EXPECT_THROW(connect_client_socket(std::string(120, 'a')), Execution_manager_config_error);
}

// A listener that never accepts, its backlog full: what a stalled execmand,
// or one flooded by another process, is to a new client. The connect runs
// on a thread of its own, since one without a deadline would wait for ever.
TEST(Exec_transport, a_connect_waits_for_a_place_in_a_full_backlog_at_most_its_deadline)
{
    nx::testing::Temp_dir dir("exec_transport_");
    Env_guard guard(socket_dir_variable);
    ::setenv(socket_dir_variable, dir.path().c_str(), 1);
    const auto path = dir.file(state_client_socket);
    nx::testing::Full_backlog backlog(path);
    // An exception that left the thread's function would end the process, so the thread passes its
    // outcome on as a text and an error code.
    std::promise<std::pair<std::string, int>> outcome;
    const auto start = std::chrono::steady_clock::now();
    std::thread client([&] {
        try {
            ::close(connect_client_socket(state_client_socket));
            outcome.set_value({"connected", 0});
        } catch (const std::system_error& e) {
            outcome.set_value({e.what(), e.code().value()});
        }
    });
    auto result = outcome.get_future();
    // The 20 seconds limit the test, not the connect: they only tell a slow deadline from none at
    // all.
    const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) {
        // A connect that is still waiting gets a place now, so that the join below can return.
        backlog.free_one();
    }
    // The join comes before the ASSERT because a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process.
    client.join();
    ASSERT_TRUE(ended) << "the connect waited for as long as the backlog was full";
    const auto waited = std::chrono::steady_clock::now() - start;
    const auto [text, code] = result.get();
    EXPECT_EQ(text.rfind("connect(" + path + ") failed", 0), 0U) << text;
    // Linux answers a non-blocking connect to a UNIX socket with EAGAIN while the backlog is full.
    EXPECT_EQ(code, EAGAIN);
    // The lower bound shows that the connect kept trying and did not give up at the first EAGAIN.
    // The clock was started before the thread, so the measured time cannot be shorter than the
    // real wait.
    EXPECT_GE(waited, std::chrono::milliseconds(connect_deadline_ms));
}

TEST(Exec_transport, a_client_connection_is_not_passed_on_to_programs_the_client_runs)
{
    // A program the application runs would otherwise keep the application's
    // registration alive after the application ended, and execmand would
    // refuse the restarted process as a second live instance.
    nx::testing::Temp_dir dir("exec_transport_");
    Env_guard guard(socket_dir_variable);
    ::setenv(socket_dir_variable, dir.path().c_str(), 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = dir.file(application_client_socket);
    // The last byte is left out of the copy, and since address starts zeroed, the path stays
    // NUL-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // No accept is needed: the kernel completes the connection as soon as it has a place in the
    // backlog.
    const int fd = connect_client_socket(application_client_socket);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    ::close(listener);
}

TEST(Exec_transport, request_reply_drains_stale_answers_first)
{
    Pair pair;
    pair.send_raw(frame("1100\nstale\n"));
    std::thread peer([&] {
        char buffer[64];
        // About two seconds of tries, well below the client's 5000 ms. If no request comes, the
        // thread still ends and the join returns.
        for (int i = 0; i < 2000; ++i) {
            if (::read(pair.server, buffer, sizeof buffer) > 0) {
                // The fresh answer is sent only after the request was read, so it cannot be
                // discarded together with the stale one.
                pair.send_raw(frame("1100\nfresh\n"));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto answer = message_send_receive<Message_get_state_response>(pair.client, Message_get_state_request{"Fg"},
                                                                         5000, max_frame_size);
    peer.join();
    EXPECT_EQ(answer.state, "fresh");
}

TEST(Exec_transport, a_peer_that_closes_unanswered_is_an_error)
{
    Pair pair;
    std::thread peer([&] {
        char buffer[64];
        // The loop goes on while the read finds nothing. Closing before the request has arrived
        // would test a failed write instead of a missing answer.
        while (::read(pair.server, buffer, sizeof buffer) < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pair.close_server();
    });
    try {
        message_send_receive_ack(pair.client, Message_set_state_request{"Fg", "On"}, 5000);
        FAIL() << "an unanswered request succeeded";
    } catch (const Execution_manager_internal_error& e) {
        EXPECT_STREQ(e.what(), "EM closed the connection without answering");
    }
    peer.join();
    // Later requests fail as well instead of writing into the void.
    EXPECT_ANY_THROW(message_send_receive_simple(pair.client, 2002, 100));
}

TEST(Exec_transport, acknowledgements_and_error_answers)
{
    Pair pair;
    pair.send_raw(frame("100\n") + frame("100\n") + frame("100\n"));
    // Stale: drained before the request, so the wait times out.
    EXPECT_THROW(message_send_receive_ack(pair.client, Message_restart_process_request{"a"}, 50),
                 Execution_manager_timeout_error);

    // Runs request on the calling thread while a peer thread waits for its bytes and then sends
    // the given answer. Returns the text of the exception, or an empty string when the request
    // succeeded.
    const auto answer_with = [&](const std::string& bytes, auto&& request) {
        // What an earlier request left unread at the peer's end goes first:
        // the peer answers this request only, once the client has drained
        // its stale input and sent it.
        char stale[256];
        while (::read(pair.server, stale, sizeof stale) > 0) {
        }
        std::thread peer([&] {
            char buffer[64];
            while (::read(pair.server, buffer, sizeof buffer) < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            pair.send_raw(bytes);
        });
        std::string failure;
        // Standard exceptions are caught here so that the peer is joined on a failure too.
        try {
            request();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        peer.join();
        return failure;
    };
    const auto restart = [&] { message_send_receive_ack(pair.client, Message_restart_process_request{"a"}, 5000); };
    // More than one acknowledgement in a read still counts as success.
    EXPECT_EQ(answer_with(frame("100\n") + frame("100\n"), restart), "");
    // The texts after the first are checked as well: the leading 100 does not make up for the 1100
    // behind it.
    EXPECT_EQ(answer_with(frame("100\n") + frame("1100\nx\n"), restart),
              "message_send_receive_ack: unexpected message id in the response: 1100");
    // An answer with id 0 becomes an exception that carries the peer's own text.
    EXPECT_EQ(answer_with(frame("0\nApplication instance ID not found\n"), restart),
              "EM error response: Application instance ID not found");
    const auto reset = [&] { message_send_receive_simple(pair.client, 2002, 5000); };
    EXPECT_EQ(answer_with(frame("100\n"), reset), "");
    EXPECT_EQ(answer_with(frame("0\nbusy\n"), reset), "EM error response: busy");
    EXPECT_EQ(answer_with(frame("1100\nx\n"), reset),
              "message_send_receive_simple: unexpected message id in the response: 1100");
    // poll takes a negative time-out as no time-out at all, so -1 would mean waiting without end;
    // it is refused instead.
    EXPECT_THROW(message_send_receive_simple(pair.client, 2002, -1), std::invalid_argument);
}

TEST(Exec_transport, is_input_available_reports_a_hang_up)
{
    Pair pair;
    EXPECT_FALSE(is_input_available(pair.client, 0));
    pair.close_server();
    try {
        is_input_available(pair.client, 0);
        FAIL();
    } catch (const Execution_manager_internal_error& e) {
        EXPECT_STREQ(e.what(), "poll() returned POLLHUP");
    }
    // This wait returns quietly on the same hang-up that is_input_available reports as an error.
    // The read that follows is then what finds the closed connection and throws.
    wait_for_input_available(pair.client, 0, "EM response");
    EXPECT_THROW(read_single_message_str(pair.client, 4096), Execution_manager_internal_error);
}

TEST(Exec_transport, a_single_message_read_takes_the_first_answer_and_refuses_a_short_one)
{
    Pair pair;
    try {
        wait_for_input_available(pair.client, 0, "EM response");
        FAIL() << "nothing to read, yet no time-out";
    } catch (const Execution_manager_internal_error& e) {
        EXPECT_STREQ(e.what(), "Timed out when waiting for EM response");
    }
    // poll skips negative descriptors, so without a check this call would look like a plain
    // time-out.
    EXPECT_THROW(is_input_available(-1, 0), Execution_manager_internal_error);
    pair.send_raw(frame("1100\nfirst\n") + frame("1100\nsecond\n"));
    wait_for_input_available(pair.client, 1000, "EM response");
    // The read takes both waiting frames out of the socket but returns the first one only; the
    // second is lost, as the next check shows.
    EXPECT_EQ(read_single_message_str(pair.client, 4096), "1100\nfirst\n");
    EXPECT_FALSE(is_input_available(pair.client, 0)) << "the second answer went with the read";
    pair.send_raw("1");
    try {
        read_single_message_str(pair.client, 4096);
        FAIL() << "took a 1-byte read";
    } catch (const Execution_manager_internal_error& e) {
        EXPECT_STREQ(e.what(), "read_single_message_str: socket read operation incomplete");
    }
    EXPECT_THROW(read_single_message_str(pair.client, 1), Execution_manager_internal_error);
}

// The Linux calls, but the `fail_at`-th call (from 1) of `call` fails with
// `error`; a failed write instead writes one byte short. `after_write`
// plays a peer that answers at once.
class Failing_io : public io::Io_wrapper {
public:
    enum class Call { socket, fcntl, poll, read, write, connect };
    // fail_at counts calls of the chosen kind only. With fcntl and 2, the first fcntl reaches the
    // system and the second one fails.
    Failing_io(Call call, int fail_at, int error) : m_call(call), m_fail_at(fail_at), m_error(error) {}

    int socket(int domain, int type, int protocol) override
    {
        return fails(Call::socket) ? -1 : Io_wrapper::socket(domain, type, protocol);
    }
    int fcntl(int fd, int command, int argument) override
    {
        return fails(Call::fcntl) ? -1 : Io_wrapper::fcntl(fd, command, argument);
    }
    int connect(int socket, const sockaddr* address, socklen_t length) override
    {
        return fails(Call::connect) ? -1 : Io_wrapper::connect(socket, address, length);
    }
    int poll(pollfd* fds, nfds_t count, int timeout_ms) override
    {
        return fails(Call::poll) ? -1 : Io_wrapper::poll(fds, count, timeout_ms);
    }
    ssize_t read(int fd, void* buffer, std::size_t size) override
    {
        return fails(Call::read) ? -1 : Io_wrapper::read(fd, buffer, size);
    }
    ssize_t write(int fd, const void* data, std::size_t size) override
    {
        // The result is kept in a variable because fails() counts on every call; asking twice for
        // one write would shift the count.
        const bool short_write = fails(Call::write);
        const auto written = Io_wrapper::write(fd, data, short_write ? size - 1 : size);
        // Runs before write returns, so an answer sent here is already waiting when the caller
        // first polls for it, and no peer thread is needed.
        if (after_write) {
            after_write();
        }
        return written;
    }
    // The injected error is reported only while the latest intercepted call is the one that
    // failed; otherwise the real errno counts.
    int get_errno() override { return m_failed ? m_error : Io_wrapper::get_errno(); }

    std::function<void()> after_write;

private:
    bool fails(Call call)
    {
        // The && keeps calls of other kinds from raising the count, but they still reset m_failed.
        // Because the count must equal m_fail_at, just one call fails, and a retry after EINTR or
        // EAGAIN goes through to the system.
        m_failed = call == m_call && ++m_count == m_fail_at;
        return m_failed;
    }

    Call m_call;
    int m_fail_at;
    int m_error;
    int m_count = 0;
    bool m_failed = false;
};

TEST(Exec_transport, a_failed_system_call_is_reported_with_its_errno_and_an_interrupted_wait_goes_on)
{
    using Call = Failing_io::Call;
    nx::testing::Temp_dir dir("exec_transport_");
    Env_guard guard(socket_dir_variable);
    ::setenv(socket_dir_variable, dir.path().c_str(), 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = dir.file(state_client_socket);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    Pair pair;
    // text is the expected beginning of the failure, or null where the call has to succeed in
    // spite of the injected error.
    struct Case {
        const char* what;
        Call call;
        int fail_at;
        int error;
        std::function<void(Io)> run;
        const char* text;
    };
    const auto connect = [](Io io) { ::close(connect_client_socket(state_client_socket, std::move(io))); };
    const auto request = [&](Io io) {
        // The reference is taken before io is moved away. The move hands over ownership but leaves
        // the object where it is, so the callback can still be set through it.
        auto& failing = static_cast<Failing_io&>(*io);
        failing.after_write = [&] { pair.send_raw(frame("100\n")); };
        message_send_receive_simple(pair.client, 2002, 5000, std::move(io));
    };
    // Puts an acknowledgement into the client's input before the request runs, so the stale check
    // finds something and goes on to read. run is captured by value because the returned function
    // outlives this parameter.
    const auto stale_then = [&](std::function<void(Io)> run) {
        return [&pair, run](Io io) {
            pair.send_raw(frame("100\n"));
            run(std::move(io));
        };
    };
    // The fail_at numbers follow the order of calls in the code under test: fcntl 1 gets the flags
    // and 2 sets them, and in a request poll 1 is the stale check and poll 2 the wait for the
    // answer. EINTR and EAGAIN are expected to be overcome, the other errors to be reported.
    const std::vector<Case> cases{
        {"socket", Call::socket, 1, EMFILE, connect, "socket() call failed: "},
        {"get flags", Call::fcntl, 1, EBADF, connect, "fcntl(F_GETFL,"},
        {"set flags", Call::fcntl, 2, EBADF, connect, "fcntl(F_SETFL, O_NONBLOCK"},
        // A place in the backlog that frees within the deadline is taken.
        {"backlog full at first", Call::connect, 1, EAGAIN, connect, nullptr},
        {"poll", Call::poll, 1, ENOMEM, [&](Io io) { is_input_available(pair.client, 0, std::move(io)); },
         "poll() call failed: "},
        {"single read", Call::read, 1, EIO, [&](Io io) { read_single_message_str(pair.client, 4096, std::move(io)); },
         "read_single_message_str: read() call failed: "},
        {"read", Call::read, 1, EIO, [&](Io io) { read_messages(pair.client, std::move(io)); },
         "read_messages: read() call failed: "},
        {"stale check", Call::poll, 1, ENOMEM, request, "poll() call failed: "},
        {"answer wait", Call::poll, 2, ENOMEM, request, "poll() call failed: "},
        {"interrupted stale check", Call::poll, 1, EINTR, request, nullptr},
        {"interrupted answer wait", Call::poll, 2, EINTR, request, nullptr},
        // A stale answer waits, and the read that should discard it fails.
        {"stale read", Call::read, 1, EIO, stale_then(request), "read_messages: read() call failed: "},
        {"stale read interrupted", Call::read, 1, EINTR, stale_then(request), nullptr},
        {"stale read finds nothing", Call::read, 1, EAGAIN, stale_then(request), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char stale[256];
        // The cases share one pair, so the requests of earlier cases are removed from the server
        // end. An answer left unread at the client end does no harm: it is an acknowledgement that
        // the next request discards or accepts.
        while (::read(pair.server, stale, sizeof stale) > 0) {}
        std::string failure;
        int code = 0;
        try {
            // A new wrapper for each case starts the count from zero.
            c.run(std::make_unique<Failing_io>(c.call, c.fail_at, c.error));
        } catch (const std::system_error& e) {
            failure = e.what();
            code = e.code().value();
        }
        if (c.text == nullptr) {
            EXPECT_EQ(failure, "");
            continue;
        }
        EXPECT_EQ(failure.rfind(c.text, 0), 0U) << failure;
        // A simulated failure does not set the global errno, so this holds only if the code asks
        // the wrapper's get_errno.
        EXPECT_EQ(code, c.error);
    }
    // A short write is no system failure, but a failure all the same.
    try {
        // The text and its NUL make 5 bytes, of which 4 are written. The error argument of 0 plays
        // no part, since the write does not return -1.
        write_message(pair.client, "100\n", std::make_unique<Failing_io>(Call::write, 1, 0));
        FAIL() << "a short write passed";
    } catch (const Execution_manager_internal_error& e) {
        EXPECT_STREQ(e.what(), "write_message: write incomplete, ");
    }
    // A poll that reports an error or a closed descriptor, and a descriptor
    // that is none.
    struct Reporting_io : io::Io_wrapper {
        explicit Reporting_io(short revents) : revents(revents) {}
        int poll(pollfd* fds, nfds_t, int) override
        {
            // Reports the chosen flags without asking the system; the returned 1 says that one
            // descriptor is ready.
            fds[0].revents = revents;
            return 1;
        }
        short revents;
    };
    const auto failure_of = [](auto&& call) {
        try {
            call();
        } catch (const Execution_manager_internal_error& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failure_of([&] { is_input_available(pair.client, 0, std::make_unique<Reporting_io>(POLLERR)); }),
              "poll() returned POLLERR");
    EXPECT_EQ(failure_of([&] { is_input_available(pair.client, 0, std::make_unique<Reporting_io>(POLLNVAL)); }),
              "poll() returned POLLNVAL");
    // The stale check polls first, so the request fails there, before it is written.
    EXPECT_EQ(failure_of([&] {
                  message_send_receive_simple(pair.client, 2002, 100, std::make_unique<Reporting_io>(POLLNVAL));
              }),
              "poll() returned POLLNVAL");
    // The text names is_input_available although a request was made: that is where the descriptor
    // is checked.
    EXPECT_EQ(failure_of([&] { message_send_receive_simple(-1, 2002, 100); }),
              "is_input_available(): negative file descriptor");
    ::close(listener);
}

} // namespace
} // namespace ara::exec
