#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include <sys/uio.h>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <asio/ip/udp.hpp>

// Thin wrappers over the datagram socket calls that asio does not offer in the
// form the UDP sockets need. Each takes the native descriptor and reports the
// system's error code; none blocks.
namespace oz::com::service::net::udp::sys {

// IP_MULTICAST_TTL (one byte) or IPV6_MULTICAST_HOPS (int).
std::error_code set_multicast_hops(int fd, bool ipv4, std::uint8_t hops);
// IP_MULTICAST_LOOP or IPV6_MULTICAST_LOOP, both as int.
std::error_code set_multicast_loop(int fd, bool ipv4, bool enabled);
// IP_MULTICAST_IF by the interface's own address.
std::error_code set_multicast_interface_v4(int fd, const asio::ip::address_v4& interface_address);
// IPV6_MULTICAST_IF by interface index (0: let the routing table choose).
std::error_code set_multicast_interface_v6(int fd, unsigned int interface_index);
std::error_code set_reuse_address(int fd);
// SO_BINDTODEVICE.
std::error_code bind_to_device(int fd, const std::string& interface_name);
// IP_ADD_MEMBERSHIP on the interface that owns `interface_address`.
std::error_code join_group_v4(int fd, const asio::ip::address_v4& group, const asio::ip::address_v4& interface_address);
// IPV6_JOIN_GROUP on the interface of that index.
std::error_code join_group_v6(int fd, const asio::ip::address_v6& group, unsigned int interface_index);

// One datagram of the parts' bytes in order to `to`, without waiting; a
// datagram the socket has no room for reports EAGAIN or ENOBUFS.
std::error_code send_datagram(int fd, std::span<const iovec> parts, const asio::ip::udp::endpoint& to);

// The name of the interface with that index; empty when there is none.
std::string interface_name(std::uint64_t index);

} // namespace oz::com::service::net::udp::sys
