#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/net/connection.h"

namespace asio {
class io_context;
}

namespace oz::com::service::net::udp {

// One remote endpoint of a UDP socket. Delivers each datagram of that sender
// in pieces no larger than the receive handler's last answer; sends one
// datagram per transmit or transmit_pieces (unicast sockets only). Keeps its socket alive. Runs
// on the I/O thread only.
template <typename Socket_type>
class Connection_impl final : public Connection_base {
public:
    Connection_impl(std::shared_ptr<logging::Logger> logger, std::shared_ptr<asio::io_context> io_service,
                    std::shared_ptr<Socket_type> socket, Endpoint remote);
    ~Connection_impl() override;

    Connection_impl(const Connection_impl&) = delete;
    Connection_impl& operator=(const Connection_impl&) = delete;

    const Endpoint& remote_endpoint() const override { return m_remote; }
    const Endpoint& local_endpoint() const override;
    oz::com::Identity remote_identity() const override;
    void transmit(const nx::com::runtime::Payload_view& payload) override;
    void transmit_pieces(std::span<const nx::com::runtime::Payload_view> pieces) override;
    void close() override;
    void stop() override;

    void set_receive_handler(Receive_handler handler) override;
    void handle_status(Result::Code code) override;
    void handle_receive(std::shared_ptr<std::vector<std::uint8_t>> datagram) override;

private:
    void close_with(Result::Code code);
    Control call_handler(Result::Code code, nx::com::runtime::Payload_view&& view);
    std::string endpoints_detail() const;

    std::shared_ptr<logging::Logger> m_logger;
    // Largest piece handed to the receive handler in one call.
    std::uint64_t m_piece_limit = 0;
    std::shared_ptr<asio::io_context> m_io_service;
    std::shared_ptr<Socket_type> m_socket;
    Endpoint m_remote;
    // Empty once the connection has ended or was stopped. Shared so that a
    // handler which ends its own connection is not destroyed while it runs.
    std::shared_ptr<Receive_handler> m_handler;
};

} // namespace oz::com::service::net::udp
