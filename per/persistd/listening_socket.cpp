#include "listening_socket.h"

#include <cerrno>
#include <system_error>

#include <sys/socket.h>
#include <sys/un.h>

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
    const int descriptor = ::accept4(socket.get_raw(), nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor < 0) {
        // EINVAL: stop() shut the socket down; EINTR: a stop signal arrived.
        if (errno == EINTR || errno == EINVAL) {
            return result;
        }
        throw std::system_error(errno, std::system_category(), "Socket::accept()");
    }
    auto connection = std::make_unique<configuration_helper::Socket>(descriptor);
    const auto [gid, uid] = connection->get_peer_id();
    result.peer_gid = gid;
    result.peer_uid = uid;
    result.socket = std::make_unique<configuration_helper::JsonSocket>(std::move(connection));
    return result;
}

void Listening_socket::stop() noexcept
{
    static_assert(std::atomic<bool>::is_always_lock_free);
    stop_requested.store(true);
    ::shutdown(socket.get_raw(), SHUT_RDWR);
}

} // namespace persistency
