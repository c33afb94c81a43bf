/*
 * Turns a host and port into address text and port. A literal is parsed and returned at once; a
 * name is looked for in a bounded cache whose entries expire, and on a miss the system resolver is
 * asked and its first answer stored for later callers. One mutex guards the cache and is not held
 * during the query, while failures are thrown and leave no entry.
 */
#include "ara/rest/net/address_resolver.h"

#include <asio/ip/tcp.hpp>
#include <system_error>

#include "ara/rest/exception.h"

namespace ara::rest::net {

AddressResolver::AddressResolver(asio::io_service& io_service, std::size_t max_entries,
                                 std::chrono::steady_clock::duration lifetime)
    : m_io_service(io_service),
      m_max_entries(max_entries == 0 ? 1 : max_entries),
      m_lifetime(lifetime),
      m_cache(StdAllocator<Entry>(GetDefaultAllocator()))
{}

bool AddressResolver::IsIPv6Address(const std::string& host)
{
    std::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (error) {
        // A host name is no literal of either kind, so it throws instead of giving false.
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), host);
    }
    return address.is_v6();
}

std::size_t AddressResolver::CachedEntries() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cache.size();
}

std::pair<std::string, std::uint16_t> AddressResolver::ResolveHostAndPort(const std::string& scheme,
                                                                          const std::string& host, std::uint16_t port)
{
    std::error_code error;
    const auto literal = asio::ip::make_address(host, error);
    if (!error) {
        // A dotted quad the parser takes is already in the form the socket
        // reports (four decimal octets, no leading zeros); an IPv6 literal
        // may be written in many ways and gets the one form.
        return {literal.is_v4() ? host : literal.to_string(), port};
    }
    // The scheme is left out, so callers with different schemes share the answer for a host and
    // port; localhost:80 and localhost:8080 are two entries.
    const std::string key = host + ":" + std::to_string(port);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (const auto found = m_cache.find(key); found != m_cache.end()) {
            if (found->second.expires > std::chrono::steady_clock::now()) {
                return found->second.result;
            }
            m_cache.erase(found);
        }
    }
    // Without the lock: the query may wait for a name server for long.
    asio::ip::tcp::resolver resolver(m_io_service);
    const auto answer = resolver.resolve(host, scheme, asio::ip::resolver_base::address_configured, error);
    if (error || answer.empty()) {
        const std::string details = error ? error.message() : "no address";
        throw InvalidArgumentException("Cannot resolve endpoint for " + host + " : " + std::to_string(port) +
                                       ". Details: " + details);
    }
    // Only the address comes from the answer; the port is the caller's, whatever the scheme stands
    // for.
    std::pair<std::string, std::uint16_t> result{answer.begin()->endpoint().address().to_string(), port};
    Store(key, result);
    return result;
}

void AddressResolver::Store(const std::string& key, const std::pair<std::string, std::uint16_t>& result)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_lock);
    // A key already there, stored by another caller during the same query, is overwritten and
    // needs no room.
    if (m_cache.find(key) == m_cache.end() && m_cache.size() >= m_max_entries) {
        std::erase_if(m_cache, [now](const Entry& entry) { return entry.second.expires <= now; });
        // Still full: the oldest answer goes (every entry lives as long).
        while (m_cache.size() >= m_max_entries) {
            auto oldest = m_cache.begin();
            for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
                if (it->second.expires < oldest->second.expires) {
                    oldest = it;
                }
            }
            m_cache.erase(oldest);
        }
    }
    m_cache.insert_or_assign(key, Answer{result, now + m_lifetime});
}

} // namespace ara::rest::net
