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
std::time_t IO_wrapper::time() { return ::time(nullptr); }

Socket_wrapper::Socket_wrapper(int fd, std::shared_ptr<IO_interface> io) : m_fd(fd), m_io(std::move(io))
{
    log().LogDebug() << "Socket_wrapper: created, fd: " << m_fd;
}

Socket_wrapper::Socket_wrapper(Socket_wrapper&& other) noexcept : m_fd(other.m_fd), m_io(std::move(other.m_io))
{
    other.m_fd = -1;
    log().LogDebug() << "Socket_wrapper: moved, fd: " << m_fd;
}

Socket_wrapper::~Socket_wrapper()
{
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
    release();
}

} // namespace nx::tls
