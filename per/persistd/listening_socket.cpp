/*
 * Sets up a UNIX stream socket and turns each client that connects into an Accepted_connection
 * carrying its JSON socket and kernel-reported credentials. The calls go bind, listen, then accept
 * repeatedly. Another thread or a signal handler may call stop, which shares only the atomic flag
 * and the descriptor with the accepting side.
 */
#include "listening_socket.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"
#include "oz/plk/peers/hung_up.h"

namespace persistency {

Listening_socket::Listening_socket() : socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) {}

void Listening_socket::bind(const std::string& path)
{
    const sockaddr_un address = configuration_helper::create_unix_address(path);
    if (::bind(socket.get_raw(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::system_error(errno, std::system_category(), "Socket::bind(...)");
    }
}

void Listening_socket::listen(int backlog) { socket.listen(backlog); }

Accepted_connection Listening_socket::accept()
{
    Accepted_connection result;
    ucred credentials{};
    int descriptor = -1;
    while (descriptor < 0) {
        descriptor = ::accept4(socket.get_raw(), nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            socklen_t length = sizeof(credentials);
            if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
                break;
            }
            // Nobody to tell apart, so nobody to serve.
            ::close(descriptor);
            // The loop condition is tested again after continue, so the closed number must not
            // stay in place.
            descriptor = -1;
            continue;
        }
        // Copied at once, as later calls may overwrite errno.
        const int error = errno;
        // EINVAL: stop() shut the socket down; EINTR: a stop signal arrived.
        if (error == EINTR || error == EINVAL || stopped()) {
            return result;
        }
        if (error == ECONNABORTED) {
            continue;
        }
        if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) {
            throw std::system_error(error, std::system_category(), "Socket::accept()");
        }
        // exchange yields the old value, so only the first failure of a spell logs; the next
        // accepted client resets it.
        if (!std::exchange(short_of_resources, true)) {
            configuration_helper::get_logger().LogError()
                << "Socket::accept(): " << std::strerror(error) << "; accepting again when resources are back";
        }
        // The pending client stays queued, so retrying without a pause would spin. A stop during
        // the sleep is seen after the next failed accept4.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    short_of_resources = false;
    auto connection = std::make_unique<configuration_helper::Socket>(descriptor);
    result.peer_gid = credentials.gid;
    result.peer_uid = credentials.uid;
    result.peer_pid = credentials.pid;
    result.descriptor = descriptor;
    result.socket = std::make_unique<configuration_helper::JsonSocket>(std::move(connection));
    return result;
}

bool has_hung_up(const Accepted_connection& connection) noexcept
{
    if (connection.descriptor < 0) {
        return false;
    }
    return oz::plk::peers::hung_up(connection.descriptor);
}

void Listening_socket::stop() noexcept
{
    static_assert(std::atomic<bool>::is_always_lock_free);
    // Stored before the shutdown, so an accept4 woken by it finds stopped() true whatever its
    // errno.
    stop_requested.store(true);
    ::shutdown(socket.get_raw(), SHUT_RDWR);
}

} // namespace persistency
