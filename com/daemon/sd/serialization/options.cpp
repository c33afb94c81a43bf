/*
 * Compares, sizes and writes the options that SD entries refer to. The value type picks the kind
 * and the wire type at compile time, and the endpoint helpers do the work at run time. Comparing,
 * sizing and writing each ask has_protocol first, so an endpoint that is not TCP or UDP over IP
 * equals nothing, counts 0 bytes and writes none. Size and output have to agree, because the
 * serializer announces the sum of the sizes ahead of the option bytes.
 */
#include "oz/com/bridge/someip/sd/serialization/options.h"

#include "wire.h"

namespace oz::com::bridge::someip::sd::serialization {

namespace {

using oz::com::service::net::Endpoint;

bool has_protocol(const Endpoint& endpoint) noexcept
{
    return endpoint.is_ip() &&
        (endpoint.protocol() == Endpoint::protocol_tcp || endpoint.protocol() == Endpoint::protocol_udp);
}

bool same_endpoint(const Endpoint& a, const Endpoint& b) noexcept
{
    // Checking a alone is enough: b must match it in protocol and family before the addresses are
    // compared.
    if (!has_protocol(a) || a.protocol() != b.protocol() || a.is_ipv4() != b.is_ipv4() || a.is_ipv6() != b.is_ipv6() ||
        a.port() != b.port()) {
        return false;
    }
    // Two IPv6 endpoints that differ only in scope id stay separate options, though their bytes on
    // the wire are the same.
    return a.address() == b.address() && (a.is_ipv4() || a.scope_id() == b.scope_id());
}

std::size_t endpoint_size(const Endpoint& endpoint) noexcept
{
    if (!has_protocol(endpoint)) {
        return 0;
    }
    return endpoint.is_ipv4() ? 12 : 24;
}

void serialize_endpoint(const Endpoint& endpoint, std::uint8_t ipv4_type, std::vector<std::uint8_t>& out)
{
    if (!has_protocol(endpoint)) {
        return;
    }
    const bool ipv4 = endpoint.is_ipv4();
    wire::put_u16(out, ipv4 ? wire::ipv4_option_length : wire::ipv6_option_length);
    // Each IPv6 type is its IPv4 type + 2.
    wire::put_u8(out, static_cast<std::uint8_t>(ipv4 ? ipv4_type : ipv4_type + 2));
    // This byte and the one after the address are reserved and written as 0. An IPv4 option adds
    // up to 2 + 1 + 1 + 4 + 1 + 1 + 2 = 12 bytes, which endpoint_size must keep matching.
    wire::put_u8(out, 0x00);
    if (ipv4) {
        const auto bytes = oz::com::service::net::internal::get_ipv4_bytes(endpoint.address());
        out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
        const auto bytes = oz::com::service::net::internal::get_ipv6_bytes(endpoint.address());
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    wire::put_u8(out, 0x00);
    wire::put_u8(out, endpoint.protocol() == Endpoint::protocol_tcp ? wire::l4_tcp : wire::l4_udp);
    wire::put_u16(out, endpoint.port());
}

template <typename Value>
constexpr Option_kind kind_of() noexcept
{
    if constexpr (std::is_same_v<Value, Endpoint_option>) {
        return Option_kind::endpoint;
    } else if constexpr (std::is_same_v<Value, Multicast_option>) {
        return Option_kind::multicast;
    } else if constexpr (std::is_same_v<Value, Sd_endpoint_option>) {
        return Option_kind::sd_endpoint;
    } else {
        return Option_kind::unknown;
    }
}

template <typename Value>
constexpr std::uint8_t ipv4_type_of() noexcept
{
    if constexpr (std::is_same_v<Value, Endpoint_option>) {
        return wire::option_type::ipv4_endpoint;
    } else if constexpr (std::is_same_v<Value, Multicast_option>) {
        return wire::option_type::ipv4_multicast;
    } else {
        // Unknown_option would land here too, but serialize never asks for its type.
        return wire::option_type::ipv4_sd_endpoint;
    }
}

} // namespace

template <typename Value>
bool Option<Value>::equals(const Option_base& other) const
{
    if constexpr (std::is_same_v<Value, Unknown_option>) {
        return false;
    } else {
        if (other.kind() != kind()) {
            return false;
        }
        // The cast relies on the kind check above: each endpoint value type has a kind of its own,
        // so an equal kind means the same Option class.
        return same_endpoint(m_value.endpoint, static_cast<const Option<Value>&>(other).m_value.endpoint);
    }
}

template <typename Value>
Option_kind Option<Value>::kind() const
{
    return kind_of<Value>();
}

template <typename Value>
std::size_t Option<Value>::size() const
{
    if constexpr (std::is_same_v<Value, Unknown_option>) {
        return 0;
    } else {
        return endpoint_size(m_value.endpoint);
    }
}

template <typename Value>
void Option<Value>::serialize(std::vector<std::uint8_t>& out) const
{
    if constexpr (!std::is_same_v<Value, Unknown_option>) {
        serialize_endpoint(m_value.endpoint, ipv4_type_of<Value>(), out);
    }
}

// The member bodies live in this file, so a new value type needs an instantiation here, an extern
// declaration in the header and its own branches in kind_of and ipv4_type_of.
template class Option<Unknown_option>;
template class Option<Endpoint_option>;
template class Option<Multicast_option>;
template class Option<Sd_endpoint_option>;

} // namespace oz::com::bridge::someip::sd::serialization
