#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "oz/com/service/net/endpoint.h"

namespace oz::com::service::testing {

// A plain blocking UDP socket on the test thread: the far end of the sockets
// under test. Receives give up after a generous time-out instead of hanging.
class Udp_peer {
public:
    explicit Udp_peer(const std::string& address) : m_socket(m_io)
    {
        const auto ip = asio::ip::make_address(address);
        m_socket.open(ip.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6());
        m_socket.bind({ip, 0});
        timeval limit{30, 0};
        ::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    net::Endpoint endpoint() const { return net::Endpoint(m_socket.local_endpoint()); }

    void send(const net::Endpoint& to, const std::vector<std::uint8_t>& bytes)
    {
        m_socket.send_to(asio::buffer(bytes), asio::ip::udp::endpoint(to.address(), to.port()));
    }

    // The next datagram and its sender; empty after the time-out.
    std::optional<std::pair<std::vector<std::uint8_t>, net::Endpoint>> receive()
    {
        std::vector<std::uint8_t> bytes(65536);
        asio::ip::udp::endpoint sender;
        std::error_code error;
        const auto size = m_socket.receive_from(asio::buffer(bytes), sender, 0, error);
        if (error) {
            return std::nullopt;
        }
        bytes.resize(size);
        return std::make_pair(std::move(bytes), net::Endpoint(sender));
    }

    asio::ip::udp::socket& socket() { return m_socket; }

private:
    asio::io_context m_io;
    asio::ip::udp::socket m_socket;
};

} // namespace oz::com::service::testing
