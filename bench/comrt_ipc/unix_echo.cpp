/*
 * Carries length-prefixed frames over UNIX stream sockets and runs the servers that send each
 * frame back. A frame is a 32-bit length in the machine's own byte order, then that many payload
 * bytes. The plain echo servers read and answer a connection on one thread; the relay has one
 * thread read its connection and hand each frame to the answering thread named by the frame's
 * first byte. read_frames serves both ways of reading, blocking or through an asio event loop, and
 * keeps the calling thread until the stream ends or the callback returns false. The servers close
 * the connections they accept and leave the listener to their caller.
 */
#include "unix_echo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>

#include "nx/com/futex.h"

namespace nx::bench::ipc {

namespace {

bool make_address(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path that fills sun_path exactly is refused too, so the zeroed struct always keeps a
    // terminating null after the copy.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// A socket read from an event loop is non-blocking: a writer that finds it
// full waits for room.
bool waited_for_room(int fd)
{
    // Reads the errno of the send that just failed, so nothing may run between that send and this
    // check.
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    pollfd wait{fd, POLLOUT, 0};
    // A hang-up or socket error also ends the poll with a positive result; the caller's next send
    // then reports the failure.
    return ::poll(&wait, 1, -1) >= 0 || errno == EINTR;
}

// Loops because a stream socket may take only part of the bytes. Size 0 succeeds without a system
// call, which is how an empty payload passes.
bool write_all(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // Without MSG_NOSIGNAL, a peer that has gone would end the process with SIGPIPE instead of
        // returning an error.
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || waited_for_room(fd))) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of stream (0) counts as failure even in the middle of a frame, so the bytes already
        // stored must not be used.
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int listen_unix(const std::string& path)
{
    sockaddr_un address{};
    if (!make_address(path, address)) {
        return -1;
    }
    struct stat info {};
    // A socket file left by an earlier run would make bind fail. lstat does not follow links, and
    // a file of another kind is kept, so bind then fails on it.
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connect_unix(const std::string& path)
{
    sockaddr_un address{};
    if (!make_address(path, address)) {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Prefix and payload leave in separate sends, so a socket needs a single writer at a time here;
// threads that share one use write_frame_at_once.
bool write_frame(int fd, const std::vector<std::uint8_t>& bytes)
{
    const auto size = static_cast<std::uint32_t>(bytes.size());
    return write_all(fd, &size, sizeof size) && write_all(fd, bytes.data(), bytes.size());
}

bool read_frame(int fd, std::vector<std::uint8_t>& bytes)
{
    std::uint32_t size = 0;
    if (!read_all(fd, &size, sizeof size)) {
        return false;
    }
    bytes.resize(size);
    return read_all(fd, bytes.data(), size);
}

// Hands out the next frame without copying it: data points into m_buffer and holds only until the
// next call, which may move or resize the buffer. One read can bring several frames, and these are
// returned one per call before the socket is read again.
bool Frame_reader::next(const std::uint8_t*& data, std::size_t& size)
{
    for (;;) {
        const std::size_t held = m_end - m_start;
        if (held >= sizeof(std::uint32_t)) {
            std::uint32_t length = 0;
            std::memcpy(&length, m_buffer.data() + m_start, sizeof length);
            const std::size_t whole = sizeof length + length;
            if (held >= whole) {
                data = m_buffer.data() + m_start + sizeof length;
                size = length;
                m_start += whole;
                return true;
            }
            // A 64 KiB payload makes whole 65540, so a buffer of 65536 bytes must grow before the
            // frame can fit.
            if (whole > m_buffer.size()) {
                m_buffer.resize(whole);
            }
        }
        // Moves the unread bytes to the front once the space from m_start on could not hold a
        // prefix and a 64 KiB payload. Without it the space behind m_end would run out, and a read
        // of zero bytes would look like end of stream.
        if (m_start != 0 && m_buffer.size() - m_start < sizeof(std::uint32_t) + 64 * 1024) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_start, held);
            m_start = 0;
            m_end = held;
        }
        ssize_t n = 0;
        do {
            n = ::read(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            return false;
        }
        m_end += static_cast<std::size_t>(n);
    }
}

// Gathers prefix and payload into one sendmsg, so small frames from several threads do not mix on
// a shared socket. That holds only while the socket takes the frame whole: a remainder goes out in
// further sends, between which another writer's bytes may land.
bool write_frame_at_once(int fd, const std::uint8_t* data, std::size_t size)
{
    auto length = static_cast<std::uint32_t>(size);
    iovec pieces[2] = {{&length, sizeof length}, {const_cast<std::uint8_t*>(data), size}};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = 2;
    ssize_t n = 0;
    do {
        n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (n < 0 && (errno == EINTR || waited_for_room(fd)));
    if (n < 0) {
        return false;
    }
    // The rest of a frame the socket cut, if any.
    const auto sent = static_cast<std::size_t>(n);
    // With a 64 byte payload, sent = 2 leaves 2 prefix bytes and the whole payload. sent = 20
    // skips this branch and leaves 48 bytes from offset 16; sent = 68 leaves nothing.
    if (sent < sizeof length) {
        return write_all(fd, reinterpret_cast<const std::uint8_t*>(&length) + sent, sizeof length - sent) &&
            write_all(fd, data, size);
    }
    return write_all(fd, data + (sent - sizeof length), size - (sent - sizeof length));
}

namespace {

// Frames cut from the reads of an event loop. Each frame is handed out from
// a completion of its own, as the runtime's stream connection delivers each
// piece from the completion of the read that brought it: the first frame of
// a read in that read's completion, every further one that came with it on a
// turn of its own. (The connection reads a frame's header and its payload as
// two pieces; here both count as one.) The next read starts once all have
// been handed out.
class Event_loop_reader {
public:
    Event_loop_reader(int fd, const std::function<bool(const std::uint8_t*, std::size_t)>& deliver)
        : m_socket(m_io), m_buffer(64 * 1024), m_deliver(deliver)
    {
        // A descriptor of its own, which the socket object closes.
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // If the duplicate could not be made, the socket stays closed and run() returns at once,
        // as for a stream that has ended. The duplicate shares its status flags with fd, so the
        // non-blocking mode asio sets also applies to writers on fd; hence waited_for_room.
        if (own >= 0) {
            m_socket.assign(asio::local::stream_protocol(), own);
        }
    }

    void run()
    {
        if (m_socket.is_open()) {
            read();
            // Returns once no read or posted turn is pending, which happens after a read error,
            // end of stream or a refused frame.
            m_io.run();
        }
    }

private:
    // At most one read is pending, and the buffer is moved or resized only between reads, since
    // asio writes straight into it.
    void read()
    {
        m_socket.async_read_some(asio::buffer(m_buffer.data() + m_end, m_buffer.size() - m_end),
                                 [this](const std::error_code& error, std::size_t received) {
                                     if (!error) {
                                         m_end += received;
                                         hand_out();
                                     }
                                 });
    }

    // The next whole frame held, then a turn for the one after it or a read.
    void hand_out()
    {
        const std::size_t whole = next_frame_size();
        if (whole != 0 && m_end - m_start >= whole) {
            if (!m_deliver(m_buffer.data() + m_start + sizeof(std::uint32_t), whole - sizeof(std::uint32_t))) {
                return;
            }
            m_start += whole;
            const std::size_t after = next_frame_size();
            if (after != 0 && m_end - m_start >= after) {
                // m_start is already past the delivered frame, so the posted turn starts at the
                // next one. No read is started here; the last turn does that.
                asio::post(m_io, [this] { hand_out(); });
                return;
            }
        } else if (whole > m_buffer.size()) {
            m_buffer.resize(whole);
        }
        // At the first size of 65536, one consumed 68 byte frame leaves 65468, less than 65540, so
        // the rest moves to the front.
        if (m_start != 0 && m_buffer.size() - m_start < sizeof(std::uint32_t) + 64 * 1024) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
            m_end -= m_start;
            m_start = 0;
        }
        read();
    }

    // Length prefix plus payload of the frame that starts at m_start; 0 while
    // its prefix has not all arrived.
    std::size_t next_frame_size() const
    {
        std::uint32_t length = 0;
        if (m_end - m_start < sizeof length) {
            return 0;
        }
        std::memcpy(&length, m_buffer.data() + m_start, sizeof length);
        return sizeof length + length;
    }

    asio::io_context m_io{1};
    asio::local::stream_protocol::socket m_socket;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_start{0};
    std::size_t m_end{0};
    // Only a reference: the callable must outlive run().
    const std::function<bool(const std::uint8_t*, std::size_t)>& m_deliver;
};

} // namespace

void read_frames(int fd, Reading reading, const std::function<bool(const std::uint8_t*, std::size_t)>& deliver)
{
    if (reading == Reading::event_loop) {
        Event_loop_reader(fd, deliver).run();
        return;
    }
    Frame_reader reader(fd);
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // The callback must copy what it wants to keep, as the next round may overwrite the frame.
    while (reader.next(data, size) && deliver(data, size)) {}
}

// Serves one connection to its end. The bytes of an answerer have no lock, only the release and
// acquire on turn, so each caller must wait for its reply before it sends again.
void serve_relay(int listener, Reading reading)
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct Answerer {
        std::atomic<std::uint32_t> turn{0};
        std::vector<std::uint8_t> bytes;
        std::thread thread;
    };
    std::array<Answerer, relay_callers> answerers;
    std::atomic<bool> ended{false};
    // A frame this small leaves in one piece: the answerers need no lock.
    for (auto& answerer : answerers) {
        answerer.thread = std::thread([&answerer, &ended, fd] {
            for (std::uint32_t seen = 0;;) {
                // The futex sleeps only if turn still equals seen, so a frame handed over between
                // this check and the wait is not missed.
                while (answerer.turn.load(std::memory_order_acquire) == seen && !ended.load()) {
                    nx::com::futex::wait(answerer.turn, seen);
                }
                if (ended.load()) {
                    return;
                }
                seen = answerer.turn.load(std::memory_order_acquire);
                write_frame_at_once(fd, answerer.bytes.data(), answerer.bytes.size());
            }
        });
    }
    read_frames(fd, reading, [&answerers](const std::uint8_t* data, std::size_t size) {
        if (size == 0 || data[0] >= relay_callers) {
            return false;
        }
        auto& answerer = answerers[data[0]];
        answerer.bytes.assign(data, data + size);
        answerer.turn.fetch_add(1, std::memory_order_release);
        nx::com::futex::wake(answerer.turn, 1);
        return true;
    });
    // Set before the turns change, so a woken answerer finds it. Changing turn also keeps one that
    // is about to sleep from doing so, and all are joined before fd closes and the locals they
    // refer to go away.
    ended.store(true);
    for (auto& answerer : answerers) {
        answerer.turn.fetch_add(1);
        nx::com::futex::wake_all(answerer.turn);
        answerer.thread.join();
    }
    ::close(fd);
}

void serve_echo(int listener)
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    while (read_frame(fd, bytes) && write_frame(fd, bytes)) {}
    ::close(fd);
}

void serve_echo_each(int listener)
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // The thread is detached and may outlive this call, so it takes fd by value and closes it
        // itself. The accept loop ends when accept fails, as after run_raw_many shuts the listener
        // down.
        std::thread([fd] {
            std::vector<std::uint8_t> bytes;
            while (read_frame(fd, bytes) && write_frame(fd, bytes)) {}
            ::close(fd);
        }).detach();
    }
}

} // namespace nx::bench::ipc
