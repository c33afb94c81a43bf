/*
 * Turns the status changes and datagrams of one remote endpoint into calls of a receive handler,
 * and passes outgoing payloads to the shared socket. Once a handler is set, handle_status has to
 * deliver connected first: the answer to it supplies the piece limit, and handle_receive drops
 * data while that is 0. Each later answer sets the limit for the next piece. m_handler doubles as
 * the open flag, so sending, receiving and closing do nothing while it is empty. A connection ends
 * through close_with, which tells the handler, or through stop, which does not.
 */
#include "udp_connection_impl.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "net_incidents.h"
#include "oz/com/service/logging/logger.h"
#include "protocol_description.h"
#include "udp_multicast_socket.h"
#include "udp_unicast_socket.h"

namespace oz::com::service::net::udp {

namespace {

// Size 0 ends the connection whatever the action says. A limit stored after this test is therefore
// at least 1, and the loop in handle_receive advances on every pass.
bool ends_connection(const Connection::Control& answer) noexcept
{
    return answer.size == 0 || answer.action == Connection::Control::stop ||
        answer.action == Connection::Control::abort;
}

} // namespace

template <typename Socket_type>
Connection_impl<Socket_type>::Connection_impl(std::shared_ptr<logging::Logger> logger,
                                              std::shared_ptr<asio::io_context> io_service,
                                              std::shared_ptr<Socket_type> socket, Endpoint remote)
    : m_logger(std::move(logger)), m_io_service(std::move(io_service)), m_socket(std::move(socket)),
      m_remote(std::move(remote))
{}

template <typename Socket_type>
Connection_impl<Socket_type>::~Connection_impl()
{
    m_handler.reset();
    m_socket->forget_entry(m_remote);
}

template <typename Socket_type>
const Endpoint& Connection_impl<Socket_type>::local_endpoint() const
{
    return m_socket->local_endpoint();
}

template <typename Socket_type>
oz::com::Identity Connection_impl<Socket_type>::remote_identity() const
{
    return tcp_ip_identity(m_remote);
}

template <typename Socket_type>
std::string Connection_impl<Socket_type>::endpoints_detail() const
{
    return "Local: " + local_endpoint().to_string() + " , Remote: " + m_remote.to_string();
}

template <typename Socket_type>
void Connection_impl<Socket_type>::transmit(const nx::com::runtime::Payload_view& payload)
{
    if constexpr (std::is_same_v<Socket_type, Unicast_socket>) {
        if (m_handler) {
            m_socket->transmit(payload, m_remote);
        }
    } else {
        // A multicast receive socket only listens.
        (void)payload;
    }
}

template <typename Socket_type>
void Connection_impl<Socket_type>::transmit_pieces(std::span<const nx::com::runtime::Payload_view> pieces)
{
    if constexpr (std::is_same_v<Socket_type, Unicast_socket>) {
        if (m_handler) {
            m_socket->transmit_pieces(pieces, m_remote);
        }
    } else {
        (void)pieces;
    }
}

template <typename Socket_type>
void Connection_impl<Socket_type>::close()
{
    close_with(Result::closed);
}

// Ends the connection silently: unlike close, it neither logs nor makes a last call of the
// handler.
template <typename Socket_type>
void Connection_impl<Socket_type>::stop()
{
    if (!m_handler) {
        return;
    }
    m_socket->remove_entry(m_remote);
    m_handler.reset();
}

template <typename Socket_type>
void Connection_impl<Socket_type>::set_receive_handler(Receive_handler handler)
{
    m_handler = std::make_shared<Receive_handler>(std::move(handler));
}

template <typename Socket_type>
typename Connection_impl<Socket_type>::Control
Connection_impl<Socket_type>::call_handler(Result::Code code, nx::com::runtime::Payload_view&& view)
{
    // This second reference outlives a close or stop made from inside the call. m_handler must be
    // set on entry, which both callers check.
    const auto handler = m_handler;
    return (*handler)(code, std::move(view));
}

template <typename Socket_type>
void Connection_impl<Socket_type>::handle_status(Result::Code code)
{
    if (code != Result::connected) {
        close_with(code);
        return;
    }
    if (!m_handler) {
        return;
    }
    m_logger->log(incidents::connection_established, endpoints_detail());
    const Control answer = call_handler(Result::connected, nx::com::runtime::Payload_view());
    // A handler that closed or stopped its own connection has been released;
    // its answer no longer counts.
    if (!m_handler) {
        return;
    }
    if (ends_connection(answer)) {
        close_with(Result::closed);
        return;
    }
    m_piece_limit = answer.size;
}

template <typename Socket_type>
void Connection_impl<Socket_type>::handle_receive(std::shared_ptr<std::vector<std::uint8_t>> datagram)
{
    // The limit stays 0 until the connected call has been answered, so an earlier datagram is
    // dropped.
    if (!m_handler || !datagram || m_piece_limit == 0) {
        return;
    }
    const std::uint8_t* next = datagram->data();
    const std::uint8_t* const end = next + datagram->size();
    while (next != end) {
        const auto left = static_cast<std::uint64_t>(end - next);
        // With 10 bytes and a limit of 4 the first call gets 4 bytes; if it answers {100,
        // proceed}, the second gets the other 6. The comparison is made in 64 bits so that a huge
        // limit is not cut before it.
        const auto piece = static_cast<std::size_t>(std::min(left, m_piece_limit));
        const Control answer = call_handler(Result::data, nx::com::runtime::Payload_view(datagram, next, next + piece));
        next += piece;
        if (!m_handler) {
            return;
        }
        if (ends_connection(answer)) {
            close_with(Result::closed);
            return;
        }
        // Stored before the action is looked at, so that an answer which drops the rest still sets
        // the limit for the next datagram.
        m_piece_limit = answer.size;
        if (answer.action != Control::proceed) {
            // finish: the rest of this datagram is dropped, the connection stays.
            return;
        }
    }
}

template <typename Socket_type>
void Connection_impl<Socket_type>::close_with(Result::Code code)
{
    if (!m_handler) {
        return;
    }
    m_logger->log(incidents::connection_closed, endpoints_detail());
    // The entry and m_handler go before the last call. A close or stop made from inside that call
    // then finds no handler and returns, so the handler hears of the end once. Its answer is
    // ignored.
    m_socket->remove_entry(m_remote);
    const auto handler = std::move(m_handler);
    m_handler.reset();
    (*handler)(code, nx::com::runtime::Payload_view());
}

// The member definitions are visible only here, so each socket type needs its own instantiation to
// link.
template class Connection_impl<Unicast_socket>;
template class Connection_impl<Receive_multicast_socket>;

} // namespace oz::com::service::net::udp
