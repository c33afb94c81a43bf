#pragma once

// Finds a free TCP port in a range for a binding that asks for one: tries
// each port of the range once, in ascending order (0 skipped), by binding a
// probe socket of its own (on a private io_service that never runs) and
// listening on it, and releases it again. The port is free for the caller
// afterwards, which binds it for real at once.

#include <cstdint>
#include <string>

// After a standard header, so that asio sees the library's configuration.
#include <asio/io_service.hpp>
#include <asio/ip/tcp.hpp>

#include "ara/rest/util/logger.h"

namespace ara::rest::impl {

class PortFinder {
public:
    PortFinder();
    PortFinder(const PortFinder&) = delete;
    PortFinder& operator=(const PortFinder&) = delete;

    // NetworkException "There is no available host to set" (1000) for an
    // empty host, "Invalid host given." (1999) for one that does not resolve.
    void SetHost(const std::string& host);
    // The first port of [first, last] (swapped when last < first) that can be
    // reserved; NetworkException "There is no available TCP port to bind
    // endpoint to" (1000) when none can.
    std::uint16_t Find(std::uint16_t first, std::uint16_t last);

private:
    bool Reserve(std::uint16_t port);

    util::Logger m_logger;
    asio::io_service m_io_service;
    asio::ip::tcp::acceptor m_probe;
    std::string m_host;
    bool m_ipv6 = false;
};

} // namespace ara::rest::impl
