#include "unix_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace sfwhost {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

int connect_unix(const std::string& path, std::chrono::milliseconds wait, std::string& why)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        why = "the socket path \"" + path + "\" is empty or longer than " +
              std::to_string(sizeof(address.sun_path) - 1) + " bytes";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const Clock::time_point end = Clock::now() + wait;
    for (;;) {
        // Not blocking: a bus that listens but does not accept (its backlog
        // full) would hold a blocking connect past the wait.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            why = std::string("socket: ") + std::strerror(errno);
            return -1;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                why = std::string("fcntl: ") + std::strerror(errno);
                ::close(fd);
                return -1;
            }
            return fd;
        }
        const int error = errno;
        ::close(fd);
        // Only a bus not (yet) listening or not accepting now is worth another try.
        if ((error != ENOENT && error != ECONNREFUSED && error != EINTR && error != EAGAIN) || Clock::now() >= end) {
            why = "cannot connect to " + path + ": " + std::strerror(error);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, std::max(1, remaining_ms(end)))));
    }
}

bool write_all(int fd, const uint8_t* data, std::size_t length, std::chrono::milliseconds wait)
{
    const Clock::time_point end = Clock::now() + wait;
    std::size_t at = 0;
    while (at < length) {
        const ssize_t n = ::send(fd, data + at, length - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int left = remaining_ms(end);
            if (left == 0) {
                return false;
            }
            if (::poll(&p, 1, left) < 0 && errno != EINTR) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

long read_some(int fd, uint8_t* data, std::size_t capacity)
{
    for (;;) {
        const ssize_t n = ::recv(fd, data, capacity, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<long>(n);
    }
}

}  // namespace sfwhost
