#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>

#include "udp_socket_base.h"

namespace nx::com::runtime {
struct Payload_view;
}

namespace oz::com::service::net::udp {

// A UDP socket bound to one local endpoint: receives from any sender and sends
// to any remote endpoint, multicast groups included (on the interface of its
// own address, with the endpoint's hop limit and loopback setting).
class Unicast_socket final : public Socket_base<Unicast_socket>, public std::enable_shared_from_this<Unicast_socket> {
public:
    Unicast_socket(std::shared_ptr<logging::Logger> logger, std::shared_ptr<asio::io_context> io_service,
                   std::shared_ptr<oz::com::Payload_buffer_manager> buffers, std::shared_ptr<tls::Component> tls,
                   Endpoint local);

    // Carries the bound port once the socket is open.
    const Endpoint& local_endpoint() const override { return m_local; }
    bool initialize_socket() override;

    // Sends the viewed bytes as one datagram: at once on the I/O thread
    // while no earlier datagram of this socket waits (posted by another
    // thread or for room), otherwise in a later I/O task, so that datagrams
    // leave in the order they were given; the view keeps them alive until
    // the send has completed. Errors are not reported.
    void transmit(const nx::com::runtime::Payload_view& payload, const Endpoint& remote);
    // transmit for one datagram of the pieces' bytes in order. Sent at once
    // straight from the pieces; one that has to wait is joined into one
    // buffer first.
    void transmit_pieces(std::span<const nx::com::runtime::Payload_view> pieces, const Endpoint& remote);

private:
    // Sends a datagram counted in m_sends_waiting, which its completion
    // takes back.
    void send_later(const nx::com::runtime::Payload_view& payload, const asio::ip::udp::endpoint& remote);

    // Datagrams given and not yet sent: posted by other threads, or begun
    // with async_send_to and not completed.
    std::atomic<std::size_t> m_sends_waiting{0};
};

} // namespace oz::com::service::net::udp
