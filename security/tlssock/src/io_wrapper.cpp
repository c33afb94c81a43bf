/*
 * Forwards socket, epoll, select and clock operations to the system and hands their results back
 * unchanged, with errno left for the caller to read. The descriptor-set helpers make no system
 * call: they change the bits of an fd_set themselves, through shared functions for the range, the
 * word and the bit. Socket_wrapper sits on top, holding one descriptor and closing it through the
 * interface it was given; a descriptor of -1 marks a wrapper that has nothing left to close.
 */
#include "io_wrapper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logging.h"

namespace nx::tls {

int IO_wrapper::accept(int fd, sockaddr* address, socklen_t* length)
{
    // Descriptors must not leak into programs the application starts.
    return ::accept4(fd, address, length, SOCK_CLOEXEC);
}
// The flag goes in with the creating call, so no other thread can fork and start a program between
// the creation and a later fcntl.
int IO_wrapper::socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }
int IO_wrapper::bind(int fd, const sockaddr* address, socklen_t length) { return ::bind(fd, address, length); }
int IO_wrapper::listen(int fd, int backlog) { return ::listen(fd, backlog); }
int IO_wrapper::connect(int fd, const sockaddr* address, socklen_t length) { return ::connect(fd, address, length); }
int IO_wrapper::setsockopt(int fd, int level, int option, const void* value, socklen_t length)
{
    return ::setsockopt(fd, level, option, value, length);
}
ssize_t IO_wrapper::send(int fd, const void* data, std::size_t length, int flags)
{
    // A vanished peer is an error result, never a SIGPIPE for the process.
    return ::send(fd, data, length, flags | MSG_NOSIGNAL);
}
ssize_t IO_wrapper::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
int IO_wrapper::fcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int IO_wrapper::close(int fd) { return ::close(fd); }
int IO_wrapper::epoll_create1(int flags) { return ::epoll_create1(flags); }
int IO_wrapper::epoll_wait(int epoll_fd, epoll_event* events, int max_events, int timeout_ms)
{
    return ::epoll_wait(epoll_fd, events, max_events, timeout_ms);
}
int IO_wrapper::epoll_ctl(int epoll_fd, int operation, int fd, epoll_event* event)
{
    return ::epoll_ctl(epoll_fd, operation, fd, event);
}
int IO_wrapper::select(int count, fd_set* read, fd_set* write, fd_set* error, timeval* timeout)
{
    return ::select(count, read, write, error, timeout);
}

namespace {

constexpr int set_bits = 1024;
constexpr int word_bits = 64;
// Ties both constants to the platform's fd_set, so that the 1024 / 64 = 16 words cleared by zero()
// are the whole set.
static_assert(sizeof(fd_set) * 8 == set_bits, "a descriptor set of 1024 bits");

bool in_set_range(int fd) { return fd >= 0 && fd < set_bits; }

std::uint64_t* words_of(fd_set* set) { return reinterpret_cast<std::uint64_t*>(set); }
const std::uint64_t* words_of(const fd_set* set) { return reinterpret_cast<const std::uint64_t*>(set); }

// The one is 64 bits wide because shifting a plain int by 32 or more is undefined. Descriptor 70
// gives bit 70 % 64 = 6 of word 70 / 64 = 1.
std::uint64_t bit_of(int fd) { return std::uint64_t{1} << (fd % word_bits); }

} // namespace

void IO_wrapper::clr(int fd, fd_set* set)
{
    if (in_set_range(fd)) {
        words_of(set)[fd / word_bits] &= ~bit_of(fd);
    }
}

bool IO_wrapper::is_set(int fd, const fd_set* set)
{
    // The range test comes first and short-circuits, so a descriptor outside the set reads no
    // memory and counts as not set.
    return in_set_range(fd) && (words_of(set)[fd / word_bits] & bit_of(fd)) != 0;
}

void IO_wrapper::set(int fd, fd_set* set)
{
    if (in_set_range(fd)) {
        words_of(set)[fd / word_bits] |= bit_of(fd);
    }
}

void IO_wrapper::zero(fd_set* set)
{
    for (int word = 0; word < set_bits / word_bits; ++word) {
        words_of(set)[word] = 0;
    }
}

std::time_t IO_wrapper::time() { return ::time(nullptr); }

Socket_wrapper::Socket_wrapper(int fd, std::shared_ptr<IO_interface> io) : m_fd(fd), m_io(std::move(io))
{
    log().LogDebug() << "Socket_wrapper: created, fd: " << m_fd;
}

Socket_wrapper::Socket_wrapper(Socket_wrapper&& other) noexcept : m_fd(other.m_fd), m_io(std::move(other.m_io))
{
    // The source's destructor now finds nothing to close. It must not try, since its m_io is empty
    // after the move.
    other.m_fd = -1;
    log().LogDebug() << "Socket_wrapper: moved, fd: " << m_fd;
}

Socket_wrapper::~Socket_wrapper()
{
    // Logged before close(), which resets m_fd to -1.
    log().LogDebug() << "Socket_wrapper: destruction, fd: " << m_fd;
    close();
}

void Socket_wrapper::release()
{
    log().LogDebug() << "Socket_wrapper: released, fd: " << m_fd;
    m_fd = -1;
}

void Socket_wrapper::close()
{
    if (!is_active()) {
        return;
    }
    if (m_io->close(m_fd) < 0) {
        log().LogError() << "Socket_wrapper: closing connection failed: " << std::strerror(errno) << ", fd: " << m_fd;
    } else {
        log().LogDebug() << "Socket_wrapper: connection closed, fd: " << m_fd;
    }
    // Runs after a failed close too: Linux frees the number even when close reports an error, and
    // a second try could hit a descriptor opened since.
    release();
}

} // namespace nx::tls
