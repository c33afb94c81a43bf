#include "ara/rest/net/address_resolver.h"

#include <asio/ip/tcp.hpp>
#include <system_error>

#include "ara/rest/exception.h"

namespace ara::rest::net {

AddressResolver::AddressResolver(asio::io_service& io_service)
    : m_io_service(io_service), m_cache(StdAllocator<Entry>(GetDefaultAllocator()))
{}

bool AddressResolver::IsIPv6Address(const std::string& host)
{
    std::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (error) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), host);
    }
    return address.is_v6();
}

std::pair<std::string, std::uint16_t> AddressResolver::ResolveHostAndPort(const std::string& scheme,
                                                                          const std::string& host, std::uint16_t port)
{
    const std::string key = host + ":" + std::to_string(port);
    std::lock_guard<std::mutex> lock(m_lock);
    if (const auto found = m_cache.find(key); found != m_cache.end()) {
        return found->second;
    }
    std::error_code error;
    const auto literal = asio::ip::make_address(host, error);
    std::pair<std::string, std::uint16_t> result;
    if (!error) {
        result = {literal.to_string(), port};
    } else {
        asio::ip::tcp::resolver resolver(m_io_service);
        const auto answer = resolver.resolve(host, scheme, asio::ip::resolver_base::address_configured, error);
        if (error || answer.empty()) {
            const std::string details = error ? error.message() : "no address";
            throw InvalidArgumentException("Cannot resolve endpoint for " + host + " : " + std::to_string(port) +
                                           ". Details: " + details);
        }
        result = {answer.begin()->endpoint().address().to_string(), port};
    }
    m_cache.emplace(key, result);
    return result;
}

} // namespace ara::rest::net
