/*
 * Sends a frame from the caller through two relay processes to a provider process and back, over
 * Unix stream sockets at the ends and a connected UDP pair between the relays. The constructor
 * starts the three children by executing the program's own binary again, and run_hop_role
 * recognises such a start and runs the role. In the caller, a reader thread takes replies off the
 * socket and wakes round_trip through a futex counter; the provider hands calls to its pool thread
 * the same way. The design relies on one frame being under way at a time.
 */
#include "hop_chain.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "nx/com/futex.h"

namespace nx::bench::gateway {

namespace {

// A stream socket may take only part of the data, so this goes on until everything is sent.
// MSG_NOSIGNAL turns a vanished peer into a false result instead of a SIGPIPE that would end the
// process.
bool write_all(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// One frame off a stream into `frame`, which keeps the room of the largest:
// its first 4 bytes give its whole length.
bool read_frame(int fd, Frame& frame)
{
    // Set to 0 first, so that every failed read leaves an empty frame, which the receiving threads
    // take as the end.
    frame.size = 0;
    std::size_t have = 0;
    std::uint32_t length = 0;
    // The length is unknown until 4 bytes are in. If a 16-byte frame arrives as 3 and then 13
    // bytes, the first pass keeps the loop going on the first condition, the second reads the
    // length 16 and ends it.
    while (have < sizeof length || have < length) {
        const ssize_t got = ::recv(fd, frame.bytes.data() + have, frame.bytes.size() - have, 0);
        if (got <= 0) {
            return false;
        }
        have += static_cast<std::size_t>(got);
        if (have >= sizeof length) {
            std::memcpy(&length, frame.bytes.data(), sizeof length);
            // A length below its own 4 bytes or above the buffer's limit cannot be a frame;
            // without this check the loop could run out of room.
            if (length < sizeof length || length > largest_frame) {
                return false;
            }
        }
    }
    frame.size = length;
    return true;
}

// The read an event loop starts once it has handed a message on: it tries
// the socket before waiting for it, and finds nothing (one frame is under
// way at a time). It peeks, so that it could never take a byte of the next.
void try_empty_socket(int fd)
{
    std::uint8_t byte = 0;
    ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
}

// An epoll descriptor that reports when `fd` becomes readable, as an event
// loop's does (edge-triggered, as asio registers sockets); -1 on failure.
int readiness_of(int fd)
{
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.fd = fd;
    if (poller >= 0 && ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(poller);
        return -1;
    }
    return poller;
}

// Waits as an event loop's thread does; nothing to wait for without one.
void wait_readable(int poller)
{
    if (poller < 0) {
        return;
    }
    epoll_event ready{};
    // A signal may interrupt the wait, which is then simply repeated. Returning early does no harm
    // either, since the read that follows blocks until a frame is there.
    while (::epoll_wait(poller, &ready, 1, -1) < 0 && errno == EINTR) {}
}

// A daemon's worker: whatever comes in on one side leaves at once on the
// other. An empty datagram, sent when the stream ends, ends the next relay.
int run_relay(int stream, int datagram, Reads reads)
{
    // Registered level-triggered, unlike readiness_of: a socket with unread data is reported again
    // on the next wait.
    const int poller = ::epoll_create1(0);
    for (const int fd : {stream, datagram}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
    }
    Frame buffer;
    for (;;) {
        epoll_event ready[2];
        const int count = ::epoll_wait(poller, ready, 2, -1);
        // A failed wait gives -1, which skips this loop and waits again.
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.fd == stream) {
                if (!read_frame(stream, buffer)) {
                    ::send(datagram, nullptr, 0, 0);
                    return 0;
                }
                ::send(datagram, buffer.bytes.data(), buffer.size, 0);
            } else {
                // A datagram holds exactly one frame, so its length is the frame's length and no
                // header has to be read.
                const ssize_t got = ::recv(datagram, buffer.bytes.data(), buffer.bytes.size(), 0);
                if (got <= 0 || !write_all(stream, buffer.bytes.data(), static_cast<std::size_t>(got))) {
                    return 0;
                }
            }
            // Comes after the message has been passed on, so the next process can already work
            // while this read runs.
            if (reads == Reads::event_loop) {
                try_empty_socket(ready[i].data.fd);
            }
        }
    }
}

// The provider: its I/O thread reads each call and hands it to a pool
// thread, which answers it on the same socket.
int run_provider(int stream, Reads reads)
{
    const int readiness = reads == Reads::event_loop ? readiness_of(stream) : -1;
    if (reads == Reads::event_loop && readiness < 0) {
        return 3;
    }
    // The slot carries one frame from the I/O thread to the pool thread under the mutex; the
    // counter tells that it has been filled.
    std::mutex slot_mutex;
    Frame slot;
    std::atomic<std::uint32_t> calls{0};
    std::thread pool([&] {
        Frame call;
        for (std::uint32_t seen = 0;;) {
            // The futex sleeps only while the counter still equals the value seen, so a call
            // counted between the check and the wait is not missed. The loop also covers wake-ups
            // without a new call.
            while (calls.load() == seen) {
                nx::com::futex::wait(calls, seen);
            }
            seen = calls.load();
            {
                const std::lock_guard lock(slot_mutex);
                // Swapping hands over the frame and leaves the old one in the slot for reuse,
                // which keeps the time under the lock short.
                std::swap(call, slot);
            }
            if (call.size == 0 || !write_all(stream, call.bytes.data(), call.size)) {
                return;
            }
        }
    });
    Frame frame;
    for (bool more = true; more;) {
        wait_readable(readiness);
        // A failed read leaves the size at 0, which ends the pool thread.
        more = read_frame(stream, frame);
        {
            const std::lock_guard lock(slot_mutex);
            std::swap(frame, slot);
        }
        // Counted only after the slot is filled; the other way round, the pool thread could take
        // the previous frame.
        calls.fetch_add(1);
        nx::com::futex::wake(calls, 1);
        if (readiness >= 0) {
            try_empty_socket(stream);
        }
    }
    pool.join();
    if (readiness >= 0) {
        ::close(readiness);
    }
    return 0;
}

int udp_socket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("hop chain: UDP socket");
    }
    return fd;
}

// Both sockets must be bound already, as the target's port is read from the socket itself. Once
// connected, plain send and recv work without addresses, and datagrams from other senders are not
// delivered.
void connect_udp(int from, int to)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(to, reinterpret_cast<sockaddr*>(&address), &length);
    if (::connect(from, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("hop chain: UDP connect");
    }
}

// Used both to write the child's command line and to parse it, so the two cannot drift apart.
const char* name_of(Reads reads)
{
    return reads == Reads::event_loop ? "event_loop" : "blocking";
}

// The child gets exactly the descriptors of its role.
pid_t start_role(const char* role, Reads reads, std::vector<int> fds)
{
    static const char* const self = "/proc/self/exe";
    std::vector<std::string> words{self, "--hop", role, name_of(reads)};
    for (const int fd : fds) {
        words.push_back(std::to_string(fd));
    }
    // The argument list points into the strings of words, so it is built once they are complete,
    // and before the fork, because the child of a process with several threads should make only
    // simple system calls before exec.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Clearing close-on-exec in the child alone lets just these descriptors through exec; the
        // parent's flags stay set, so other children do not inherit them.
        for (const int fd : fds) {
            ::fcntl(fd, F_SETFD, 0);
        }
        ::execv(self, argv.data());
        ::_exit(127);
    }
    if (child < 0) {
        throw std::runtime_error("hop chain: fork");
    }
    return child;
}

} // namespace

// Must run before the program's normal start. It returns true for any command line with --hop and
// enough words, even an unknown role, which gets status 2, so a child never goes on to run the
// benchmarks.
bool run_hop_role(int argc, char** argv, int& status)
{
    if (argc < 5 || std::string_view(argv[1]) != "--hop") {
        return false;
    }
    const std::string_view role = argv[2];
    const Reads reads = std::string_view(argv[3]) == name_of(Reads::event_loop) ? Reads::event_loop : Reads::blocking;
    // Six words for a relay: program, --hop, role, read mode and two descriptors. The provider has
    // one descriptor, hence five.
    if (role == "relay" && argc == 6) {
        status = run_relay(std::atoi(argv[4]), std::atoi(argv[5]), reads);
    } else if (role == "provider" && argc == 5) {
        status = run_provider(std::atoi(argv[4]), reads);
    } else {
        status = 2;
    }
    return true;
}

Hop_chain::Hop_chain(Reads reads)
{
    int caller_pair[2];
    int provider_pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller_pair) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, provider_pair) != 0) {
        throw std::runtime_error("hop chain: socketpair");
    }
    const int udp_b = udp_socket();
    const int udp_a = udp_socket();
    connect_udp(udp_b, udp_a);
    connect_udp(udp_a, udp_b);
    m_caller = caller_pair[0];
    if (reads == Reads::event_loop) {
        m_readiness = readiness_of(m_caller);
        if (m_readiness < 0) {
            throw std::runtime_error("hop chain: epoll");
        }
    }
    m_children.push_back(start_role("relay", reads, {caller_pair[1], udp_b}));
    m_children.push_back(start_role("relay", reads, {provider_pair[0], udp_a}));
    m_children.push_back(start_role("provider", reads, {provider_pair[1]}));
    // The parent keeps only its own end of the caller's pair. A copy of a relay's end left open
    // here would keep the provider from seeing the end of its stream when that relay exits.
    for (const int fd : {caller_pair[1], udp_b, udp_a, provider_pair[0], provider_pair[1]}) {
        ::close(fd);
    }
    // Started last, when the descriptors it reads are set.
    m_reader = std::thread([this] { read_replies(); });
}

Hop_chain::~Hop_chain()
{
    ::shutdown(m_caller, SHUT_RDWR);
    // The shutdown above ends the reader's blocked read, so the join returns. The descriptors are
    // closed only afterwards, while no thread uses them.
    m_reader.join();
    ::close(m_caller);
    if (m_readiness >= 0) {
        ::close(m_readiness);
    }
    // A child that has already exited keeps its process id until waitpid collects it, so the
    // signal cannot reach an unrelated process.
    for (const pid_t child : m_children) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

void Hop_chain::read_replies()
{
    Frame frame;
    for (bool more = true; more;) {
        wait_readable(m_readiness);
        more = read_frame(m_caller, frame);
        {
            const std::lock_guard lock(m_reply_mutex);
            std::swap(frame, m_reply);
        }
        // Counted after a failed read too: the empty frame then in m_reply lets a waiting
        // round_trip return false instead of sleeping on.
        m_replies.fetch_add(1);
        nx::com::futex::wake(m_replies, 1);
        if (m_readiness >= 0) {
            try_empty_socket(m_caller);
        }
    }
}

// Overwrites the first 4 bytes of the frame with its length, so the frame needs at least that
// many. Calls must not overlap, since there is one reply slot.
bool Hop_chain::round_trip(std::vector<std::uint8_t>& frame)
{
    const auto length = static_cast<std::uint32_t>(frame.size());
    std::memcpy(frame.data(), &length, sizeof length);
    // Read before sending: a reply that arrived before a later read would already be counted in
    // it, and the wait would never end.
    const std::uint32_t seen = m_replies.load();
    if (!write_all(m_caller, frame.data(), frame.size())) {
        return false;
    }
    while (m_replies.load() == seen) {
        nx::com::futex::wait(m_replies, seen);
    }
    const std::lock_guard lock(m_reply_mutex);
    return m_reply.size == frame.size();
}

} // namespace nx::bench::gateway
