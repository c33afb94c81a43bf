// The Host check: the field parsed as a URI authority, its host
// as an IP literal.

#include "server/host_check.h"

#include <asio/ip/address.hpp>

#include "ara/rest/uri.h"

namespace ara::rest::impl {

HostVerdict CheckHost(const std::string& host_field, const std::string& bound_address, std::uint16_t bound_port)
{
    Uri uri(GetDefaultAllocator());
    try {
        // Without a scheme, so that no default port stands in for a missing one.
        uri = Uri::Builder("//" + host_field, GetDefaultAllocator()).ToUri();
    } catch (const std::exception&) {
        return HostVerdict::kUnparsable;
    }
    // "//a/b" parses, but "a/b" is no Host field.
    if (uri.HasUserinfo() || uri.HasPath() || uri.HasQuery() || uri.HasFragment() || uri.GetHost().empty()) {
        return HostVerdict::kUnparsable;
    }
    if (uri.HasPort() && uri.GetPort() != bound_port) {
        return HostVerdict::kMismatch;
    }
    std::error_code error;
    const asio::ip::address bound = asio::ip::make_address(bound_address, error);
    if (!error && bound.is_unspecified()) {
        return HostVerdict::kMatch;
    }
    const asio::ip::address named = asio::ip::make_address(uri.GetHost(), error);
    if (error) {
        return HostVerdict::kMismatch;
    }
    return named.to_string() == bound_address ? HostVerdict::kMatch : HostVerdict::kMismatch;
}

} // namespace ara::rest::impl
