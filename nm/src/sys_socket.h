#pragma once
// The system calls beneath the socket classes, returned unchanged.
#include <netinet/in.h>
#include <sys/types.h>
#include <cstddef>

namespace oz::udpnm::sys {

int udp_socket_ipv4();
int udp_socket_ipv6();
ssize_t receive(int descriptor, void* buffer, std::size_t length);
ssize_t send_to(int descriptor, const void* bytes, std::size_t length, const sockaddr_in& destination);
ssize_t send_to(int descriptor, const void* bytes, std::size_t length, const sockaddr_in6& destination);
int close(int descriptor);

} // namespace oz::udpnm::sys
