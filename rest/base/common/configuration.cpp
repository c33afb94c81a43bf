/*
 * Supplies the text output of the configuration enums, the IPv6 test for a binding's host, and the
 * construction, copying and checking of an instance configuration. Bindings, default headers and
 * the proxy address get the default allocator in new objects and in copies alike. Validate judges
 * the values as they stand, so it has to run after the last setter, and it throws at the first
 * rule that is broken.
 */
#include "ara/rest/config/configuration.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <ostream>

#include "ara/rest/exception.h"

namespace ara::rest::config {

// The mode is a set of bits, 1 for gzip and 2 for deflate, so the value 3 prints "gzip,deflate".
std::ostream& operator<<(std::ostream& out, CompressionMode mode)
{
    const auto bits = static_cast<std::uint32_t>(mode);
    if (bits == 0) {
        return out << "none";
    }
    if ((bits & 1u) != 0) {
        out << "gzip";
    }
    if ((bits & 3u) == 3u) {
        out << ",";
    }
    if ((bits & 2u) != 0) {
        out << "deflate";
    }
    return out;
}

// A value other than on and off, even one outside the enum, prints as "default".
std::ostream& operator<<(std::ostream& out, TcpIpDelay delay)
{
    switch (delay) {
    case TcpIpDelay::kOn:
        return out << "on";
    case TcpIpDelay::kOff:
        return out << "off";
    default:
        return out << "default";
    }
}

std::ostream& operator<<(std::ostream& out, CryptoPolicy policy)
{
    switch (policy) {
    case CryptoPolicy::kMandatory:
        return out << "mandatory";
    case CryptoPolicy::kOptional:
        return out << "optional";
    default:
        return out << "off";
    }
}

// Lets inet_pton decide, so host names, IPv4 addresses and bracketed forms such as "[::1]" give
// false.
bool Binding::IsIpv6() const
{
    // inet_pton takes no zone suffix, so "fe80::1%eth0" is tested as "fe80::1". Without a '%',
    // find returns npos and the whole host is kept.
    const std::string address = m_host.substr(0, m_host.find('%'));
    // The longest textual IPv6 address has 45 characters, so a text this long cannot be one.
    if (address.size() >= 64) {
        return false;
    }
    in6_addr parsed{};
    // Only 1 means success; 0 reports text that is no address and -1 an unsupported family.
    return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// An empty id is accepted here and refused later by Validate.
Configuration::Configuration(std::string id)
    : m_id(std::move(id)), m_bindings(StdAllocator<Binding>(GetDefaultAllocator())),
      m_default_headers(StdAllocator<HeaderField>(GetDefaultAllocator())), m_proxy_address(GetDefaultAllocator())
{
}

// Copies everything through the copy constructor and then replaces the id. The id is assigned in
// the body because a delegating constructor cannot have member initializers as well.
Configuration::Configuration(std::string id, const Configuration& other) : Configuration(other)
{
    m_id = std::move(id);
}

// Written out so that the copy's containers and proxy address use the default allocator instead of
// taking over the other object's. A new field must be added to this list: leaving it out still
// compiles, but copies would then lose the configured value.
Configuration::Configuration(const Configuration& other)
    : m_id(other.m_id), m_compression_mode(other.m_compression_mode), m_compression_limit(other.m_compression_limit),
      m_caching(other.m_caching), m_cache_size(other.m_cache_size),
      m_bindings(other.m_bindings.begin(), other.m_bindings.end(), StdAllocator<Binding>(GetDefaultAllocator())),
      m_default_headers(other.m_default_headers.begin(), other.m_default_headers.end(),
                        StdAllocator<HeaderField>(GetDefaultAllocator())),
      m_min_event_interval(other.m_min_event_interval), m_min_event_update_limit(other.m_min_event_update_limit),
      m_max_client_subscriptions(other.m_max_client_subscriptions),
      m_max_total_subscriptions(other.m_max_total_subscriptions),
      m_websocket_connection_limit(other.m_websocket_connection_limit),
      m_websocket_connection_limit_error_code(other.m_websocket_connection_limit_error_code),
      m_websocket_connection_limit_error_message(other.m_websocket_connection_limit_error_message),
      m_timeout(other.m_timeout), m_ping_pong_timeout(other.m_ping_pong_timeout),
      m_tcp_ip_delay(other.m_tcp_ip_delay), m_max_buffer_size(other.m_max_buffer_size),
      m_tcp_chunk_size(other.m_tcp_chunk_size), m_max_frame_size(other.m_max_frame_size),
      m_max_websocket_buffer_size(other.m_max_websocket_buffer_size),
      m_proxy_address(other.m_proxy_address, GetDefaultAllocator()),
      m_max_ws_outgoing_frame_size(other.m_max_ws_outgoing_frame_size),
      m_max_ws_incoming_frame_size(other.m_max_ws_incoming_frame_size), m_max_chunk_size(other.m_max_chunk_size),
      m_keep_alive(other.m_keep_alive), m_keep_alive_timeout(other.m_keep_alive_timeout),
      m_keep_alive_max(other.m_keep_alive_max), m_max_connections(other.m_max_connections),
      m_event_loop_interval(other.m_event_loop_interval),
      m_property_filters_enabled(other.m_property_filters_enabled)
{
}

void Configuration::Validate() const
{
    if (m_id.empty()) {
        throw ConfigurationException("Empty instance identifier is not allowed");
    }
    // A configuration without bindings passes this loop.
    for (const Binding& binding : m_bindings) {
        if (binding.GetHost().empty()) {
            throw ConfigurationException("Binding has been configured to an invalid host");
        }
        // Port 0 is valid only for a binding that picks its port dynamically.
        if (binding.GetPort() == 0 && !binding.IsDynamicPort()) {
            throw ConfigurationException("Binding has been configured to an invalid port");
        }
    }
    // Sizes below these cannot work: a read of 0 bytes is armed again for
    // ever, a buffer must hold the server's own heads and event messages, a
    // frame or chunk limit of 0 refuses everything.
    const auto at_least = [this](const char* key, std::uint64_t value, std::uint64_t minimum) {
        if (value < minimum) {
            throw ConfigurationException("Configuration '" + m_id + "': '" + key + "' must be at least " +
                                         std::to_string(minimum) + ", not " + std::to_string(value));
        }
    };
    // The names passed in are the keys of the JSON file, so the message points to the entry to
    // change, even where the member is named differently.
    at_least("max_buffer_size", m_max_buffer_size, kMinBufferSize);
    at_least("max_websocket_buffer_size", m_max_websocket_buffer_size, kMinBufferSize);
    at_least("tcp_chunk_size", m_tcp_chunk_size, 1);
    at_least("max_outgoing_websocket_frame_size", m_max_ws_outgoing_frame_size, 1);
    at_least("max_chunk_size", m_max_chunk_size, 1);
    // Equal sizes are allowed: one chunk may fill the buffer exactly.
    if (m_tcp_chunk_size > m_max_buffer_size) {
        throw ConfigurationException("Configuration '" + m_id + "': 'tcp_chunk_size' must not exceed 'max_buffer_size' (" +
                                     std::to_string(m_max_buffer_size) + "), not " + std::to_string(m_tcp_chunk_size));
    }
}

} // namespace ara::rest::config
