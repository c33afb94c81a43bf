#pragma once

// Host and port of a request target to the numeric address text and port to
// connect to. Every answer is kept for the life of the resolver (one entry
// per distinct host and port asked for). Resolutions are serialised by one
// lock, a blocking name query included; literal hosts never query.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// After a standard header, so that asio sees the library's configuration.
#include <asio/io_service.hpp>

#include "ara/rest/allocator.h"

namespace ara::rest::net {

class AddressResolver {
public:
    explicit AddressResolver(asio::io_service& io_service);

    // InvalidArgumentException "Cannot resolve endpoint for <host> : <port>.
    // Details: ..." when the host is no literal and the name query fails.
    std::pair<std::string, std::uint16_t> ResolveHostAndPort(const std::string& scheme, const std::string& host,
                                                             std::uint16_t port);
    // True for an IPv6 literal (a "%" scope allowed), false for IPv4 dotted
    // decimal; std::system_error (EINVAL) for anything else.
    static bool IsIPv6Address(const std::string& host);

private:
    using Entry = std::pair<const std::string, std::pair<std::string, std::uint16_t>>;

    asio::io_service& m_io_service;
    std::mutex m_lock;
    std::map<std::string, std::pair<std::string, std::uint16_t>, std::less<>, StdAllocator<Entry>> m_cache;
};

} // namespace ara::rest::net
