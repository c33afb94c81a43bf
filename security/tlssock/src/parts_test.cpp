// The lower layers on their own: addresses, buffers, streams over real
// socket pairs, the send manager's thread, status texts and codes.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <future>
#include <thread>
#include <vector>

#include "address.h"
#include "buffer.h"
#include "helpers.h"
#include "io_stream.h"
#include "io_wrapper.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/signal_rain.h"
#include "send_manager.h"
#include "session_handlers.h"
#include "test_rounds.h"

namespace {

using namespace std::chrono_literals;
using namespace qzg::tls;
using nx::tls::IO_stream_impl;
using nx::tls::IO_wrapper;

// A connected pair of local sockets: the test plays the peer on fds[1] and the code under test
// gets fds[0]. The destructor closes the second end only. A test that makes no stream closes
// fds[0] itself, and one that closes fds[1] early sets it to -1, so that a number reused since is
// not closed here.
struct Socket_pair {
    Socket_pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~Socket_pair()
    {
        if (fds[1] >= 0) {
            ::close(fds[1]);
        }
    }
    // The first end goes to a stream, which closes it.
    std::shared_ptr<IO_stream_impl> stream() { return IO_stream_impl::create(fds[0], std::make_shared<IO_wrapper>()); }
    // Blocks until count bytes have come, and returns fewer when the connection ends, fails or
    // hits a receive time-out. Callers therefore compare the text or its size.
    std::string read_peer(std::size_t count)
    {
        std::string text;
        char buffer[65536];
        while (text.size() < count) {
            // Asks for no more than is still missing, so later bytes stay in the socket. For 70000
            // bytes, a full first read of 65536 leaves at most 4464 for the next.
            const ssize_t n = ::read(fds[1], buffer, std::min(sizeof buffer, count - text.size()));
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    int fds[2] = {-1, -1};
};

// After a drop the plain-text handler has no TLS to do: the operations that
// only a TLS session can serve log their warning and change nothing, and its
// bytes pass unchanged.
TEST(Non_TLS_session_handler, answers_what_only_TLS_can_do_with_a_warning_and_passes_bytes)
{
    Socket_pair pair;
    auto stream = pair.stream();
    ASSERT_TRUE(stream);
    const std::string fd = std::to_string(stream->get_fd());
    nx::tls::Data_buffer read_buffer;
    // Starts before the handler is made, so that the creation message is captured too.
    nx::testing::Log_capture log;
    auto handler = nx::tls::Session_handler_factory().create(stream, read_buffer);
    ASSERT_TRUE(handler);
    EXPECT_TRUE(log.contains_text("Non-TLS handler created, fd: " + fd));
    EXPECT_EQ(handler->handshake(), 0);
    EXPECT_TRUE(log.contains_text("Handshake requested, fd: " + fd));
    EXPECT_EQ(handler->drop(), 0);
    EXPECT_TRUE(log.contains_text("Drop for non-TLS handler requested, fd: " + fd));
    EXPECT_EQ(handler->getRemoteDomainName(), "");
    EXPECT_TRUE(log.contains_text("Remote domain name fetch not supported, fd: " + fd));
    EXPECT_EQ(handler->getLocalDomainName(), "");
    EXPECT_TRUE(log.contains_text("Local domain name fetch not supported, fd: " + fd));

    const auto sent = handler->send(reinterpret_cast<const std::uint8_t*>("plain"), 5);
    EXPECT_EQ(sent.first, TLSRC_SUCCESS);
    EXPECT_EQ(sent.second, 5);
    EXPECT_EQ(pair.read_peer(5), "plain");
    ASSERT_EQ(::write(pair.fds[1], "back", 4), 4);
    EXPECT_EQ(handler->receive(), TLSRC_SUCCESS);
    EXPECT_EQ(read_buffer.size(), 4u);

    // A stream that refuses the bytes: the send fails, nothing looks delivered.
    stream->close();
    const auto refused = handler->send(reinterpret_cast<const std::uint8_t*>("lost"), 4);
    EXPECT_EQ(refused.first, TLSRC_OPERATION_FAILED);
    EXPECT_EQ(refused.second, -1);
}

// A channel that reports what the test tells it, at once, to the handler
// that registered with it.
class Scripted_channel final : public nx::tls_manager::Channel {
public:
    explicit Scripted_channel(bool active_at_once) : m_active_at_once(active_at_once) {}
    void register_callbacks(nx::tls_manager::Callbacks& callbacks) override { m_callbacks = &callbacks; }
    // Calls back from inside change_state(), so the handler sees setup and then active before its
    // own call returns. That needs callbacks registered beforehand, as the pointer is null until
    // then. Built with false, the channel stays silent and the handshake has to wait.
    void change_state(nx::tls_manager::State state) override
    {
        if (state == nx::tls_manager::State::tls_active && m_active_at_once) {
            m_callbacks->state_change(nx::tls_manager::State::tls_setup);
            m_callbacks->state_change(nx::tls_manager::State::tls_active);
        }
    }
    void receive(const std::uint8_t*, std::size_t) override { ++received; }
    void send(const std::uint8_t*, std::size_t) override {}
    // Deletes the object itself, so an instance has to come from new.
    void destruct() override { delete this; }
    std::size_t get_local_identity(char*, std::size_t) override { return 0; }
    std::size_t get_remote_identity(char*, std::size_t) override { return 0; }
    int received = 0;

private:
    bool m_active_at_once;
    nx::tls_manager::Callbacks* m_callbacks = nullptr;
};

// Keeps the session statuses in the order they arrive, so that a test can compare the whole
// sequence; drop statuses are ignored.
struct Status_record final : nx::tls::Session_status_observer {
    void session_status_changed(TLSSessionStatus status) override { statuses.push_back(status); }
    void drop_status_changed(TLSDropStatus) override {}
    std::vector<TLSSessionStatus> statuses;
};

TEST(Tls_session_handler, a_channel_active_at_once_needs_no_read_and_unknown_states_are_ignored)
{
    Socket_pair pair;
    auto stream = pair.stream();
    ASSERT_EQ(::write(pair.fds[1], "\x16\x03\x03", 3), 3); // waiting, never to be read
    nx::tls::Data_buffer read_buffer, write_buffer;
    Status_record observer;
    // The plain pointer is kept to read the counter after ownership has gone to the handler.
    auto* channel = new Scripted_channel(true);
    nx::tls::Tls_session_handler handler(stream, read_buffer, write_buffer, nx::tls::own_channel(channel), observer);
    EXPECT_EQ(handler.handshake(), TLSRC_SUCCESS);
    char peeked[3];
    // MSG_PEEK leaves the bytes in place and MSG_DONTWAIT keeps the test from hanging. All three
    // still being there shows that the handshake read nothing.
    EXPECT_EQ(::recv(stream->get_fd(), peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT), 3);
    EXPECT_EQ(channel->received, 0);
    // The whole list is compared, so a repeated or additional status fails as well.
    EXPECT_EQ(observer.statuses, (std::vector<TLSSessionStatus>{TLSSESSION_UNSECURED, TLSSESSION_SECURED}));

    nx::testing::Log_capture log;
    // A value the handler does not accept: it is logged as an error, the state stays tls_active
    // and the observer hears nothing.
    handler.state_change(static_cast<nx::tls_manager::State>(7));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Trying to set invalid TLS session state: 7"));
    EXPECT_EQ(handler.state(), nx::tls_manager::State::tls_active);
    EXPECT_EQ(observer.statuses.size(), 2U);

    // Nothing to flush is a send of nothing, and a success.
    EXPECT_EQ(handler.flush(), (nx::tls::Handler_result{TLSRC_SUCCESS, 0}));
    EXPECT_TRUE(log.contains_text("0 byte(s) to flush, fd: "));
}

TEST(Inet_address, accepts_only_numeric_addresses)
{
    struct Case {
        const char* text;
        TLSReturnCodes code;
        std::uint16_t family;
    };
    const Case cases[] = {
        {"127.0.0.1", TLSRC_SUCCESS, AF_INET},
        {"::1", TLSRC_SUCCESS, AF_INET6},
        {"::ffff:192.0.2.1", TLSRC_SUCCESS, AF_INET6},
        {"0:0:0:0:0:0:0:1", TLSRC_SUCCESS, AF_INET6},
        {"10.0.1", TLSRC_INVALID_ADDRESS, 0},
        {"10.0.0.256", TLSRC_INVALID_ADDRESS, 0},
        {"localhost", TLSRC_INVALID_ADDRESS, 0},
        {"", TLSRC_INVALID_ADDRESS, 0},
        {"fe80::1%lo", TLSRC_INVALID_ADDRESS, 0},
    };
    for (const auto& c : cases) {
        auto made = InetAddressFactory::makeIPAddress(c.text);
        EXPECT_EQ(made.getErrorCode(), c.code) << c.text;
        if (!made.failed()) {
            EXPECT_EQ(made.getPayload()->getSaFamily(), c.family) << c.text;
            EXPECT_EQ(made.getPayload()->isIPv6(), c.family == AF_INET6) << c.text;
            EXPECT_TRUE(made.getPayload()->isValid()) << c.text;
            EXPECT_EQ(made.getPayload()->validate(), TLSRC_SUCCESS) << c.text;
            EXPECT_EQ(made.getPayload()->toString(), c.text); // as given, not normalised
        }
    }
    auto v4 = InetAddressFactory::makeIPAddress("192.0.2.10").getPayload();
    EXPECT_TRUE(v4->isIPv4());
    // The bytes are in network order, so the first part of the text, 192, is at index 0 and the
    // last, 10, at index 3.
    EXPECT_EQ(v4->getAddressBytes()[0], 192);
    EXPECT_EQ(v4->getAddressBytes()[3], 10);
    EXPECT_THROW(InetAddressFactory::makeIPAddress(static_cast<const char*>(nullptr)), std::logic_error);
}

TEST(Address_factory, needs_a_bound_ip_socket)
{
    nx::testing::Log_capture log;
    const int unbound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_FALSE(nx::tls::Address_factory::create(unbound));
    ::close(unbound);
    const int local = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_FALSE(nx::tls::Address_factory::create(local));
    ::close(local);
    // One message for each of the two refused sockets.
    EXPECT_EQ(log.count("Address_factory: invalid IP family, port not extracted, fd: "), 2U);
    // The descriptor is closed by now, so no peer can be found, and the port is reported as 0.
    EXPECT_EQ(nx::tls::Socket_utils(local).get_remote_port(), 0);

    // A bound socket gives the wildcard record of its family with the bound port.
    for (const int family : {AF_INET, AF_INET6}) {
        const int bound = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // Address and port stay zero, so the kernel binds to the wildcard address and picks a free
        // port, which getsockname() then reads back.
        storage.ss_family = static_cast<sa_family_t>(family);
        ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&storage), size), 0);
        ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&storage), &size), 0);
        // Taken as stored, in network byte order, and compared below without conversion:
        // get_port() keeps that order.
        const std::uint16_t port = family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                                     : reinterpret_cast<sockaddr_in6&>(storage).sin6_port;
        const auto address = nx::tls::Address_factory::create(bound);
        ASSERT_TRUE(address) << family;
        EXPECT_EQ(address->get_port(), port);
        EXPECT_EQ(address->get_ip(), family == AF_INET ? "0.0.0.0" : "::");
        ::close(bound);
    }
}

TEST(Data_buffer, moves_bytes_from_the_front)
{
    nx::tls::Data_buffer buffer;
    EXPECT_TRUE(buffer.is_empty());
    const std::string text = "abcdef";
    buffer.push_back(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::uint8_t out[16] = {};
    // Asking for nothing takes nothing. Of the six bytes, the next call takes "abcd" and leaves
    // two; the request for 16 then gets just "ef", written to the start of out again.
    EXPECT_EQ(buffer.pop_front(out, 0), 0U);
    EXPECT_EQ(buffer.pop_front(out, 4), 4U);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "abcd");
    EXPECT_EQ(buffer.size(), 2U);
    EXPECT_EQ(buffer.pop_front(out, 16), 2U);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "ef");
    EXPECT_TRUE(buffer.is_empty());
}

TEST(IO_stream, reads_and_sends_over_its_descriptor)
{
    // A negative descriptor yields no stream at all, so callers have to test the result.
    EXPECT_FALSE(IO_stream_impl::create(-1, std::make_shared<IO_wrapper>()));
    Socket_pair pair;
    auto stream = pair.stream();
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->is_blocking());
    EXPECT_EQ(stream->send(nullptr, 0), 0);
    EXPECT_EQ(stream->send(reinterpret_cast<const std::uint8_t*>("hello"), 5), 5);
    EXPECT_EQ(pair.read_peer(5), "hello");

    ASSERT_EQ(stream->set_blocking(false), TLSRC_SUCCESS);
    // Setting the mode it already has is a success too.
    ASSERT_EQ(stream->set_blocking(false), TLSRC_SUCCESS);
    EXPECT_FALSE(stream->is_blocking());
    std::uint8_t buffer[8];
    // Tells the two outcomes apart: -1 while the peer is open but has sent nothing, and 0 below
    // once the peer has closed.
    EXPECT_EQ(stream->receive(buffer, sizeof buffer), -1);
    ::close(pair.fds[1]);
    pair.fds[1] = -1;
    EXPECT_EQ(stream->receive(buffer, sizeof buffer), 0);
    stream->close();
    // A second close is harmless. From then on the descriptor reads as -1 and a send fails.
    stream->close();
    EXPECT_TRUE(stream->isClosed());
    EXPECT_EQ(stream->get_fd(), -1);
    EXPECT_EQ(stream->send(reinterpret_cast<const std::uint8_t*>("x"), 1), -1);
}

TEST(IO_stream, a_full_socket_keeps_messages_queued_in_order_across_mode_changes)
{
    Socket_pair pair;
    auto stream = pair.stream();
    ASSERT_EQ(stream->set_blocking(false), TLSRC_SUCCESS);
    std::string sent;
    // Fill the socket until messages stay queued.
    for (int i = 0; i < 64; ++i) {
        const std::string message(32768, static_cast<char>('a' + i % 26));
        // The 64 messages make 64 * 32768 = 2097152 bytes, and the peer reads none of them yet.
        // Each send still reports its full length, because what the socket does not take is
        // queued.
        ASSERT_EQ(stream->send(reinterpret_cast<const std::uint8_t*>(message.data()), 32768), 32768);
        sent += message;
    }
    EXPECT_GT(stream->try_to_send(), 0); // still queued: the peer reads nothing yet
    // Switching to blocking keeps the queue; the next send goes behind it.
    ASSERT_EQ(stream->set_blocking(true), TLSRC_SUCCESS);
    // The reader has to run before the blocking send, which must first get the queue out and would
    // otherwise wait for ever. The extra 3 bytes are "end".
    auto reader = std::async(std::launch::async, [&] { return pair.read_peer(sent.size() + 3); });
    EXPECT_EQ(stream->send(reinterpret_cast<const std::uint8_t*>("end"), 3), 3);
    // Compared inside EXPECT_TRUE, so that a failure does not print two megabytes of text.
    EXPECT_TRUE(reader.get() == sent + "end");
}

TEST(IO_stream, a_broken_connection_is_an_error_not_a_signal)
{
    Socket_pair pair;
    auto stream = pair.stream();
    ::close(pair.fds[1]);
    pair.fds[1] = -1;
    // Checked in both modes. Without MSG_NOSIGNAL on the send, the default action of SIGPIPE would
    // end the whole test program here.
    EXPECT_EQ(stream->send(reinterpret_cast<const std::uint8_t*>("lost"), 4), -1);
    ASSERT_EQ(stream->set_blocking(false), TLSRC_SUCCESS);
    EXPECT_EQ(stream->send(reinterpret_cast<const std::uint8_t*>("lost"), 4), -1);
    EXPECT_EQ(stream->try_to_send(), 0); // the refused message was not kept
}

// Runs `wait` on a thread of its own with a signal on that thread every 50
// ms; true when it ended within 5 s. `release` then ends a wait that is
// still blocked, so that the thread can be joined either way.
bool ends_under_signals(const std::function<void()>& wait, const std::function<void()>& release)
{
    std::promise<void> done;
    auto ended = done.get_future();
    std::thread waiter([&] {
        wait();
        done.set_value();
    });
    // The signals go to the waiting thread itself, through its native handle, since a signal to
    // the process could be delivered to another thread.
    nx::testing::Signal_rain rain(waiter.native_handle(), 50ms);
    const bool in_time = ended.wait_for(5s) == std::future_status::ready;
    // The order matters: the signals stop while the thread's handle is still valid, release() then
    // frees a wait that missed its time, and only after that can join() be sure to return.
    rain.stop();
    release();
    waiter.join();
    // Two signals at least are demanded, because a wait that was hardly interrupted would prove
    // nothing. A wait of 400 ms with a signal every 50 ms leaves room for about eight.
    return in_time && rain.sent() >= 2;
}

// Signals that interrupt a wait with a deadline do not start it again: a
// read under the connection's receive time-out, and a handshake's bounded
// wait on a connection without one, both end at their time against a
// silent peer.
TEST(IO_stream, waits_interrupted_by_signals_end_at_their_deadline)
{
    {
        Socket_pair pair;
        auto stream = pair.stream();
        nx::tls::set_rcv_timeout(std::make_shared<IO_wrapper>(), stream->get_fd(), 400);
        // Starts at a value the check below rejects, so a receive that never stored its result
        // fails the test.
        std::int32_t got = 0;
        EXPECT_TRUE(ends_under_signals(
            [&] {
                std::uint8_t buffer[8];
                got = stream->receive(buffer, sizeof buffer);
            },
            [&] { ::shutdown(pair.fds[1], SHUT_WR); }));
        // A read ended by the release would give 0, because the shutdown looks like the end of the
        // stream; -1 can only come from the read itself.
        EXPECT_EQ(got, -1); // as the time-out answers
    }
    {
        Socket_pair pair;
        auto stream = pair.stream();
        nx::tls::Data_buffer read_buffer, write_buffer;
        Status_record observer;
        // The channel never reports a state and the peer never writes, so nothing but the 400 ms
        // limits can end this handshake.
        nx::tls::Tls_session_handler handler(stream, read_buffer, write_buffer,
                                             nx::tls::own_channel(new Scripted_channel(false)), observer,
                                             nx::tls::Handler_limits{400ms, 400ms});
        TLSReturnCodes code = TLSRC_SUCCESS;
        EXPECT_TRUE(ends_under_signals([&] { code = handler.handshake(); },
                                       [&] { ::shutdown(pair.fds[1], SHUT_WR); }));
        EXPECT_EQ(code, TLSRC_HANDSHAKE_FAILED);
    }
}

TEST(Socket_wrapper, closes_once)
{
    // Counts the calls of close() and reports success for them, while the other socket calls fail
    // with -1. Descriptor numbers given to it can be invented, as nothing reaches the system.
    struct Counting_io final : nx::tls::IO_wrapper_base {
        int accept(int, sockaddr*, socklen_t*) override { return -1; }
        int socket(int, int, int) override { return -1; }
        int bind(int, const sockaddr*, socklen_t) override { return -1; }
        int listen(int, int) override { return -1; }
        int connect(int, const sockaddr*, socklen_t) override { return -1; }
        int setsockopt(int, int, int, const void*, socklen_t) override { return -1; }
        ssize_t send(int, const void*, std::size_t, int) override { return -1; }
        ssize_t read(int, void*, std::size_t) override { return -1; }
        int fcntl(int, int, int) override { return -1; }
        int close(int) override { return ++closes, 0; }
        int epoll_create1(int) override { return -1; }
        int epoll_wait(int, epoll_event*, int, int) override { return -1; }
        int epoll_ctl(int, int, int, epoll_event*) override { return -1; }
        int select(int, fd_set*, fd_set*, fd_set*, timeval*) override { return -1; }
        void clr(int, fd_set*) override {}
        bool is_set(int, const fd_set*) override { return false; }
        void set(int, fd_set*) override {}
        void zero(fd_set*) override {}
        std::time_t time() override { return 0; }
        int closes = 0;
    };
    auto io = std::make_shared<Counting_io>();
    {
        nx::tls::Socket_wrapper socket(42, io);
        socket.close();
        socket.close();
        // The source is already closed, so the new wrapper takes over -1 and is inactive. Two
        // destructors run at the end of the block and neither adds to the count.
        nx::tls::Socket_wrapper moved(std::move(socket));
        EXPECT_FALSE(moved.is_active());
    }
    EXPECT_EQ(io->closes, 1);
    // A stream whose fcntl fails keeps its mode.
    nx::tls::IO_stream_impl stream(7, io);
    // Counting_io answers -1 to fcntl, so the change is reported as failed and the stream still
    // says it is blocking.
    EXPECT_EQ(stream.set_blocking(false), TLSRC_OPERATION_FAILED);
    EXPECT_TRUE(stream.is_blocking());
}

TEST(Send_manager, starts_its_thread_on_the_first_stream_and_stops_with_the_flag)
{
    // Declared before the managers, whose repeaters hold a pointer to it, so that it is destroyed
    // after them.
    std::atomic<bool> stop{false};
    {
        // Never used: no thread, nothing to wait for.
        nx::tls::Send_manager idle(std::make_unique<nx::tls::Direct_send_strategy>(),
                                   std::make_unique<nx::tls::Until_shutdown_repeater>(&stop));
    }
    Socket_pair pair;
    auto stream = pair.stream();
    ASSERT_EQ(stream->set_blocking(false), TLSRC_SUCCESS);
    auto manager = std::make_shared<nx::tls::Send_manager>(std::make_unique<nx::tls::Direct_send_strategy>(),
                                                           std::make_unique<nx::tls::Until_shutdown_repeater>(&stop));
    nx::testing::Log_capture log;
    Socket_pair other;
    const auto stranger = other.stream();
    manager->remove_stream(stranger); // never registered: nothing to find, no thread started
    EXPECT_EQ(log.count("Send_manager: removed stream, fd: " + std::to_string(stranger->get_fd())), 1U);
    manager->add_stream(stream);
    // dup() gives the same socket a second number, and registration goes by the number: this one
    // counts as new, while repeating the first stream below adds no message.
    manager->add_stream(IO_stream_impl::create(::dup(pair.fds[0]), std::make_shared<IO_wrapper>()));
    EXPECT_EQ(log.count("Send_manager: registered stream, fd: "), 2U); // a second descriptor
    manager->add_stream(stream);
    EXPECT_EQ(log.count("Send_manager: registered stream, fd: "), 2U);

    // The thread drains what the socket could not take.
    std::string sent;
    for (int i = 0; i < 40; ++i) {
        const std::string message(32768, static_cast<char>('A' + i % 26));
        stream->send(reinterpret_cast<const std::uint8_t*>(message.data()), 32768);
        sent += message;
    }
    // All 40 * 32768 = 1310720 bytes have to arrive, though nobody calls send() any more; the rest
    // of the queue can only come from the manager's thread.
    EXPECT_TRUE(pair.read_peer(sent.size()) == sent);

    // A peer that stops reading keeps a queue full; the flag still ends the thread.
    for (int i = 0; i < 64; ++i) {
        const std::string message(32768, 'z');
        stream->send(reinterpret_cast<const std::uint8_t*>(message.data()), 32768);
    }
    stop = true;
    // Stopped on a helper thread so that the wait can be limited to 20 s. The flag is set first,
    // as it is what the repeater watches.
    auto stopped = std::async(std::launch::async, [&] { manager->stop(); });
    EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready);
    manager->remove_stream(stream);
}

TEST(Send_manager, a_stream_on_the_number_of_one_closed_without_removal_is_still_drained)
{
    std::atomic<bool> stop{false};
    auto manager = std::make_shared<nx::tls::Send_manager>(std::make_unique<nx::tls::Direct_send_strategy>(),
                                                           std::make_unique<nx::tls::Until_shutdown_repeater>(&stop));
    Socket_pair old_pair;
    auto old_stream = old_pair.stream();
    ASSERT_EQ(old_stream->set_blocking(false), TLSRC_SUCCESS);
    manager->add_stream(old_stream);
    // Noted before the close, after which get_fd() gives -1.
    const int number = old_stream->get_fd();
    old_stream->close(); // as a dropped session's plain handler closes it

    // A new connection on the same number (the kernel gives the lowest free
    // one, most likely that one already).
    Socket_pair pair;
    if (pair.fds[0] != number) {
        // Forces the new connection onto the old number when the kernel chose another. dup3() is
        // told O_CLOEXEC because a duplicate does not inherit that flag, and the spare number is
        // closed so that the stream holds the only one.
        ASSERT_EQ(::dup3(pair.fds[0], number, O_CLOEXEC), number);
        ::close(pair.fds[0]);
        pair.fds[0] = number;
    }
    auto stream = pair.stream();
    ASSERT_EQ(stream->set_blocking(false), TLSRC_SUCCESS);
    manager->add_stream(stream);
    // After 10 s without data the read fails, so a queue that is never drained shows up as a short
    // text instead of a test that hangs.
    const timeval bound{10, 0};
    ASSERT_EQ(::setsockopt(pair.fds[1], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    std::string sent;
    for (int i = 0; i < 40; ++i) {
        const std::string message(32768, static_cast<char>('a' + i % 26));
        stream->send(reinterpret_cast<const std::uint8_t*>(message.data()), 32768);
        sent += message;
    }
    EXPECT_TRUE(pair.read_peer(sent.size()) == sent) << "the queue behind the socket's buffer is never sent";
    stop = true;
    manager->stop();
    manager->remove_stream(stream);
}

TEST(IO_wrapper, descriptor_sets_hold_descriptors_0_to_1023_only)
{
    IO_wrapper io;
    fd_set set;
    // Filled with ones first, so that zero() has every bit to clear and a word it left out would
    // show.
    std::memset(&set, 0xFF, sizeof set);
    io.zero(&set);
    const auto* words = reinterpret_cast<const std::uint64_t*>(&set);
    io.set(70, &set);
    // 70 = 1 * 64 + 6, which is bit 6 of word 1.
    EXPECT_EQ(words[1], std::uint64_t{1} << 6);
    EXPECT_TRUE(io.is_set(70, &set));
    io.set(1023, &set);
    // 1023 = 15 * 64 + 63, the last bit of the last word.
    EXPECT_EQ(words[15], std::uint64_t{1} << 63);
    io.clr(70, &set);
    EXPECT_EQ(words[1], 0u);
    // Outside the set: nothing is written, nothing is reported.
    const fd_set before = set;
    // The set still holds descriptor 1023 here, so the comparison would notice a bit cleared by
    // mistake as well as one added.
    io.set(1024, &set);
    io.set(-1, &set);
    io.clr(4096, &set);
    EXPECT_EQ(std::memcmp(&before, &set, sizeof set), 0);
    EXPECT_FALSE(io.is_set(1024, &set));
    io.zero(&set);
    for (int word = 0; word < 16; ++word) {
        EXPECT_EQ(words[word], 0u) << word;
    }
}

// A stream that only counts the send thread's tries.
class Counting_stream final : public nx::tls::IO_stream_base {
public:
    explicit Counting_stream(int fd) : m_fd(fd) {}
    std::int32_t receive(std::uint8_t*, std::uint32_t) override { return -1; }
    std::int32_t send(const std::uint8_t*, std::uint32_t length) override { return static_cast<std::int32_t>(length); }
    // Leaves the descriptor open: the stream only borrows the number, and the test closes it at
    // the end.
    void close() override {}
    bool isOpen() const override { return true; }
    bool isClosed() const override { return false; }
    // Zero tells the caller that nothing is left in the queue.
    std::int32_t try_to_send() override { return ++tries, 0; }
    std::int32_t get_fd() const override { return m_fd; }
    TLSReturnCodes set_blocking(bool) override { return TLSRC_SUCCESS; }
    bool is_blocking() const override { return false; }
    int tries = 0;

private:
    int m_fd;
};

// Both registered descriptors are writable: select reports two, the strategy
// waits its 100 ms since every stream is ready, then gives each one try and
// keeps the lock. With nothing registered it does not select at all, and a
// descriptor past the set is refused.
TEST(Select_send_strategy, gives_every_writable_stream_one_try)
{
    IO_wrapper io;
    nx::tls::Select_send_strategy strategy(io);
    Socket_pair first, second;
    auto one = std::make_shared<Counting_stream>(first.fds[0]);
    auto two = std::make_shared<Counting_stream>(second.fds[0]);
    // Keyed by descriptor, which is how a ready descriptor leads back to its stream. The table and
    // the strategy's events are filled separately and have to name the same descriptors.
    nx::tls::Stream_table streams{{first.fds[0], one}, {second.fds[0], two}};
    strategy.add_event(first.fds[0]);
    strategy.add_event(second.fds[0]);
    std::mutex mutex;
    // try_to_send() is entered with the lock held, as its caller's table is shared between
    // threads.
    std::unique_lock lock(mutex);
    std::atomic<bool> stop{false};
    nx::tls::Until_shutdown_repeater repeater(&stop);
    nx::testing::Log_capture log;
    const auto start = std::chrono::steady_clock::now();
    strategy.try_to_send(streams, lock, repeater);
    // Only the lower bound is checked, since a busy machine can make the wait longer but not
    // shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_EQ(one->tries, 1);
    EXPECT_EQ(two->tries, 1);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "Selected fd: " + std::to_string(first.fds[0])));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "Selected fd: " + std::to_string(second.fds[0])));

    strategy.remove_event(first.fds[0]);
    strategy.remove_event(second.fds[0]);
    // 1024 is the first number that a descriptor set cannot hold, so it is refused with an error
    // and the strategy is left with no events.
    strategy.add_event(1024);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Event with fd: 1024 could not be added"));
    const auto selects = log.count("Select returned");
    strategy.try_to_send(streams, lock, repeater);
    // With no events the strategy comes back with the lock released, unlike the call above. The
    // unchanged number of "Select returned" messages shows that it did not select, although the
    // table still holds both streams.
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_EQ(one->tries, 1);
    EXPECT_EQ(log.count("Select returned"), selects);
    ::close(first.fds[0]);
    ::close(second.fds[0]);
}

TEST(Epoll_send_strategy, leaves_out_descriptors_with_errors)
{
    IO_wrapper io;
    nx::tls::Epoll_send_strategy strategy(io);
    nx::testing::Log_capture log;
    // Removing a descriptor that was never added is logged and otherwise has no effect.
    strategy.remove_event(12345);
    EXPECT_TRUE(log.contains_text("Event with fd: 12345 could not be deleted"));

    // A connection whose peer is gone reports a hang-up: it is no candidate
    // for sending, while the healthy one is.
    Socket_pair healthy, hung_up;
    ::close(hung_up.fds[1]);
    hung_up.fds[1] = -1;
    // Making the streams passes both first ends to them, so the test does not close those itself.
    nx::tls::Stream_table streams{{healthy.fds[0], healthy.stream()}, {hung_up.fds[0], hung_up.stream()}};
    for (const auto& entry : streams) {
        strategy.add_event(entry.first);
    }
    std::mutex mutex;
    std::unique_lock lock(mutex);
    std::atomic<bool> stop{false};
    nx::tls::Until_shutdown_repeater repeater(&stop);
    strategy.try_to_send(streams, lock, repeater);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "Epoll event error for fd: " + std::to_string(hung_up.fds[0])));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "Epoll event for fd: " + std::to_string(healthy.fds[0])));
    // The negative check matters most: an error entry alone would not show that the descriptor was
    // also left out of the sending.
    EXPECT_FALSE(log.contains_text("Epoll event for fd: " + std::to_string(hung_up.fds[0])));
}

// The send thread learns from epoll when the socket takes data again.
TEST(Epoll_send_strategy, drains_a_queue_as_the_socket_becomes_writable)
{
    // The wrapper and the flag are declared before the manager and are therefore destroyed after
    // it.
    IO_wrapper io;
    std::atomic<bool> stop{false};
    auto manager = std::make_shared<nx::tls::Send_manager>(std::make_unique<nx::tls::Epoll_send_strategy>(io),
                                                           std::make_unique<nx::tls::Until_shutdown_repeater>(&stop));
    Socket_pair pair;
    auto stream = pair.stream();
    ASSERT_EQ(stream->set_blocking(false), TLSRC_SUCCESS);
    nx::testing::Log_capture log;
    manager->add_stream(stream);
    std::string sent;
    for (int i = 0; i < 40; ++i) {
        const std::string message(32768, static_cast<char>('A' + i % 26));
        stream->send(reinterpret_cast<const std::uint8_t*>(message.data()), 32768);
        sent += message;
    }
    const timeval bound{10, 0};
    ASSERT_EQ(::setsockopt(pair.fds[1], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    EXPECT_TRUE(pair.read_peer(sent.size()) == sent);
    // Shows that the bytes went out because epoll reported the socket, and not by some other
    // route.
    EXPECT_TRUE(log.contains_text("Epoll event for fd: " + std::to_string(stream->get_fd())));
    // Set only after the peer has everything, because stopping earlier could leave part of the
    // queue unsent.
    stop = true;
    manager->stop();
    manager->remove_stream(stream);
}

// Each stream of a send manager written by an application thread of its
// own while the manager's thread sends what the socket did not take; one
// stream switches between the modes as a session does (the mode first, then
// its registration), and another thread registers and removes streams of its
// own all the while. Every byte arrives once and in order, and the stop
// ends the thread. For each of the three strategies.
enum class Strategy { direct, epoll, select };

// Runs the same test once for each strategy. The wrapper is a member of the fixture, so it
// outlives the manager that the test body creates around the strategy.
class Send_manager_threads : public testing::TestWithParam<Strategy> {
protected:
    std::unique_ptr<nx::tls::Send_strategy_base> strategy()
    {
        switch (GetParam()) {
        case Strategy::epoll:
            return std::make_unique<nx::tls::Epoll_send_strategy>(m_io);
        case Strategy::select:
            return std::make_unique<nx::tls::Select_send_strategy>(m_io);
        // Covers direct and also makes sure that every path returns a strategy.
        default:
            return std::make_unique<nx::tls::Direct_send_strategy>();
        }
    }

    IO_wrapper m_io;
};

TEST_P(Send_manager_threads, senders_mode_switches_and_registrations_meet_the_send_thread)
{
    std::atomic<bool> stop{false};
    auto manager =
        std::make_shared<nx::tls::Send_manager>(strategy(), std::make_unique<nx::tls::Until_shutdown_repeater>(&stop));
    const int messages = nx::testing::rounds(300, 3000);
    std::vector<std::string> sequence;
    std::string expected;
    for (int i = 0; i < messages; ++i) {
        // Sizes jump about between 1 and 16384 bytes: i = 0 gives 1, i = 1 gives 7920, i = 2 gives
        // 15839 and i = 3 gives 7374. The letter changes with every message, so a lost or swapped
        // one alters the text.
        sequence.emplace_back(1 + (i * 7919) % 16384, static_cast<char>('a' + i % 26));
        expected += sequence.back();
    }
    constexpr std::size_t streams = 3;
    std::array<Socket_pair, streams> pairs;
    // Readers slower than the writers, so that queues build up for the
    // send thread to drain while the writers still add to them.
    std::vector<std::shared_future<std::string>> readers;
    for (auto& pair : pairs) {
        const timeval bound{30, 0}; // a byte lost must not hold the reader for ever
        ASSERT_EQ(::setsockopt(pair.fds[1], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
        // The descriptor and the size are copied into the task, and the small buffer of 1024 bytes
        // keeps the reader slow. The future is shared because the writer waits on it while the
        // main thread takes the text.
        readers.push_back(std::async(std::launch::async, [fd = pair.fds[1], size = expected.size()] {
            std::string text;
            char buffer[1024];
            while (text.size() < size) {
                const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - text.size()));
                if (n <= 0) {
                    break;
                }
                text.append(buffer, static_cast<std::size_t>(n));
            }
            return text;
        }).share());
    }
    // Counts the writers that still have messages to send; the registering thread below runs until
    // it reaches zero.
    std::atomic<std::size_t> writing{streams};
    // Declared after the pairs and the readers, so that leaving the test early joins the threads
    // before those are destroyed.
    std::vector<std::jthread> threads;
    for (std::size_t s = 0; s < streams; ++s) {
        threads.emplace_back([&, s] {
            const auto stream = pairs[s].stream();
            EXPECT_EQ(stream->set_blocking(false), TLSRC_SUCCESS);
            manager->add_stream(stream);
            for (int i = 0; i < messages; ++i) {
                // Stream 0 sends messages 25 to 34 of every 50 in blocking mode. Its queue may
                // still hold bytes when it is taken from the manager, and the next blocking send
                // has to put those out first to keep the order. The last message of a run of 300
                // has 299 % 50 = 49, so the stream ends non-blocking and registered.
                if (s == 0 && i % 50 == 25) {
                    EXPECT_EQ(stream->set_blocking(true), TLSRC_SUCCESS);
                    manager->remove_stream(stream);
                } else if (s == 0 && i % 50 == 35) {
                    EXPECT_EQ(stream->set_blocking(false), TLSRC_SUCCESS);
                    manager->add_stream(stream);
                }
                const auto& message = sequence[static_cast<std::size_t>(i)];
                // The full length is expected in either mode, whether the bytes went to the socket
                // or to the queue.
                EXPECT_EQ(stream->send(reinterpret_cast<const std::uint8_t*>(message.data()),
                                       static_cast<std::uint32_t>(message.size())),
                          static_cast<std::int32_t>(message.size()));
            }
            --writing;
            // The stream stays registered until its queue is out: the peer
            // reads it all first.
            readers[s].wait();
            manager->remove_stream(stream);
        });
    }
    threads.emplace_back([&] {
        while (writing > 0) {
            // Each round opens and closes its own pair, so descriptor numbers are reused quickly
            // while the send thread is at work. The stream is removed before it is closed, while
            // get_fd() still gives the number it was registered under.
            Socket_pair passing;
            const auto stream = passing.stream();
            stream->set_blocking(false);
            manager->add_stream(stream);
            stream->send(reinterpret_cast<const std::uint8_t*>("passing"), 7);
            manager->remove_stream(stream);
            stream->close();
        }
    });
    for (std::size_t s = 0; s < streams; ++s) {
        const std::string received = readers[s].get();
        // The size is compared first because it gives a readable message; the texts themselves are
        // too long to print.
        EXPECT_EQ(received.size(), expected.size()) << "stream " << s;
        EXPECT_TRUE(received == expected) << "stream " << s;
    }
    // Joins all the threads. The manager may only be stopped after that, since they still add and
    // remove streams and rely on its thread to drain them.
    threads.clear();
    stop = true;
    auto stopped = std::async(std::launch::async, [&] { manager->stop(); });
    EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(Strategies, Send_manager_threads,
                         testing::Values(Strategy::direct, Strategy::epoll, Strategy::select),
                         [](const testing::TestParamInfo<Strategy>& info) {
                             // The returned text ends the name of each test instance, so a failure
                             // names its strategy instead of an index.
                             return info.param == Strategy::direct  ? std::string("direct")
                                    : info.param == Strategy::epoll ? std::string("epoll")
                                                                    : std::string("select");
                         });

TEST(Helpers, texts_codes_and_time_windows)
{
    EXPECT_EQ(nx::tls::qz_tls_session_status_to_string(TLSSESSION_CLOSED), "TLSSESSION_CLOSED");
    // Each enumeration has its own range: 4 is unknown as a session status but a valid drop status
    // on the next line. Values without a name give "UNDEFINED".
    EXPECT_EQ(nx::tls::qz_tls_session_status_to_string(static_cast<TLSSessionStatus>(4)), "UNDEFINED");
    EXPECT_EQ(nx::tls::qz_tls_drop_status_to_string(static_cast<TLSDropStatus>(4)), "TLSDROP_PERFORMED");
    EXPECT_EQ(nx::tls::qz_tls_drop_status_to_string(static_cast<TLSDropStatus>(9)), "UNDEFINED");
    using nx::tls_manager::Tls_error_code;
    EXPECT_EQ(nx::tls::convert_return_codes(Tls_error_code::unknown_error), TLSRC_SUCCESS);
    EXPECT_EQ(nx::tls::convert_return_codes(Tls_error_code::no_certs_for_cert_set), TLSRC_NO_CERTS_FOR_CERT_SET);
    EXPECT_EQ(nx::tls::convert_return_codes(Tls_error_code::cert_store_unavailable), TLSRC_CERT_STORE_UNAVAILABLE);
    EXPECT_EQ(nx::tls::convert_return_codes(Tls_error_code::cert_issuer_not_found), TLSRC_UNSUPPORTED);

    const nx::tls::Time_checker checker(std::make_shared<IO_wrapper>());
    const std::int64_t now = ::time(nullptr);
    // A pair of zeros sets no limit. Otherwise the second value acts as a length in seconds from
    // the first, not as an end time: {now - 3600, 10} ran out 3590 s ago, while {now - 1, 3600}
    // still has almost an hour left.
    EXPECT_TRUE(checker.is_system_time_inside_boundaries({0, 0}));
    EXPECT_TRUE(checker.is_system_time_inside_boundaries({now - 1, 3600}));
    EXPECT_FALSE(checker.is_system_time_inside_boundaries({now + 3600, 10}));
    EXPECT_FALSE(checker.is_system_time_inside_boundaries({now - 3600, 10}));

    // No stream takes over the first end in this test, so it is closed by hand below.
    Socket_pair pair;
    nx::testing::Log_capture log;
    nx::tls::set_rcv_timeout(std::make_shared<IO_wrapper>(), pair.fds[1], 1500);
    timeval value{};
    socklen_t length = sizeof value;
    ::getsockopt(pair.fds[1], SOL_SOCKET, SO_RCVTIMEO, &value, &length);
    // 1500 ms has to be split, as timeval keeps whole seconds apart from microseconds: 1 s and 500
    // * 1000 = 500000 us.
    EXPECT_EQ(value.tv_sec, 1);
    EXPECT_EQ(value.tv_usec, 500000);
    EXPECT_TRUE(log.contains_text("Timeout value: 1500 ms set for fd: "));
    ::close(pair.fds[0]);
}

} // namespace
