#pragma once

// A binding's host as the address bytes the TLS channel manager takes:
// 4 bytes (IPv4) or 16 (IPv6), network order. Names are not resolved.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace wexa::tls {

struct Numeric_address {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t length = 0;
};

// An IPv6 text may carry "%" and a scope, which is accepted and dropped; at
// most 63 characters may stand before it. Throws std::system_error (system
// category) with the parser's error, or EINVAL, for a host that is no
// numeric address of the family.
Numeric_address parse_numeric_address(const std::string& host, bool ipv6);

} // namespace wexa::tls
