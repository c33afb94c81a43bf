#pragma once

// The Host check of a server: a request's "Host" field must name the
// endpoint that accepted it. An endpoint bound to one address takes that
// address as an IP literal (IPv6 in brackets), with the bound port or none;
// host names are never resolved. An endpoint bound to the wildcard address
// (0.0.0.0 or ::) serves every name and address of the machine, so there
// any host passes, as long as a port it names is the bound one.

#include <cstdint>
#include <string>

namespace ara::rest::impl {

enum class HostVerdict : std::uint8_t {
    kMatch,
    kMismatch,
    // The field is no URI authority: never a match.
    kUnparsable,
};

// `bound_address` as the endpoint writes it (IPv6 with "%scope" when the
// scope is not 0).
HostVerdict CheckHost(const std::string& host_field, const std::string& bound_address, std::uint16_t bound_port);

} // namespace ara::rest::impl
