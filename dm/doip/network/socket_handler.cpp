#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include "network/socket_if.h"

namespace oz::dm::doip::network {

int Socket_handler::socket(int family, int type, int protocol)
{
    return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}
int Socket_handler::setsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    return ::setsockopt(fd, level, name, value, length);
}
int Socket_handler::bind(int fd, const sockaddr* address, socklen_t length) { return ::bind(fd, address, length); }
int Socket_handler::listen(int fd, int backlog) { return ::listen(fd, backlog); }
int Socket_handler::poll(pollfd* fds, nfds_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); }
int Socket_handler::accept(int fd, sockaddr* address, socklen_t* length)
{
    return ::accept4(fd, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}
int Socket_handler::shutdown(int fd, int how) { return ::shutdown(fd, how); }
int Socket_handler::close(int fd) { return ::close(fd); }
ssize_t Socket_handler::sendto(int fd, const void* data, std::size_t length, int flags, const sockaddr* address,
                               socklen_t address_length)
{
    return ::sendto(fd, data, length, flags, address, address_length);
}
ssize_t Socket_handler::send(int fd, const void* data, std::size_t length, int flags)
{
    return ::send(fd, data, length, flags);
}
ssize_t Socket_handler::recvfrom(int fd, void* buffer, std::size_t length, int flags, sockaddr* address,
                                 socklen_t* address_length)
{
    return ::recvfrom(fd, buffer, length, flags, address, address_length);
}
ssize_t Socket_handler::recv(int fd, void* buffer, std::size_t length, int flags)
{
    return ::recv(fd, buffer, length, flags);
}
unsigned Socket_handler::if_nametoindex(const char* name) { return ::if_nametoindex(name); }
int Socket_handler::inet_pton(int family, const char* text, void* address)
{
    return ::inet_pton(family, text, address);
}

int Ifaddrs_handler::getifaddrs(ifaddrs** list) { return ::getifaddrs(list); }
void Ifaddrs_handler::freeifaddrs(ifaddrs* list) { ::freeifaddrs(list); }

} // namespace oz::dm::doip::network
