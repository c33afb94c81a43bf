/*
 * Picks a port by trying it out: SetHost resolves the host to one address, then Find walks the
 * range upwards and lets Reserve open, bind and listen on each port with the single probe socket.
 * SetHost has to succeed first, because Reserve parses the stored address. A port that cannot be
 * had moves the search on; a failed open, or a listen that fails for another reason, ends it with
 * std::system_error.
 */
#include "port_finder.h"

#include <utility>

#include "ara/rest/exception.h"

namespace ara::rest::impl {

PortFinder::PortFinder() : m_logger("PORT_FINDER"), m_probe(m_io_service) {}

void PortFinder::SetHost(const std::string& host)
{
    if (host.empty()) {
        throw NetworkException("There is no available host to set", NetworkErrorCode::kNotReachable);
    }
    try {
        asio::ip::tcp::resolver resolver(m_io_service);
        const auto results = resolver.resolve(host, "");
        // The first address the resolver gives decides, also between IPv4 and IPv6, and is kept as
        // text, so that the ports are tried without resolving again.
        const asio::ip::address address = results.begin()->endpoint().address();
        m_host = address.to_string();
        m_ipv6 = address.is_v6();
    } catch (const std::exception& error) {
        m_logger.LogWarn() << "Invalid host given: '" << host << "'. Reason:" << error.what();
        throw NetworkException("Invalid host given.", NetworkErrorCode::kUnknownNetworkError);
    }
}

std::uint16_t PortFinder::Find(std::uint16_t first, std::uint16_t last)
{
    if (last < first) {
        std::swap(first, last);
    }
    m_logger.LogInfo() << "Trying to reserve port in range" << first << "-" << last;
    // Counted in a wider type, so that a range ending at 65535 ends.
    for (std::uint32_t port = first; port <= last; ++port) {
        if (Reserve(static_cast<std::uint16_t>(port))) {
            m_logger.LogInfo() << "Reserved port" << port;
            m_logger.LogInfo() << "Releasing reserved port" << port;
            std::error_code ignored;
            // Reserve leaves the probe listening on success; it has to let go here, or the
            // caller's own bind would meet it.
            m_probe.close(ignored);
            m_logger.LogInfo() << "Released reserved port" << port;
            return static_cast<std::uint16_t>(port);
        }
        m_logger.LogDebug() << "Port" << port << "is reserved";
    }
    m_logger.LogWarn() << "Could not find available port in range" << first << "-" << last;
    throw NetworkException("There is no available TCP port to bind endpoint to", NetworkErrorCode::kNotReachable);
}

bool PortFinder::Reserve(std::uint16_t port)
{
    if (port == 0) {
        return false;
    }
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(m_host), port);
    std::error_code error;
    // Still open only when an earlier listen threw and skipped the closing; opening an open
    // acceptor would fail.
    if (m_probe.is_open()) {
        m_probe.close(error);
    }
    m_probe.open(endpoint.protocol(), error);
    if (error) {
        throw std::system_error(error, "open");
    }
    m_probe.bind(endpoint, error);
    // Any bind error counts as an unavailable port, a missing privilege as much as a port in use.
    if (error) {
        std::error_code ignored;
        m_probe.close(ignored);
        m_logger.LogWarn() << "Error while finding a free port '" << port << "'. Reason:" << error.message();
        return false;
    }
    m_probe.listen(128, error);
    if (error == asio::error::address_in_use) {
        // Bound by another socket that may share the address but listens.
        std::error_code ignored;
        m_probe.close(ignored);
        m_logger.LogWarn() << "Error while finding a free port '" << port << "'. Reason:" << error.message();
        return false;
    }
    if (error) {
        throw std::system_error(error, "listen");
    }
    return true;
}

} // namespace ara::rest::impl
