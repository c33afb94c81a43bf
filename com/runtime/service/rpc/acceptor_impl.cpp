#include "acceptor_impl.h"

#include <algorithm>
#include <utility>

#include "connection_impl.h"
#include "rpc_incidents.h"
#include "oz/com/exceptions.h"
#include "oz/com/service/net/socket.h"
#include "oz/com/service/net/socket_factory.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace oz::com::service::rpc {

Acceptor_impl::Acceptor_impl(Settings settings)
    : m_settings(std::move(settings)),
      m_places(std::make_shared<Peer_places>(m_limits.connections, m_limits.connections_per_peer,
                                             m_limits.connections_per_user))
{}

void Acceptor_impl::set_limits(const Accept_limits& limits)
{
    m_limits = limits;
    // Connections admitted before keep their places in the table they came
    // from; the new counts hold for the next ones.
    m_places = std::make_shared<Peer_places>(limits.connections, limits.connections_per_peer,
                                             limits.connections_per_user);
}

bool Acceptor_impl::accept_async(const net::Endpoint& endpoint, std::uint16_t interface_id, Accept_callback callback)
{
    if (!callback) {
        throw oz::com::Invalid_argument_exception("Acceptor::accept_async: empty accept callback");
    }
    m_listening_socket = m_settings.socket_factory->create_socket_impl(endpoint);
    if (!m_listening_socket) {
        return false;
    }
    auto handler = [weak = weak_from_this(), interface_id,
                    callback = std::move(callback)](net::Raii_wrapper<net::Connection>&& stream) {
        const auto self = weak.lock();
        if (!self) {
            // The stream layer ends a connection that gets no handler.
            return net::Receive_handler();
        }
        return self->accept_one(std::move(stream), interface_id, callback);
    };
    if (m_listening_socket->accept(std::move(handler)) == net::Result::success) {
        return true;
    }
    m_listening_socket.reset();
    return false;
}

net::Receive_handler Acceptor_impl::accept_one(net::Raii_wrapper<net::Connection>&& stream, std::uint16_t interface_id,
                                               const Accept_callback& callback)
{
    // Before anything is made for it: a peer past its share costs one
    // accept and one close.
    auto admission = m_places->admit(stream->remote_identity());
    if (!admission.place) {
        if (!admission.refusal.empty()) {
            m_settings.logger->log(incidents::connection_refused, admission.refusal);
        }
        // The stream layer ends a connection that gets no handler.
        return net::Receive_handler();
    }
    if (admission.evict) {
        if (!admission.evicted.empty()) {
            m_settings.logger->log(incidents::place_given_away, admission.evicted);
        }
        admission.evict();
    }
    // Closed as a peer that ends is, so that its owner hears of it; on the
    // I/O thread, as every other end.
    admission.place->on_evict([weak = std::weak_ptr<net::Connection>(stream.shared()), io = m_settings.io_service] {
        const auto close = [weak] {
            if (const auto closing = weak.lock()) {
                closing->close();
            }
        };
        if (io) {
            asio::post(*io, close);
        } else {
            close();
        }
    });
    // A peer that went before the reader came to its end leaves a place
    // that a newcomer at a full share may take at once (a process that
    // ends and starts again, another of its user). Asked on this thread,
    // which alone reads and closes the stream, within a later accept; the
    // stream's poll does not wait.
    admission.place->set_probe([weak = std::weak_ptr<net::Connection>(stream.shared())] {
        const auto asked = weak.lock();
        return !asked || asked->peer_has_hung_up();
    });
    auto touch = admission.place->toucher();
    auto connection = std::make_shared<Connection_impl>(
        std::move(stream), m_settings.logger, interface_id, m_settings.payload_buffer_manager, m_settings.io_service,
        std::min(m_settings.max_payload_length, m_limits.max_payload_length));
    connection->admit(std::move(admission.place), m_limits.send_limits, m_limits.opening_time);
    // "connection established" comes before the owner could set a callback.
    connection->install_temporary_status_handler();
    // Whatever comes on it shows the connection in use: the longest idle is
    // the one that gives way.
    auto receive_handler = [touch = std::move(touch), inner = Connection_impl::accepting_receive_handler(connection)](
                               net::Result::Code result, nx::com::runtime::Payload_view&& payload) {
        touch();
        return inner(result, std::move(payload));
    };
    callback(std::shared_ptr<Connection>(std::move(connection)));
    return receive_handler;
}

void Acceptor_impl::stop()
{
    if (!m_listening_socket) {
        return;
    }
    const auto socket = std::move(m_listening_socket);
    m_listening_socket.reset();
    socket->close();
}

} // namespace oz::com::service::rpc
