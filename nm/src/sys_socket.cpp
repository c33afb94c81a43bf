/*
 * Forwards each socket operation to the operating system; on failure the caller gets -1, with the
 * reason left in errno.
 */
#include "sys_socket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace oz::udpnm::sys {

// Close-on-exec from the start, so a program executed meanwhile by another thread cannot inherit
// the descriptor.
int udp_socket_ipv4() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); }

int udp_socket_ipv6() { return ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); }

ssize_t receive(int descriptor, void* buffer, std::size_t length) { return ::recv(descriptor, buffer, length, 0); }

ssize_t send_to(int descriptor, const void* bytes, std::size_t length, const sockaddr_in& destination)
{
    // The size is that of the referenced structure, not of a pointer.
    return ::sendto(descriptor, bytes, length, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
}

ssize_t send_to(int descriptor, const void* bytes, std::size_t length, const sockaddr_in6& destination)
{
    return ::sendto(descriptor, bytes, length, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
}

int close(int descriptor) { return ::close(descriptor); }

} // namespace oz::udpnm::sys
