#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/address.hpp>

namespace asio::ip {
class tcp;
class udp;
template <typename InternetProtocol>
class basic_endpoint;
} // namespace asio::ip

namespace oz::com::service::net {

// Transport address of the runtime: a TCP or UDP socket address or a UNIX
// stream socket path (optionally in the abstract namespace). Exchanged between
// processes as its URL text, so to_string and from_string must agree.
class Endpoint {
public:
    static constexpr std::uint8_t protocol_tcp = 6;
    static constexpr std::uint8_t protocol_udp = 17;
    static constexpr std::uint8_t protocol_local = 61;
    static constexpr std::uint8_t protocol_none = 255;

    static constexpr std::uint16_t ephemeral_port = 0;
    static constexpr std::uint64_t default_scope_id = 0;
    // sun_path holds 108 bytes; one is kept for the terminating NUL.
    static constexpr std::size_t max_path_length = 107;

    // The unset endpoint (protocol 255).
    Endpoint() noexcept = default;

    Endpoint(const asio::ip::basic_endpoint<asio::ip::tcp>& address, std::uint64_t scope_id = default_scope_id);
    Endpoint(const asio::ip::basic_endpoint<asio::ip::udp>& address, std::uint64_t scope_id = default_scope_id);

    // An IP endpoint from the numeric address text. IPv6 is tried first, with
    // an optional "%" zone (an interface name for link-local addresses, else a
    // number); a non-zero scope id replaces the zone. Anything but a valid
    // TCP or UDP address, and a multicast address for TCP, gives protocol 255.
    Endpoint(std::uint8_t protocol, const std::string& address, std::uint16_t port, std::uint64_t scope_id);

    // A local endpoint. Throws std::system_error (ENAMETOOLONG) when the
    // stored name, including the leading NUL of an abstract name, exceeds
    // max_path_length.
    Endpoint(std::string_view path, bool abstract);

    static Endpoint from_string(const std::string& text);
    std::string to_string() const;

    // The wildcard local endpoint from which to talk to `remote`.
    static Endpoint any(const Endpoint& remote);

    std::uint8_t protocol() const noexcept { return m_protocol; }
    bool is_ip() const noexcept { return m_family == Family::ipv4 || m_family == Family::ipv6; }
    bool is_local() const noexcept { return m_family == Family::local; }
    bool is_ipv4() const noexcept { return m_family == Family::ipv4; }
    bool is_ipv6() const noexcept { return m_family == Family::ipv6; }

    // IP endpoints only; meaningless otherwise.
    const asio::ip::address& address() const noexcept { return m_address; }
    std::uint16_t port() const noexcept { return m_port; }
    void set_port(std::uint16_t port) noexcept { m_port = port; }

    std::uint64_t scope_id() const noexcept { return m_scope_id; }

    // Local endpoints only: the stored name (abstract names start with NUL).
    std::string_view path() const noexcept { return {m_path.data(), m_path_length}; }
    bool is_abstract() const noexcept { return m_path_length > 0 && m_path[0] == '\0'; }

    const std::optional<std::uint8_t>& multicast_hop_limit() const noexcept { return m_multicast_hop_limit; }
    void set_multicast_hop_limit(std::optional<std::uint8_t> hop_limit) noexcept { m_multicast_hop_limit = hop_limit; }
    bool multicast_loopback() const noexcept { return m_multicast_loopback; }
    void set_multicast_loopback(bool loopback) noexcept { m_multicast_loopback = loopback; }

    friend bool operator<(const Endpoint& a, const Endpoint& b) noexcept;
    friend bool operator==(const Endpoint& a, const Endpoint& b) noexcept;

private:
    enum class Family : std::uint8_t { none, ipv4, ipv6, local };

    void set_ip(std::uint8_t protocol, const asio::ip::address& address, std::uint16_t port, std::uint64_t scope_id);

    std::uint8_t m_protocol = protocol_none;
    Family m_family = Family::none;
    asio::ip::address m_address;
    std::uint16_t m_port = 0;
    std::array<char, max_path_length + 1> m_path{};
    std::uint8_t m_path_length = 0;
    std::optional<std::uint8_t> m_multicast_hop_limit;
    std::uint64_t m_scope_id = default_scope_id;
    bool m_multicast_loopback = true;
};

namespace internal {

// The address bytes in network order; std::bad_cast for the other family.
std::array<std::uint8_t, 4> get_ipv4_bytes(const asio::ip::address& address);
std::array<std::uint8_t, 16> get_ipv6_bytes(const asio::ip::address& address);

} // namespace internal

} // namespace oz::com::service::net
