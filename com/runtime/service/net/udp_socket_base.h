#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/net/socket.h"

namespace oz::com {
class Payload_buffer_manager;
}

namespace oz::com::service::tls {
class Component;
}

namespace oz::com::service::net::udp {

// What the unicast and the multicast receive socket share: one connection per
// remote endpoint over one datagram socket, a receive loop that hands every
// datagram to its sender's connection, and new senders to the accept handler.
// Concrete is the socket type itself (Unicast_socket or
// Receive_multicast_socket), always owned by std::shared_ptr. Runs on the I/O
// thread only.
template <typename Concrete>
class Socket_base : public net::Socket {
public:
    Result::Code accept(Accept_handler handler) override;
    void close() override;
    oz::com::Identity local_identity() const override;
    Raii_wrapper<Connection> connect(Endpoint remote, Receive_handler handler) override;

    // Opens and sets up the operating-system socket once; true when it is open.
    virtual bool initialize_socket() = 0;

    // Arms the receive loop (one receive at a time). A datagram already
    // queued is taken at once; otherwise the receive waits in the event loop
    // without re-arming the descriptor.
    void async_receive();

    // A connection that ends leaves the table.
    void remove_entry(const Endpoint& remote);
    // A connection that goes away takes its entry along if nobody replaced it,
    // so the table never holds more than the live connections.
    void forget_entry(const Endpoint& remote);

protected:
    Socket_base(std::shared_ptr<logging::Logger> logger, std::shared_ptr<asio::io_context> io_service, Endpoint local,
                std::shared_ptr<tls::Component> tls, std::shared_ptr<oz::com::Payload_buffer_manager> buffers);
    ~Socket_base() override;

    Socket_base(const Socket_base&) = delete;
    Socket_base& operator=(const Socket_base&) = delete;

    // Logs the incident for the socket's own endpoint, closes the socket and
    // answers false, for initialize_socket.
    bool fail(const logging::Incident& incident, const std::error_code& error);

    std::shared_ptr<logging::Logger> m_logger;
    std::shared_ptr<asio::io_context> m_io_service;
    // Unicast: the endpoint bound to. Multicast: the interface endpoint.
    Endpoint m_local;
    // Every datagram lands here first (it holds the largest one an IP socket
    // can receive) and is then copied into a buffer of its own length:
    // asking the kernel for the length first would cost a system call per
    // datagram. Declared before the socket, which it must outlive.
    std::vector<std::uint8_t> m_receive_area;
    asio::ip::udp::socket m_socket;

private:
    std::shared_ptr<Concrete> shared_self();
    std::weak_ptr<Concrete> weak_self();

    void on_received(const std::error_code& error, std::size_t size);
    void report_receive_error();
    void dispatch(const Endpoint& sender, std::shared_ptr<std::vector<std::uint8_t>> datagram);
    std::shared_ptr<Connection_base> live_entry(const Endpoint& remote);
    // Null when the TLS policy refuses the connection.
    std::shared_ptr<Connection_base> create_connection(bool incoming, const Endpoint& remote);

    std::map<Endpoint, std::weak_ptr<Connection_base>> m_connections;
    std::shared_ptr<tls::Component> m_tls;
    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers;
    // Shared, so that a handler which closes the socket is not destroyed
    // while it runs.
    std::shared_ptr<Accept_handler> m_accept_handler;
    asio::ip::udp::endpoint m_sender;
    bool m_receiving = false;
};

} // namespace oz::com::service::net::udp
