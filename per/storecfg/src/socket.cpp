#include "configuration_helper/socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"

namespace configuration_helper {

namespace {

[[noreturn]] void throw_system_error(const char* what) { throw std::system_error(errno, std::system_category(), what); }

} // namespace

Socket::Socket(int descriptor) : m_socket(descriptor)
{
    if (m_socket == -1) {
        throw_system_error("Socket::Socket(int32_t)");
    }
}

Socket::Socket(int domain, int type, int protocol) : Socket(::socket(domain, type, protocol)) {}

Socket::~Socket()
{
    if (m_socket != -1 && ::close(m_socket) != 0) {
        const int error = errno;
        get_logger().LogError() << "close(m_socket) failed with error: " << std::strerror(error);
    }
}

Socket::Socket(Socket&& other) noexcept : m_socket(other.m_socket) { other.m_socket = -1; }

Socket& Socket::operator=(Socket&& other) noexcept
{
    std::swap(m_socket, other.m_socket);
    return *this;
}

void Socket::listen(int backlog)
{
    if (::listen(m_socket, backlog) != 0) {
        throw_system_error("Socket::listen(int32_t)");
    }
}

void Socket::set_send_timeout(std::chrono::milliseconds timeout)
{
    const auto count = std::max<std::chrono::milliseconds::rep>(timeout.count(), 0);
    const timeval value{static_cast<time_t>(count / 1000), static_cast<suseconds_t>((count % 1000) * 1000)};
    if (::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) != 0) {
        throw_system_error("Socket::setsockopt(SO_SNDTIMEO)");
    }
}

void Socket::shutdown()
{
    if (::shutdown(m_socket, SHUT_RDWR) != 0) {
        throw_system_error("Socket::shutdown()");
    }
}

void Socket::sendl(const void* data, unsigned long size, int flags) const
{
    const auto* bytes = static_cast<const char*>(data);
    unsigned long sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL: a vanished peer must surface as an error, not SIGPIPE.
        const ssize_t count = ::send(m_socket, bytes + sent, size - sent, flags | MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_system_error("Socket::sendl(...)");
        }
        sent += static_cast<unsigned long>(count);
    }
}

unsigned long Socket::recv(void* buffer, unsigned long size, int flags) const
{
    ssize_t count = 0;
    do {
        count = ::recv(m_socket, buffer, size, flags);
    } while (count < 0 && errno == EINTR);

    if (count > 0) {
        return static_cast<unsigned long>(count);
    }
    if (count == 0) {
        throw ExceptionSocketClosed("Socket::recv called with closed socket");
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        throw ExceptionSocketTimeout("Socket::recv timeout, retry");
    }
    throw_system_error("Socket::recv(...)");
}

void Socket::recvl(void* buffer, unsigned long size, int flags) const
{
    auto* bytes = static_cast<char*>(buffer);
    unsigned long received = 0;
    while (received < size) {
        received += recv(bytes + received, size - received, flags);
    }
}

Poll_result Socket::poll(short events, unsigned short timeout_ms) const
{
    pollfd entry{};
    entry.fd = m_socket;
    entry.events = events;
    // An interrupted wait goes on for the time left: a signal every few
    // milliseconds must not make the time-out endless.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto left = std::chrono::nanoseconds(std::chrono::milliseconds(timeout_ms));
    int result = 0;
    for (;;) {
        entry.revents = 0;
        const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                               static_cast<long>(left.count() % 1'000'000'000)};
        result = ::ppoll(&entry, 1, &timeout, nullptr);
        if (result >= 0 || errno != EINTR) {
            break;
        }
        left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    }
    if (result < 0) {
        throw_system_error("Socket::poll()");
    }
    return Poll_result{static_cast<std::uint16_t>(entry.revents), result > 0};
}

bool Socket::recvl_with_timeout(void* buffer, unsigned long size, unsigned short& timeout_ms, int flags) const
{
    if (size == 0) {
        return true;
    }
    if (timeout_ms == 0) {
        return false;
    }
    const long budget = timeout_ms;
    const auto start = std::chrono::steady_clock::now();
    const auto remaining_ms = [&] {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return budget - static_cast<long>(spent.count());
    };

    auto* bytes = static_cast<char*>(buffer);
    unsigned long received = 0;
    long remaining = budget;
    while (true) {
        const auto waited = poll(POLLIN, static_cast<unsigned short>(std::clamp(remaining, 0L, budget)));
        if (!waited.ready) {
            remaining = remaining_ms();
            break;
        }
        int available = 0;
        if (::ioctl(m_socket, FIONREAD, &available) != 0) {
            throw_system_error("Socket::recvl_with_timeout()");
        }
        // Nothing waiting although the socket is readable means the peer has
        // gone: the zero-byte receive raises ExceptionSocketClosed.
        const unsigned long wanted = std::min(size - received, static_cast<unsigned long>(std::max(available, 0)));
        received += recv(bytes + received, wanted, flags);
        remaining = remaining_ms();
        if (received == size) {
            break;
        }
        if (remaining < 1) {
            timeout_ms = 0;
            return false;
        }
    }
    timeout_ms = static_cast<unsigned short>(std::max(remaining, 0L));
    return received == size;
}

std::pair<std::uint32_t, std::uint32_t> Socket::get_peer_id() const
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(m_socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        throw_system_error("Socket::getsockopt(...)");
    }
    if (length != sizeof(credentials)) {
        throw std::runtime_error("getsockopt() did not fill the entire struct given");
    }
    return {credentials.gid, credentials.uid};
}

sockaddr_un create_unix_address(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() > sizeof(address.sun_path)) {
        throw std::runtime_error("socket address is to big for unix domain socket path (max size " +
                                 std::to_string(sizeof(address.sun_path)) + "): " + path);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

} // namespace configuration_helper
