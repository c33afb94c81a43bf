/*
 * Puts a TLS channel between a user's receive handler and an inner stream or datagram connection.
 * Transport events enter through handle_transport_event and feed the channel, which calls back
 * with plaintext, state changes and ciphertext for the inner connection. Plaintext from the user
 * takes the opposite way, through the channel and out by send. A counter of running channel calls
 * keeps close and stop from changing or destroying the channel beneath its own call. The object
 * must be held by a shared_ptr before attach or handle_accept, since the forwarded handler finds
 * it through a weak pointer.
 */
#include "connection_impl_tls.h"

#include <chrono>
#include <exception>
#include <type_traits>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "joined_pieces.h"
#include "protocol_description.h"
#include "stream_connection_impl.h"
#include "udp_connection_impl.h"
#include "udp_multicast_socket.h"
#include "udp_unicast_socket.h"

namespace oz::com::service::net {

namespace {

// A size of 0 ends the connection whatever the action says. Finish with a size above 0 still goes
// on: it does not ask for an end.
bool goes_on(const Connection::Control& answer) noexcept
{
    return answer.size != 0 && answer.action != Connection::Control::stop &&
        answer.action != Connection::Control::abort;
}

// Counts a call into the channel for as long as it runs.
class Channel_call {
public:
    // The destructor lowers the count when the channel throws, too; otherwise close would postpone
    // itself forever.
    explicit Channel_call(int& calls) noexcept : m_calls(calls) { ++m_calls; }
    ~Channel_call() { --m_calls; }
    Channel_call(const Channel_call&) = delete;
    Channel_call& operator=(const Channel_call&) = delete;

private:
    int& m_calls;
};

// Often enough against the handshake's own resend times (a second and up).
constexpr std::chrono::milliseconds retransmit_check_period{100};

// True for the two inner types that may lose packets. Only they need the handshake checked for
// resending; a stream delivers reliably by itself.
template <typename Inner>
constexpr bool is_datagram = std::is_same_v<Inner, udp::Connection_impl<udp::Unicast_socket>> ||
    std::is_same_v<Inner, udp::Connection_impl<udp::Receive_multicast_socket>>;

} // namespace

// The channel must not be null, as it is used at once. The inner connection gets no handler yet,
// because weak_from_this does not work during construction; attach does that later.
template <typename Inner>
Connection_impl_tls<Inner>::Connection_impl_tls(std::shared_ptr<asio::io_context> io_service,
                                                std::shared_ptr<Inner> inner, Receive_handler handler,
                                                std::unique_ptr<tls::Channel>&& channel)
    : m_io_service(std::move(io_service)), m_receive_handler(std::move(handler)), m_channel(std::move(channel)),
      m_inner(std::move(inner)), m_retransmit_timer(*m_io_service)
{
    m_channel->register_callbacks(*this);
}

// The inner connection only holds a weak reference to this one, so nothing
// it reports later can reach a destroyed connection.
template <typename Inner>
Connection_impl_tls<Inner>::~Connection_impl_tls()
{
    stop_retransmit_checks();
    m_inner.reset();
    m_channel.reset();
}

template <typename Inner>
void Connection_impl_tls<Inner>::attach()
{
    m_inner->set_receive_handler(forwarding());
}

// The inner connection stores this handler and this object owns the inner connection, so a strong
// reference would keep both alive for good. Once this object is gone, the answer of size 0 and
// stop ends the inner connection.
template <typename Inner>
Receive_handler Connection_impl_tls<Inner>::forwarding()
{
    return [weak = this->weak_from_this()](Result::Code code, nx::com::runtime::Payload_view&& view) {
        const auto self = weak.lock();
        if (!self) {
            return Control{0, Control::stop};
        }
        return self->handle_transport_event(code, std::move(view));
    };
}

template <typename Inner>
void Connection_impl_tls<Inner>::handle_accept(Receive_handler handler)
{
    // Compiled only for inner types that have handle_accept; for the others the call does nothing.
    if constexpr (requires(Inner & inner) { inner.handle_accept(Receive_handler()); }) {
        if (!handler) {
            // The inner connection ends at once; TLS never starts.
            m_inner->handle_accept(Receive_handler());
            return;
        }
        // Stored before the inner connection starts, so an event raised during its handle_accept
        // already finds the user's handler.
        m_receive_handler = std::move(handler);
        m_inner->handle_accept(forwarding());
    } else {
        (void)handler;
    }
}

// After stop there is no channel, and the data is dropped silently.
template <typename Inner>
void Connection_impl_tls<Inner>::transmit(const nx::com::runtime::Payload_view& plaintext)
{
    if (!m_channel) {
        return;
    }
    // The plug-in refuses data before the session is up, with an
    // exception; like any refusal of the session, that ends the connection.
    try {
        Channel_call call(m_channel_calls);
        m_channel->send(plaintext);
    } catch (const std::exception&) {
        close_inner_later();
    }
}

template <typename Inner>
void Connection_impl_tls<Inner>::transmit_pieces(std::span<const nx::com::runtime::Payload_view> pieces)
{
    if (pieces.empty()) {
        return;
    }
    if (pieces.size() == 1) {
        transmit(pieces.front());
        return;
    }
    // Joins the pieces so that the channel gets them in a single send; one piece alone is passed
    // on without joining.
    transmit(joined_pieces(pieces));
}

// Asks the channel to close and does not touch the inner connection directly. When the channel
// reports the new state, state_change posts the inner close, and the closed code that follows
// reaches the user.
template <typename Inner>
void Connection_impl_tls<Inner>::close()
{
    if (!m_channel) {
        return;
    }
    if (m_channel_calls > 0) {
        // Called from inside the channel (by the user's handler): the channel
        // is told once that call has returned.
        asio::post(*m_io_service, [weak = this->weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->close();
            }
        });
        return;
    }
    try {
        Channel_call call(m_channel_calls);
        m_channel->change_state(tls::State::closed);
    } catch (const std::exception&) {
        close_inner_later();
    }
}

// Ends without a report to the user. With the channel gone, later transmit and close calls return
// early.
template <typename Inner>
void Connection_impl_tls<Inner>::stop()
{
    stop_retransmit_checks();
    m_inner->stop();
    if (m_channel && m_channel_calls > 0) {
        // Still inside the channel: it goes once that call has returned.
        std::shared_ptr<tls::Channel> later = std::move(m_channel);
        asio::post(*m_io_service, [later = std::move(later)]() mutable { later.reset(); });
    }
    m_channel.reset();
}

template <typename Inner>
void Connection_impl_tls<Inner>::set_receive_handler(Receive_handler handler)
{
    m_receive_handler = std::move(handler);
}

// Status and received buffers that come in by direct call take the same path as the forwarded
// handler; the answer has no receiver here and is dropped.
template <typename Inner>
void Connection_impl_tls<Inner>::handle_status(Result::Code code)
{
    handle_transport_event(code, nx::com::runtime::Payload_view());
}

template <typename Inner>
void Connection_impl_tls<Inner>::handle_receive(std::shared_ptr<std::vector<std::uint8_t>> buffer)
{
    handle_transport_event(Result::data, nx::com::runtime::Payload_view(std::move(buffer)));
}

template <typename Inner>
auto Connection_impl_tls<Inner>::handle_transport_event(Result::Code code, nx::com::runtime::Payload_view&& view)
    -> Control
{
    // The user may release this connection from inside its handler.
    const auto keep = this->shared_from_this();
    // A connected transport only starts the handshake. The user hears connected later, from
    // state_change, when the session is up.
    if (code == Result::connected || code == Result::data) {
        if (!m_channel) {
            return {0, Control::stop};
        }
        try {
            Channel_call call(m_channel_calls);
            if (code == Result::data) {
                return m_channel->receive(view);
            }
            const Control answer = m_channel->change_state(tls::State::tls_active);
            // Comes after change_state, so that a session that is already up by then starts no
            // checks.
            start_retransmit_checks();
            return answer;
        } catch (const std::exception&) {
            close_inner_later();
            return {0, Control::stop};
        }
    }
    // Any other code is an end, such as closed or connect_failed. The handler is taken out before
    // it is called, so the user hears of the end once, and plaintext arriving later is answered
    // with stop.
    auto handler = std::move(m_receive_handler);
    m_receive_handler = nullptr;
    if (handler) {
        handler(code, nx::com::runtime::Payload_view());
    }
    return {0, Control::proceed};
}

template <typename Inner>
void Connection_impl_tls<Inner>::send(const nx::com::runtime::Payload_view& ciphertext)
{
    m_inner->transmit(ciphertext);
}

template <typename Inner>
auto Connection_impl_tls<Inner>::receive(std::uint64_t, nx::com::runtime::Payload_view&& plaintext) -> Control
{
    if (!m_receive_handler) {
        return {0, Control::stop};
    }
    // A copy, because the handler may replace or clear the member while it runs, which would
    // destroy the function being executed.
    const auto handler = m_receive_handler;
    const Control answer = handler(Result::data, std::move(plaintext));
    end_if_unwanted(answer);
    return answer;
}

template <typename Inner>
auto Connection_impl_tls<Inner>::state_change(tls::State state) -> Control
{
    // The handshake is over, either way.
    stop_retransmit_checks();
    // Set before the user's handler is called, and read by start_retransmit_checks.
    m_session_up = state == tls::State::tls_active;
    switch (state) {
    case tls::State::tls_active: {
        if (!m_receive_handler) {
            close_inner_later();
            return {0, Control::stop};
        }
        const auto handler = m_receive_handler;
        const Control answer = handler(Result::connected, nx::com::runtime::Payload_view());
        end_if_unwanted(answer);
        return answer;
    }
    case tls::State::tls_setup:
        return {0, Control::abort};
    default:
        close_inner_later();
        return {0, Control::stop};
    }
}

template <typename Inner>
void Connection_impl_tls<Inner>::end_if_unwanted(const Control& answer)
{
    // As on a plain connection, an answer that does not go on ends it; the
    // user then hears closed once.
    if (!goes_on(answer)) {
        close_inner_later();
    }
}

// The flag makes sure that only one chain of timer waits runs at a time.
template <typename Inner>
void Connection_impl_tls<Inner>::start_retransmit_checks()
{
    if constexpr (is_datagram<Inner>) {
        if (!m_session_up && !m_retransmit_checks) {
            m_retransmit_checks = true;
            schedule_retransmit_check();
        }
    }
}

template <typename Inner>
void Connection_impl_tls<Inner>::schedule_retransmit_check()
{
    m_retransmit_timer.expires_after(retransmit_check_period);
    m_retransmit_timer.async_wait([weak = this->weak_from_this()](const std::error_code& error) {
        const auto self = weak.lock();
        // The flag is tested besides the error: a wait that had already expired when cancel was
        // called still arrives without an error.
        if (error || !self || !self->m_retransmit_checks || !self->m_channel) {
            return;
        }
        try {
            Channel_call call(self->m_channel_calls);
            self->m_channel->timeout_check();
        } catch (const std::exception&) {
            self->m_retransmit_checks = false;
            self->close_inner_later();
            return;
        }
        // The check may have finished or failed the handshake and so stopped the checks; only a
        // handshake still under way sets the timer again.
        if (self->m_retransmit_checks) {
            self->schedule_retransmit_check();
        }
    });
}

template <typename Inner>
void Connection_impl_tls<Inner>::stop_retransmit_checks()
{
    if (m_retransmit_checks) {
        m_retransmit_checks = false;
        m_retransmit_timer.cancel();
    }
}

// Posted, because callers are often inside the channel or a handler of the inner connection. The
// task holds the inner connection itself, so it is closed even if this object has gone by then.
template <typename Inner>
void Connection_impl_tls<Inner>::close_inner_later()
{
    asio::post(*m_io_service, [inner = m_inner] {
        if (inner) {
            inner->close();
        }
    });
}

// The member functions are defined in this source file, so an inner type is usable elsewhere only
// if it is instantiated here. A new datagram type must be added to is_datagram as well, or its
// handshake is never checked for resending.
template class Connection_impl_tls<stream::Connection_impl<tcp::Protocol_description>>;
template class Connection_impl_tls<stream::Connection_impl<uds::Protocol_description>>;
template class Connection_impl_tls<udp::Connection_impl<udp::Unicast_socket>>;
template class Connection_impl_tls<udp::Connection_impl<udp::Receive_multicast_socket>>;

} // namespace oz::com::service::net
