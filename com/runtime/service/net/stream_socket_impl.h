#pragma once

#include <cstdint>
#include <memory>

#include <asio/io_context.hpp>

#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/net/socket.h"

namespace oz::com::service::tls {
class Component;
}

namespace oz::com::service::net::stream {

// A TCP or UNIX stream socket: listens and accepts, or makes outgoing
// connections from its endpoint. Runs on the I/O thread only.
template <typename Protocol>
class Socket_impl final : public Socket, public std::enable_shared_from_this<Socket_impl<Protocol>> {
public:
    Socket_impl(std::shared_ptr<logging::Logger> logger, std::shared_ptr<asio::io_context> io_service,
                std::shared_ptr<tls::Component> tls, Endpoint endpoint);
    ~Socket_impl() override;

    Socket_impl(const Socket_impl&) = delete;
    Socket_impl& operator=(const Socket_impl&) = delete;

    Result::Code accept(Accept_handler handler) override;
    void close() override;
    const Endpoint& local_endpoint() const override { return m_endpoint; }
    oz::com::Identity local_identity() const override;
    Raii_wrapper<Connection> connect(Endpoint remote, Receive_handler handler) override;

private:
    void start_accept(Accept_handler handler);
    void close_listener();

    std::shared_ptr<logging::Logger> m_logger;
    std::shared_ptr<asio::io_context> m_io_service;
    std::shared_ptr<tls::Component> m_tls;
    Endpoint m_endpoint;
    // Closed (no descriptor) until accept.
    typename Protocol::acceptor m_acceptor;
    // Changes whenever listening starts or stops, so that an accept loop
    // of an earlier listen never continues on a later one.
    std::uint64_t m_generation = 0;
};

} // namespace oz::com::service::net::stream
