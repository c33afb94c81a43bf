/*
 * Turns URL text, asio endpoints and local socket names into one endpoint value, prints it back as
 * text, and orders and compares such values. IP input ends up in set_ip, which stores the protocol
 * and keeps the scope both in its own field and, for IPv6, in the address. Refused IP text leaves
 * the endpoint without a protocol instead of throwing, so callers must test the protocol; only an
 * over-long local name throws. Printing, ordering and equality all branch on the protocol before
 * they touch the address or the path.
 */
#include "oz/com/service/net/endpoint.h"

#include <net/if.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <typeinfo>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

namespace oz::com::service::net {

namespace {

constexpr std::string_view scheme_uds = "uds://";
constexpr std::string_view scheme_auds = "auds://";
// The TCP and UDP schemes must stay equally long: from_string strips either one by the size of
// this one.
constexpr std::string_view scheme_tcp = "tcp://";
constexpr std::string_view scheme_udp = "udp://";

// Empty text is not a number, which is how a bare "#" with no port behind it gets refused.
bool all_digits(std::string_view text) noexcept
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Decimal without leading zeros ("0" itself is fine), as the URL form writes it.
template <typename T>
bool parse_decimal(std::string_view text, std::size_t max_digits, T& value) noexcept
{
    // One spelling per number: "80" and "0" pass, "080" does not.
    if (!all_digits(text) || text.size() > max_digits || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    // The digit limit alone does not rule out overflow: 99999999999999999999 has the 20 digits a
    // 64-bit scope may have, yet from_chars reports it as out of range.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool is_multicast(const asio::ip::address& address) noexcept { return address.is_multicast(); }

} // namespace

// A zone already inside the asio address survives when scope_id is the default; any other scope_id
// replaces it.
Endpoint::Endpoint(const asio::ip::basic_endpoint<asio::ip::tcp>& address, std::uint64_t scope_id)
{
    set_ip(protocol_tcp, address.address(), address.port(), scope_id);
}

Endpoint::Endpoint(const asio::ip::basic_endpoint<asio::ip::udp>& address, std::uint64_t scope_id)
{
    set_ip(protocol_udp, address.address(), address.port(), scope_id);
}

// Never throws for a bad address: an unsupported protocol, unparsable text or a multicast address
// with TCP returns before set_ip, so the protocol stays unset. The scope is stored even then.
Endpoint::Endpoint(std::uint8_t protocol, const std::string& address, std::uint16_t port, std::uint64_t scope_id)
{
    m_scope_id = scope_id;
    if (protocol != protocol_tcp && protocol != protocol_udp) {
        return;
    }
    asio::error_code ec;
    // IPv6 text may bring its own zone here, as in "fd00::1%4"; with a default scope_id that zone
    // stays in the address.
    asio::ip::address parsed = asio::ip::make_address_v6(address, ec);
    if (ec) {
        parsed = asio::ip::make_address_v4(address, ec);
        if (ec) {
            return;
        }
    }
    if (protocol != protocol_udp && is_multicast(parsed)) {
        return;
    }
    set_ip(protocol, parsed, port, scope_id);
}

// An abstract name is stored with a NUL in front, and that NUL counts towards the length limit. An
// empty abstract name gets no NUL and so equals the unnamed path.
Endpoint::Endpoint(std::string_view path, bool abstract)
{
    const bool leading_nul = abstract && !path.empty();
    const std::size_t length = path.size() + (leading_nul ? 1 : 0);
    if (length > max_path_length) {
        throw std::system_error(std::make_error_code(std::errc::filename_too_long), "local endpoint name too long");
    }
    std::size_t offset = 0;
    if (leading_nul) {
        m_path[offset++] = '\0';
    }
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!path.empty()) {
        std::memcpy(m_path.data() + offset, path.data(), path.size());
    }
    // The terminator lies outside m_path_length, so m_path needs room for max_path_length + 1
    // bytes.
    m_path[length] = '\0';
    m_path_length = static_cast<std::uint8_t>(length);
    m_protocol = protocol_local;
    m_family = Family::local;
}

void Endpoint::set_ip(std::uint8_t protocol, const asio::ip::address& address, std::uint16_t port,
                      std::uint64_t scope_id)
{
    m_protocol = protocol;
    m_address = address;
    m_port = port;
    m_scope_id = scope_id;
    if (address.is_v6()) {
        m_family = Family::ipv6;
        // Writing a default scope would erase a zone the address brought along, so only a
        // different one is applied. The field keeps the full 64 bits while the address takes the
        // value cast to its own scope type.
        if (scope_id != default_scope_id) {
            auto v6 = address.to_v6();
            v6.scope_id(static_cast<asio::ip::scope_id_type>(scope_id));
            m_address = v6;
        }
    } else {
        m_family = Family::ipv4;
    }
}

Endpoint Endpoint::from_string(const std::string& text)
{
    const std::string_view view(text);
    // Local names are taken verbatim: "%" and "#" have no meaning in them.
    if (view.starts_with(scheme_uds)) {
        return Endpoint(view.substr(scheme_uds.size()), false);
    }
    if (view.starts_with(scheme_auds)) {
        return Endpoint(view.substr(scheme_auds.size()), true);
    }

    std::uint8_t protocol;
    if (view.starts_with(scheme_tcp)) {
        protocol = protocol_tcp;
    } else if (view.starts_with(scheme_udp)) {
        protocol = protocol_udp;
    } else {
        return Endpoint();
    }

    // address [ "%" scope ] [ "#" port ]
    std::string_view rest = view.substr(scheme_tcp.size());
    const std::size_t address_end = rest.find_first_of("%#");
    const std::string_view address_text = rest.substr(0, address_end);
    if (address_text.empty()) {
        return Endpoint();
    }
    rest.remove_prefix(address_text.size());

    std::string_view scope_text;
    bool has_scope = false;
    if (!rest.empty() && rest.front() == '%') {
        rest.remove_prefix(1);
        const std::size_t scope_end = rest.find('#');
        scope_text = rest.substr(0, scope_end);
        if (scope_text.empty() || scope_text.find('%') != std::string_view::npos) {
            return Endpoint();
        }
        rest.remove_prefix(scope_text.size());
        has_scope = true;
    }

    std::uint16_t port = ephemeral_port;
    if (!rest.empty()) {
        // Only "#port" can be left; a port beyond 16 bits is refused rather
        // than wrapped onto some other port.
        std::uint32_t value = 0;
        // Five digits always fit 32 bits, so "99999" parses and is then refused by the range
        // check, while "123456" already fails on its length.
        if (rest.front() != '#' || !parse_decimal(rest.substr(1), 5, value) ||
            value > std::numeric_limits<std::uint16_t>::max()) {
            return Endpoint();
        }
        port = static_cast<std::uint16_t>(value);
    }

    const std::string address_string(address_text);
    asio::error_code ec;
    // The text ends before any "%", so asio sees no zone here; set_ip applies the scope at the
    // end.
    asio::ip::address address = asio::ip::make_address_v6(address_string, ec);
    if (ec) {
        address = asio::ip::make_address_v4(address_string, ec);
        if (ec) {
            return Endpoint();
        }
    }

    std::uint64_t scope_id = default_scope_id;
    if (has_scope) {
        // Digits are read as a number first, so an interface whose name is all digits cannot be
        // given by name.
        if (all_digits(scope_text)) {
            if (!parse_decimal(scope_text, 20, scope_id)) {
                return Endpoint();
            }
        } else {
            // to_string names the zone of a link-local IPv6 address by its
            // interface; accept that form so the text parses back.
            if (!address.is_v6()) {
                return Endpoint();
            }
            const std::string name(scope_text);
            scope_id = ::if_nametoindex(name.c_str());
            // if_nametoindex returns 0 for an unknown name, which would otherwise pass for the
            // default scope.
            if (scope_id == 0) {
                return Endpoint();
            }
        }
    }

    if (protocol == protocol_tcp && is_multicast(address)) {
        return Endpoint();
    }

    Endpoint result;
    result.set_ip(protocol, address, port, scope_id);
    return result;
}

std::string Endpoint::to_string() const
{
    switch (m_protocol) {
    case protocol_tcp:
    case protocol_udp: {
        std::string text(m_protocol == protocol_tcp ? scheme_tcp : scheme_udp);
        bool address_has_zone = false;
        if (m_address.is_v6()) {
            const auto v6 = m_address.to_v6();
            // Read from the address and not from m_scope_id, since the two can differ: an address
            // built with zone 1 and a default scope has 0 in the field.
            address_has_zone = v6.scope_id() != 0;
            text += v6.to_string();
        } else {
            text += m_address.to_v4().to_string();
        }
        // A zone printed with the address already carries the scope; a
        // second "%" would make the text unparsable.
        if (!address_has_zone) {
            text += '%';
            text += std::to_string(m_scope_id);
        }
        text += '#';
        text += std::to_string(m_port);
        return text;
    }
    case protocol_local: {
        const std::string_view name = path();
        if (name.size() >= 2 && name[0] == '\0') {
            std::string text(scheme_auds);
            text += name.substr(1);
            return text;
        }
        std::string text(scheme_uds);
        text += name;
        return text;
    }
    default:
        return {};
    }
}

// Gives the wildcard local endpoint to match a remote one: same protocol, family and scope, but an
// ephemeral port. A remote without a protocol takes the last branch and yields the IPv6 TCP
// wildcard.
Endpoint Endpoint::any(const Endpoint& remote)
{
    if (remote.m_protocol == protocol_local) {
        return Endpoint(std::string_view(), false);
    }
    Endpoint result;
    if (remote.m_protocol == protocol_udp) {
        const asio::ip::address wildcard = remote.m_address.is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                                                    : asio::ip::address(asio::ip::address_v4::any());
        result.set_ip(protocol_udp, wildcard, ephemeral_port, remote.m_scope_id);
    } else {
        const asio::ip::address wildcard = remote.m_family == Family::ipv4
            ? asio::ip::address(asio::ip::address_v4::any())
            : asio::ip::address(asio::ip::address_v6::any());
        result.set_ip(protocol_tcp, wildcard, ephemeral_port, remote.m_scope_id);
    }
    return result;
}

// Compares protocol, then IPv4 before IPv6, address, IPv6 zone and finally port. The scope field
// is left out, so IPv4 endpoints differing only in scope are equivalent.
bool operator<(const Endpoint& a, const Endpoint& b) noexcept
{
    if (a.m_protocol != b.m_protocol) {
        return a.m_protocol < b.m_protocol;
    }
    switch (a.m_protocol) {
    case Endpoint::protocol_tcp:
    case Endpoint::protocol_udp: {
        const bool a_v6 = a.m_address.is_v6();
        const bool b_v6 = b.m_address.is_v6();
        if (a_v6 != b_v6) {
            return !a_v6;
        }
        if (!a_v6) {
            const auto a4 = a.m_address.to_v4().to_uint();
            const auto b4 = b.m_address.to_v4().to_uint();
            if (a4 != b4) {
                return a4 < b4;
            }
        } else {
            const auto a6 = a.m_address.to_v6();
            const auto b6 = b.m_address.to_v6();
            const auto a_bytes = a6.to_bytes();
            const auto b_bytes = b6.to_bytes();
            if (a_bytes != b_bytes) {
                return a_bytes < b_bytes;
            }
            if (a6.scope_id() != b6.scope_id()) {
                return a6.scope_id() < b6.scope_id();
            }
        }
        return a.m_port < b.m_port;
    }
    case Endpoint::protocol_local:
        // The leading NUL sorts abstract names ahead of file system paths, and the empty name
        // ahead of both.
        return a.path() < b.path();
    default:
        return false;
    }
}

// An endpoint without a protocol equals nothing, not even itself, although operator< ranks two of
// them as equivalent. Scope field and multicast settings take no part.
bool operator==(const Endpoint& a, const Endpoint& b) noexcept
{
    if (a.m_protocol != b.m_protocol) {
        return false;
    }
    switch (a.m_protocol) {
    case Endpoint::protocol_tcp:
    case Endpoint::protocol_udp:
        // asio compares the family, the bytes and, for IPv6, the scope id.
        return a.m_address == b.m_address && a.m_port == b.m_port;
    case Endpoint::protocol_local:
        return a.path() == b.path();
    default:
        return false;
    }
}

namespace internal {

std::array<std::uint8_t, 4> get_ipv4_bytes(const asio::ip::address& address)
{
    if (!address.is_v4()) {
        throw std::bad_cast();
    }
    return address.to_v4().to_bytes();
}

// The zone is not part of the bytes, so addresses differing only in zone give the same result.
std::array<std::uint8_t, 16> get_ipv6_bytes(const asio::ip::address& address)
{
    if (!address.is_v6()) {
        throw std::bad_cast();
    }
    return address.to_v6().to_bytes();
}

} // namespace internal

} // namespace oz::com::service::net
