#include "udp_socket_base.h"

#include <sys/socket.h>

#include <cstddef>
#include <exception>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/ip/address_v4.hpp>

#include "connection_impl_tls.h"
#include "net_incidents.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger.h"
#include "protocol_description.h"
#include "tls_choice.h"
#include "udp_connection_impl.h"
#include "udp_multicast_socket.h"
#include "udp_unicast_socket.h"

namespace oz::com::service::net::udp {

namespace {

// The largest UDP payload over IPv6 (65,535 bytes less the UDP header); an
// IPv4 datagram holds at most 65,507.
constexpr std::size_t largest_udp_payload = 65527;

} // namespace

template <typename Concrete>
Socket_base<Concrete>::Socket_base(std::shared_ptr<logging::Logger> logger,
                                   std::shared_ptr<asio::io_context> io_service, Endpoint local,
                                   std::shared_ptr<tls::Component> tls,
                                   std::shared_ptr<oz::com::Payload_buffer_manager> buffers)
    : m_logger(std::move(logger)), m_io_service(std::move(io_service)), m_local(std::move(local)),
      m_socket(*m_io_service), m_tls(std::move(tls)), m_buffers(std::move(buffers))
{}

template <typename Concrete>
Socket_base<Concrete>::~Socket_base() = default;

template <typename Concrete>
std::shared_ptr<Concrete> Socket_base<Concrete>::shared_self()
{
    return static_cast<Concrete*>(this)->shared_from_this();
}

template <typename Concrete>
std::weak_ptr<Concrete> Socket_base<Concrete>::weak_self()
{
    return static_cast<Concrete*>(this)->weak_from_this();
}

template <typename Concrete>
bool Socket_base<Concrete>::fail(const logging::Incident& incident, const std::error_code& error)
{
    m_logger->log(incident, "Local: " + m_local.to_string() + " asio: " + error.message());
    std::error_code ignored;
    m_socket.close(ignored);
    return false;
}

template <typename Concrete>
oz::com::Identity Socket_base<Concrete>::local_identity() const
{
    return tcp_ip_identity(local_endpoint());
}

template <typename Concrete>
Result::Code Socket_base<Concrete>::accept(Accept_handler handler)
{
    if (m_accept_handler || !initialize_socket()) {
        return Result::failure;
    }
    m_accept_handler = std::make_shared<Accept_handler>(std::move(handler));
    if (!m_receiving) {
        async_receive();
    }
    return Result::success;
}

template <typename Concrete>
void Socket_base<Concrete>::close()
{
    m_accept_handler.reset();
}

template <typename Concrete>
Raii_wrapper<Connection> Socket_base<Concrete>::connect(Endpoint remote, Receive_handler handler)
{
    if (!initialize_socket() || live_entry(remote)) {
        return {};
    }
    auto connection = create_connection(false, remote);
    if (!connection) {
        if (handler) {
            handler(Result::connect_failed, nx::com::runtime::Payload_view());
        }
        return Raii_wrapper<Connection>(std::make_shared<Connection_impl_invalid>());
    }
    connection->set_receive_handler(std::move(handler));
    m_connections.insert_or_assign(remote, connection);
    connection->handle_status(Result::connected);
    if (!m_receiving) {
        async_receive();
    }
    return Raii_wrapper<Connection>(std::move(connection));
}

template <typename Concrete>
std::shared_ptr<Connection_base> Socket_base<Concrete>::create_connection(bool incoming, const Endpoint& remote)
{
    if (m_tls && !incoming && m_accept_handler) {
        // A socket that already serves incoming peers makes its outgoing
        // connections without asking the TLS component.
        return std::make_shared<Connection_impl<Concrete>>(m_logger, m_io_service, shared_self(), remote);
    }
    auto choice = incoming ? choose_tls_incoming(m_tls.get(), m_local, remote)
                           : choose_tls_outgoing(m_tls.get(), m_local, remote);
    if (choice.decision == Tls_decision::refuse) {
        return nullptr;
    }
    auto connection = std::make_shared<Connection_impl<Concrete>>(m_logger, m_io_service, shared_self(), remote);
    if (choice.decision == Tls_decision::wrap) {
        return make_tls_connection(m_io_service, std::move(connection), std::move(choice.channel));
    }
    return connection;
}

template <typename Concrete>
std::shared_ptr<Connection_base> Socket_base<Concrete>::live_entry(const Endpoint& remote)
{
    const auto entry = m_connections.find(remote);
    if (entry == m_connections.end()) {
        return nullptr;
    }
    auto connection = entry->second.lock();
    if (!connection) {
        m_connections.erase(entry);
    }
    return connection;
}

template <typename Concrete>
void Socket_base<Concrete>::remove_entry(const Endpoint& remote)
{
    m_connections.erase(remote);
}

template <typename Concrete>
void Socket_base<Concrete>::forget_entry(const Endpoint& remote)
{
    const auto entry = m_connections.find(remote);
    if (entry != m_connections.end() && entry->second.expired()) {
        m_connections.erase(entry);
    }
}

template <typename Concrete>
void Socket_base<Concrete>::async_receive()
{
    m_receiving = true;
    if (m_receive_area.empty()) {
        m_receive_area.resize(largest_udp_payload + 1);
    }
    m_sender = asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0);
    // MSG_TRUNC reports a datagram's true length, so one that did not fit
    // is told apart from one that filled the area exactly.
    m_socket.async_receive_from(asio::buffer(m_receive_area), m_sender, MSG_TRUNC,
                                [weak = weak_self()](const std::error_code& error, std::size_t size) {
                                    const auto self = weak.lock();
                                    if (!self) {
                                        return;
                                    }
                                    static_cast<Socket_base&>(*self).on_received(error, size);
                                });
}

template <typename Concrete>
void Socket_base<Concrete>::on_received(const std::error_code& error, std::size_t size)
{
    if (error) {
        report_receive_error();
        return;
    }
    if (size > largest_udp_payload) {
        // Not an IP datagram this socket can take whole: dropped rather than
        // handed on cut short.
        async_receive();
        return;
    }
    std::shared_ptr<std::vector<std::uint8_t>> datagram;
    try {
        datagram = m_buffers->get_payload_buffer(size);
        const auto begin = m_receive_area.cbegin();
        datagram->assign(begin, begin + static_cast<std::ptrdiff_t>(size));
    } catch (const std::exception&) {
        report_receive_error();
        return;
    }
    dispatch(Endpoint(m_sender, m_local.scope_id()), std::move(datagram));
    async_receive();
}

template <typename Concrete>
void Socket_base<Concrete>::report_receive_error()
{
    if (const auto connection = live_entry(Endpoint(m_sender, m_local.scope_id()))) {
        connection->handle_status(Result::error);
    }
}

template <typename Concrete>
void Socket_base<Concrete>::dispatch(const Endpoint& sender, std::shared_ptr<std::vector<std::uint8_t>> datagram)
{
    if (const auto known = live_entry(sender)) {
        known->handle_receive(std::move(datagram));
        return;
    }
    if (!m_accept_handler) {
        return;
    }
    auto connection = create_connection(true, sender);
    if (!connection) {
        return;
    }
    const auto accept_handler = m_accept_handler;
    Receive_handler handler = (*accept_handler)(Raii_wrapper<Connection>(connection));
    if (!handler) {
        return;
    }
    connection->set_receive_handler(std::move(handler));
    m_connections.insert_or_assign(sender, connection);
    connection->handle_status(Result::connected);
    if (live_entry(sender) == connection) {
        connection->handle_receive(std::move(datagram));
    }
}

template class Socket_base<Unicast_socket>;
template class Socket_base<Receive_multicast_socket>;

} // namespace oz::com::service::net::udp
