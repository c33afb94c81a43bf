#pragma once

// The send loop of the security clients' requests on a stream socket:
// sends that never wait (a server that stops reading must not hold the
// caller), and between them a wait for room that the caller bounds.

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace nx::security {

// Sends `size` bytes of `bytes` on `socket` without waiting in a send; when
// the socket has no room, `room()` waits for it (until the caller's
// deadline, a close) and says whether to go on. A signal that interrupts a
// send sends again. Returns the bytes sent: fewer than `size` when a send
// failed or `room()` gave up.
template <typename Room>
std::size_t send_all(int socket, const std::uint8_t* bytes, std::size_t size, Room&& room)
{
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t written = ::send(socket, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Room, or a failure that the next send reports.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && room()) {
            continue;
        }
        break;
    }
    return sent;
}

} // namespace nx::security
