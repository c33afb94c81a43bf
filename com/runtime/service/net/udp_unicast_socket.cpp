#include "udp_unicast_socket.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/post.hpp>

#include "joined_pieces.h"
#include "net_incidents.h"
#include "nx/com/runtime/payload.h"
#include "udp_system.h"

namespace oz::com::service::net::udp {

Unicast_socket::Unicast_socket(std::shared_ptr<logging::Logger> logger, std::shared_ptr<asio::io_context> io_service,
                               std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                               std::shared_ptr<tls::Component> tls, Endpoint local)
    : Socket_base(std::move(logger), std::move(io_service), std::move(local), std::move(tls), std::move(buffers))
{}

bool Unicast_socket::initialize_socket()
{
    if (m_socket.is_open()) {
        return true;
    }
    std::error_code error;
    if (!m_local.is_ip()) {
        // An endpoint that names no IP address must not end up as a wildcard bind.
        return fail(incidents::open_failed, std::make_error_code(std::errc::address_family_not_supported));
    }
    const bool ipv4 = m_local.address().is_v4();
    m_socket.open(ipv4 ? asio::ip::udp::v4() : asio::ip::udp::v6(), error);
    if (error) {
        return fail(incidents::open_failed, error);
    }
    const int fd = m_socket.native_handle();
    if (const auto& hops = m_local.multicast_hop_limit()) {
        if ((error = sys::set_multicast_hops(fd, ipv4, *hops))) {
            return fail(incidents::option_failed, error);
        }
    }
    m_socket.bind(asio::ip::udp::endpoint(m_local.address(), m_local.port()), error);
    if (error) {
        return fail(incidents::bind_failed, error);
    }
    const auto bound = m_socket.local_endpoint(error);
    if (!error) {
        m_local.set_port(bound.port());
    }
    if ((error = sys::set_multicast_loop(fd, ipv4, m_local.multicast_loopback()))) {
        return fail(incidents::option_failed, error);
    }
    // Multicast leaves through the interface of the socket's own address.
    error = ipv4 ? sys::set_multicast_interface_v4(fd, m_local.address().to_v4())
                 : sys::set_multicast_interface_v6(fd, static_cast<unsigned int>(m_local.scope_id()));
    if (error) {
        return fail(incidents::option_failed, error);
    }
    return true;
}

void Unicast_socket::transmit(const nx::com::runtime::Payload_view& payload, const Endpoint& remote)
{
    const asio::ip::udp::endpoint to(remote.address(), remote.port());
    if (m_io_service->get_executor().running_in_this_thread()) {
        if (!m_socket.is_open()) {
            return;
        }
        // A later turn of the event loop and a completion cost more than
        // the send; one that finds no room waits its turn as before, and so
        // does every datagram behind it, so that they leave in order.
        if (m_sends_waiting.load() == 0) {
            const ssize_t sent = ::sendto(m_socket.native_handle(), payload.begin, payload.size(),
                                          MSG_DONTWAIT | MSG_NOSIGNAL, to.data(), to.size());
            if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)) {
                return;
            }
        }
        ++m_sends_waiting;
        send_later(payload, to);
        return;
    }
    // Counted before it is posted, so that the I/O thread sends nothing of
    // its own ahead of it.
    ++m_sends_waiting;
    asio::post(*m_io_service, [weak = weak_from_this(), payload, to]() {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (!self->m_socket.is_open()) {
            --self->m_sends_waiting;
            return;
        }
        self->send_later(payload, to);
    });
}

void Unicast_socket::transmit_pieces(std::span<const nx::com::runtime::Payload_view> pieces, const Endpoint& remote)
{
    // More pieces than this are joined first; a datagram carries a header
    // and a payload.
    constexpr std::size_t gather_limit = 8;
    const bool on_io_thread = m_io_service->get_executor().running_in_this_thread();
    const asio::ip::udp::endpoint to(remote.address(), remote.port());
    if (on_io_thread) {
        if (!m_socket.is_open()) {
            return;
        }
        if (m_sends_waiting.load() == 0 && pieces.size() <= gather_limit) {
            std::array<iovec, gather_limit> parts;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                parts[i] = {const_cast<std::uint8_t*>(pieces[i].begin), pieces[i].size()};
            }
            // The wrapper's codes are errno values.
            const int failure = sys::send_datagram(m_socket.native_handle(), {parts.data(), pieces.size()}, to).value();
            if (failure != EAGAIN && failure != EWOULDBLOCK && failure != ENOBUFS) {
                return;
            }
        }
    }
    const nx::com::runtime::Payload_view datagram = joined_pieces(pieces);
    if (on_io_thread) {
        ++m_sends_waiting;
        send_later(datagram, to);
        return;
    }
    transmit(datagram, remote);
}

void Unicast_socket::send_later(const nx::com::runtime::Payload_view& payload, const asio::ip::udp::endpoint& remote)
{
    m_socket.async_send_to(asio::buffer(payload.begin, payload.size()), remote,
                           [weak = weak_from_this(), keep = payload](const std::error_code&, std::size_t) {
                               if (const auto self = weak.lock()) {
                                   --self->m_sends_waiting;
                               }
                           });
}

} // namespace oz::com::service::net::udp
