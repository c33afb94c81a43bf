#pragma once

// A UNIX stream connect waits while the server's backlog is full (a server
// that stopped accepting), without end unless the socket has a send
// time-out, which the kernel applies to the connect as well (EAGAIN). This
// sets one for the connect and takes it off again: a send time-out would
// start afresh with every send, so each client gives its requests a
// deadline of its own, as a point in time (platform/wait's poll_until). An
// interrupted connect goes on for the time left: signals never stretch the
// deadline.

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

namespace nx::security {

// The same through the caller's own connect call (a system-call wrapper
// that tests replace): `connect()` connects `fd` and returns 0 or the error
// number.
template <typename Connect>
int connect_within(int fd, std::chrono::milliseconds timeout, Connect connect)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int failure = ETIMEDOUT;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            failure = ETIMEDOUT;
            break;
        }
        const timeval limit{static_cast<time_t>(left.count() / 1000000),
                            static_cast<suseconds_t>(left.count() % 1000000)};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        failure = connect();
        if (failure != EINTR) {
            break;
        }
    }
    const timeval none{};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    return failure == EAGAIN ? ETIMEDOUT : failure;
}

// 0 once `fd` is connected to `address`; otherwise the error, ETIMEDOUT when
// the time ran out.
inline int connect_within(int fd, const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout)
{
    return connect_within(fd, timeout, [&] { return ::connect(fd, address, length) == 0 ? 0 : errno; });
}

} // namespace nx::security
