#pragma once

// Host and port of a request target to the numeric address text and port to
// connect to. Literal hosts never query and are not kept. A name's answer is
// kept for a while (the lifetime) in a cache of a bounded number of entries,
// so a changed answer is seen again and a client that meets many names stays
// small. The lock guards only the cache: a name query runs without it, so a
// name server that does not answer delays only the callers of that name.

#include <chrono>
#include <cstddef>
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
    static constexpr std::size_t kMaxEntries = 256;
    static constexpr std::chrono::seconds kLifetime{60};

    explicit AddressResolver(asio::io_service& io_service, std::size_t max_entries = kMaxEntries,
                             std::chrono::steady_clock::duration lifetime = kLifetime);

    // InvalidArgumentException "Cannot resolve endpoint for <host> : <port>.
    // Details: ..." when the host is no literal and the name query fails
    // (nothing is kept then).
    std::pair<std::string, std::uint16_t> ResolveHostAndPort(const std::string& scheme, const std::string& host,
                                                             std::uint16_t port);
    // True for an IPv6 literal (a "%" scope allowed), false for IPv4 dotted
    // decimal; std::system_error (EINVAL) for anything else.
    static bool IsIPv6Address(const std::string& host);

    std::size_t CachedEntries() const;

private:
    struct Answer {
        std::pair<std::string, std::uint16_t> result;
        std::chrono::steady_clock::time_point expires;
    };
    using Entry = std::pair<const std::string, Answer>;

    void Store(const std::string& key, const std::pair<std::string, std::uint16_t>& result);

    asio::io_service& m_io_service;
    const std::size_t m_max_entries;
    const std::chrono::steady_clock::duration m_lifetime;
    mutable std::mutex m_lock;
    std::map<std::string, Answer, std::less<>, StdAllocator<Entry>> m_cache;
};

} // namespace ara::rest::net
