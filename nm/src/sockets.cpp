#include "sockets.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <cstring>
#include <string>
#include "log.h"
#include "sys_socket.h"

namespace oz::udpnm {
namespace {

bool set_int_option(int descriptor, int level, int name, int value)
{
    return ::setsockopt(descriptor, level, name, &value, sizeof value) == 0;
}

unsigned interface_index(const std::string& device) { return device.empty() ? 0 : ::if_nametoindex(device.c_str()); }

template <typename Address>
bool resolve(const std::string& host, int family, Address& address)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return false;
    std::memcpy(&address, result->ai_addr, sizeof address);
    ::freeaddrinfo(result);
    return true;
}

bool prepare_rx_socket(int descriptor)
{
    // The shortest non-zero time-out: a receive on an empty socket waits
    // only the least the system grants (a scheduler tick or two), so one
    // listener thread can poll many channels.
    timeval timeout{0, 1};
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        return false;
    return set_int_option(descriptor, SOL_SOCKET, SO_REUSEPORT, 1) &&
        set_int_option(descriptor, SOL_SOCKET, SO_REUSEADDR, 1);
}

bool join_ipv4(int descriptor, const in_addr& group, const std::string& device)
{
    ip_mreqn request{};
    request.imr_multiaddr = group;
    request.imr_address.s_addr = htonl(INADDR_ANY);
    request.imr_ifindex = static_cast<int>(interface_index(device));
    return ::setsockopt(descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

bool setup_rx_ipv4(int descriptor, const NmSocketConfig& config)
{
    if (!prepare_rx_socket(descriptor))
        return false;
    sockaddr_in group{};
    if (!resolve(config.MulticastGroup, AF_INET, group))
        return false;
    if (!join_ipv4(descriptor, group.sin_addr, config.Device)) {
        log_error("Could not bind IPV4 Rx UDP socket to multi-cast address: ", config.MulticastGroup,
                  " and interface: ", config.Device, ". Check whether application has the necessary capabilities");
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(config.Port);
    local.sin_addr = config.Device.empty() ? in_addr{htonl(INADDR_ANY)} : group.sin_addr;
    return ::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

bool setup_rx_ipv6(int descriptor, const NmSocketConfig& config)
{
    if (!prepare_rx_socket(descriptor))
        return false;
    sockaddr_in6 group{};
    if (!resolve(config.MulticastGroup, AF_INET6, group))
        return false;
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = group.sin6_addr;
    request.ipv6mr_interface = interface_index(config.Device);
    if (::setsockopt(descriptor, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        log_error("Could not bind IPV6 Rx UDP socket to multi-cast address: ", config.MulticastGroup,
                  " and interface: ", config.Device, ". Check whether application has the necessary capabilities");
        return false;
    }
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(config.Port);
    if (!config.Device.empty()) {
        local.sin6_addr = group.sin6_addr;
        local.sin6_scope_id = interface_index(config.Device);
    } else {
        local.sin6_addr = in6addr_any;
    }
    return ::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

bool setup_tx_ipv4(int descriptor, const NmSocketConfig& config, sockaddr_in& destination)
{
    if (!set_int_option(descriptor, SOL_SOCKET, SO_REUSEPORT, 1) ||
        !set_int_option(descriptor, SOL_SOCKET, SO_REUSEADDR, 1)) {
        log_error("Could not set reuse address for IPV4 Tx UDP socket");
        return false;
    }
    if (!set_int_option(descriptor, IPPROTO_IP, IP_MULTICAST_TTL, config.MulticastHops))
        return false;
    sockaddr_in group{};
    if (!resolve(config.MulticastGroup, AF_INET, group))
        return false;
    const bool joined = join_ipv4(descriptor, group.sin_addr, config.Device);
    if (!config.SourceIP.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_port = htons(config.SourcePort);
        if (::inet_pton(AF_INET, config.SourceIP.c_str(), &source.sin_addr) != 1 ||
            ::bind(descriptor, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            log_error("Could not bind IPV4 Tx UDP socket to Source IP and port ", config.SourceIP, " -> ",
                      config.SourcePort);
            return false;
        }
    }
    destination = sockaddr_in{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(config.Port);
    if (::inet_pton(AF_INET, config.MulticastGroup.c_str(), &destination.sin_addr) != 1)
        destination.sin_addr = group.sin_addr;
    return joined;
}

// -1: a system call failed; 0: the group is no IPv6 address; 1: set up.
int setup_tx_ipv6(int descriptor, const NmSocketConfig& config, sockaddr_in6& destination)
{
    if (!set_int_option(descriptor, SOL_SOCKET, SO_REUSEPORT, 1) ||
        !set_int_option(descriptor, SOL_SOCKET, SO_REUSEADDR, 1)) {
        log_error("Could not set reuse address for IPV6 Tx UDP socket");
        return -1;
    }
    if (!set_int_option(descriptor, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, config.MulticastHops))
        return -1;
    if (!config.Device.empty() &&
        !set_int_option(descriptor, IPPROTO_IPV6, IPV6_MULTICAST_IF,
                        static_cast<int>(interface_index(config.Device)))) {
        log_error("Could not bind IPV6 Tx UDP socket to interface: ", config.Device,
                  ". Check whether application has root privilages");
        return -1;
    }
    if (!config.SourceIP.empty()) {
        sockaddr_in6 source{};
        source.sin6_family = AF_INET6;
        source.sin6_port = htons(config.SourcePort);
        if (::inet_pton(AF_INET6, config.SourceIP.c_str(), &source.sin6_addr) != 1) {
            log_error("Could not setup Source IP for IPV6 Tx UDP socket ", config.SourceIP);
            return -1;
        }
        source.sin6_scope_id = interface_index(config.SourceDevice);
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            log_error("Could not bind IPV6 Tx UDP socket to Source IP and port ", config.SourceIP, " -> ",
                      config.SourcePort);
            return -1;
        }
    }
    destination = sockaddr_in6{};
    destination.sin6_family = AF_INET6;
    destination.sin6_port = htons(config.Port);
    return ::inet_pton(AF_INET6, config.MulticastGroup.c_str(), &destination.sin6_addr);
}

void close_descriptor(std::atomic<int>& descriptor)
{
    const int old = descriptor.exchange(-1);
    if (old >= 0)
        sys::close(old);
}

} // namespace

NmUdpRxSocket::~NmUdpRxSocket() { close_descriptor(m_descriptor); }

bool NmUdpRxSocket::open(const NmSocketConfig& config)
{
    const int descriptor = sys::udp_socket_ipv4();
    if (descriptor < 0) {
        log_fatal("Could not open UDP Rx socket.");
        return false;
    }
    m_descriptor.store(descriptor);
    if (!setup_rx_ipv4(descriptor, config)) {
        log_fatal("Could not set options for IPV4 UDP Rx socket.");
        log_error("Could not setup UDP Rx socket");
        close();
        return false;
    }
    return true;
}

bool NmUdpRxSocketIpv6::open(const NmSocketConfig& config)
{
    const int descriptor = sys::udp_socket_ipv6();
    if (descriptor < 0) {
        log_error("Could not open IPV6 UDP Rx socket.");
        return false;
    }
    m_descriptor.store(descriptor);
    if (!setup_rx_ipv6(descriptor, config)) {
        log_fatal("Could not set options for IPV6 UDP Rx socket.");
        log_error("Could not setup IPV6 UDP Rx socket");
        close();
        return false;
    }
    return true;
}

void NmUdpRxSocket::close() { close_descriptor(m_descriptor); }

bool NmUdpRxSocket::receive(std::uint8_t* buffer, std::size_t& length)
{
    const ssize_t received = sys::receive(m_descriptor.load(), buffer, length);
    length = received > 0 ? static_cast<std::size_t>(received) : 0;
    return length != 0;
}

NmUdpTxSocket::~NmUdpTxSocket() { close_descriptor(m_descriptor); }

bool NmUdpTxSocket::open(const NmSocketConfig& config)
{
    const int descriptor = sys::udp_socket_ipv4();
    if (descriptor < 0) {
        log_fatal("Could not open UDP Tx socket.");
        return false;
    }
    m_descriptor.store(descriptor);
    if (!setup_tx_ipv4(descriptor, config, m_destination)) {
        log_fatal("Could not setup IPV4 UDP Tx socket for Port ", config.Port);
        log_error("Could not setup UDP Tx socket");
        close();
        return false;
    }
    return true;
}

void NmUdpTxSocket::close() { close_descriptor(m_descriptor); }

bool NmUdpTxSocket::send(const std::uint8_t* bytes, std::size_t length)
{
    return sys::send_to(m_descriptor.load(), bytes, length, m_destination) > 0;
}

NmUdpTxSocketIpv6::~NmUdpTxSocketIpv6() { close_descriptor(m_descriptor); }

bool NmUdpTxSocketIpv6::open(const NmSocketConfig& config)
{
    const int descriptor = sys::udp_socket_ipv6();
    if (descriptor < 0) {
        log_fatal("Could not open IPV6 UDP Tx socket.");
        return false;
    }
    m_descriptor.store(descriptor);
    const int result = setup_tx_ipv6(descriptor, config, m_destination);
    if (result != 1) {
        if (result == 0)
            log_error("Could not set up IPV6 UDP Tx socket ", descriptor, " ", config.MulticastGroup,
                      " does not contain a character string representing a valid network address in the specified "
                      "address family.");
        else
            log_error("Could not set up IPV6 UDP Tx socket ", descriptor);
        log_error("Could not setup UDP Tx socket");
        close();
        return false;
    }
    return true;
}

void NmUdpTxSocketIpv6::close() { close_descriptor(m_descriptor); }

bool NmUdpTxSocketIpv6::send(const std::uint8_t* bytes, std::size_t length)
{
    return sys::send_to(m_descriptor.load(), bytes, length, m_destination) > 0;
}

} // namespace oz::udpnm
