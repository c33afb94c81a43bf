#include "udp_system.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace oz::com::service::net::udp::sys {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

template <typename Value>
std::error_code set_option(int fd, int level, int name, const Value& value)
{
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) {
        return last_error();
    }
    return {};
}

} // namespace

std::error_code set_multicast_hops(int fd, bool ipv4, std::uint8_t hops)
{
    if (ipv4) {
        const unsigned char ttl = hops;
        return set_option(fd, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
    }
    const int value = hops;
    return set_option(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, value);
}

std::error_code set_multicast_loop(int fd, bool ipv4, bool enabled)
{
    const int value = enabled ? 1 : 0;
    return ipv4 ? set_option(fd, IPPROTO_IP, IP_MULTICAST_LOOP, value)
                : set_option(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, value);
}

std::error_code set_multicast_interface_v4(int fd, const asio::ip::address_v4& interface_address)
{
    in_addr address{};
    const auto bytes = interface_address.to_bytes();
    std::memcpy(&address.s_addr, bytes.data(), bytes.size());
    return set_option(fd, IPPROTO_IP, IP_MULTICAST_IF, address);
}

std::error_code set_multicast_interface_v6(int fd, unsigned int interface_index)
{
    return set_option(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, interface_index);
}

std::error_code set_reuse_address(int fd)
{
    const int on = 1;
    return set_option(fd, SOL_SOCKET, SO_REUSEADDR, on);
}

std::error_code send_datagram(int fd, std::span<const iovec> parts, const asio::ip::udp::endpoint& to)
{
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(to.data());
    message.msg_namelen = static_cast<socklen_t>(to.size());
    message.msg_iov = const_cast<iovec*>(parts.data());
    message.msg_iovlen = parts.size();
    if (::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        return last_error();
    }
    return {};
}

std::error_code bind_to_device(int fd, const std::string& interface_name)
{
    std::array<char, 40> name{};
    std::strncpy(name.data(), interface_name.c_str(), name.size() - 1);
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.data(), static_cast<socklen_t>(name.size())) != 0) {
        return last_error();
    }
    return {};
}

std::error_code join_group_v4(int fd, const asio::ip::address_v4& group, const asio::ip::address_v4& interface_address)
{
    ip_mreq request{};
    const auto group_bytes = group.to_bytes();
    const auto interface_bytes = interface_address.to_bytes();
    std::memcpy(&request.imr_multiaddr.s_addr, group_bytes.data(), group_bytes.size());
    std::memcpy(&request.imr_interface.s_addr, interface_bytes.data(), interface_bytes.size());
    return set_option(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, request);
}

std::error_code join_group_v6(int fd, const asio::ip::address_v6& group, unsigned int interface_index)
{
    ipv6_mreq request{};
    const auto group_bytes = group.to_bytes();
    std::memcpy(request.ipv6mr_multiaddr.s6_addr, group_bytes.data(), group_bytes.size());
    request.ipv6mr_interface = interface_index;
    return set_option(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, request);
}

std::string interface_name(std::uint64_t index)
{
    if (index == 0 || index > 0xFFFFFFFFu) {
        return {};
    }
    std::array<char, IF_NAMESIZE> name{};
    if (::if_indextoname(static_cast<unsigned int>(index), name.data()) == nullptr) {
        return {};
    }
    return name.data();
}

} // namespace oz::com::service::net::udp::sys
