// The Host check: the field parsed as a URI authority, its host
// as an IP literal.

#include "server/host_check.h"

#include <array>

#include <asio/ip/address.hpp>

#include "ara/rest/uri.h"

namespace ara::rest::impl {
namespace {

HostVerdict check_host(const std::string& host_field, const std::string& bound_address, std::uint16_t bound_port);

// The last verdicts of this thread: a keep-alive client sends the same
// Host field with every request, and parsing it as a URI each time costs
// more than the rest of a small request. The check depends on its
// arguments alone, so a remembered verdict is the verdict.
struct Remembered {
    std::string host;
    std::string address;
    std::uint16_t port = 0;
    HostVerdict verdict = HostVerdict::kUnparsable;
    bool used = false;
};

constexpr std::size_t kRemembered = 8;
// Longer fields are checked every time: nothing to hold for a stranger.
constexpr std::size_t kRememberedLength = 256;

} // namespace

HostVerdict CheckHost(const std::string& host_field, const std::string& bound_address, std::uint16_t bound_port)
{
    thread_local std::array<Remembered, kRemembered> remembered;
    thread_local std::size_t next = 0;
    for (const Remembered& entry : remembered) {
        if (entry.used && entry.port == bound_port && entry.host == host_field && entry.address == bound_address) {
            return entry.verdict;
        }
    }
    const HostVerdict verdict = check_host(host_field, bound_address, bound_port);
    if (host_field.size() <= kRememberedLength) {
        Remembered& slot = remembered[next];
        next = (next + 1) % kRemembered;
        slot.host = host_field;
        slot.address = bound_address;
        slot.port = bound_port;
        slot.verdict = verdict;
        slot.used = true;
    }
    return verdict;
}

namespace {

HostVerdict check_host(const std::string& host_field, const std::string& bound_address, std::uint16_t bound_port)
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

} // namespace

} // namespace ara::rest::impl
