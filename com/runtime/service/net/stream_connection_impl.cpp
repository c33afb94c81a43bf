#include "stream_connection_impl.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <utility>

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "net_incidents.h"
#include "oz/com/service/logging/logger.h"
#include "protocol_description.h"
#include "stream_receive_buffers.h"

namespace oz::com::service::net::stream {

namespace {

bool goes_on(const Connection::Control& answer) noexcept
{
    return answer.size != 0 && answer.action == Connection::Control::proceed;
}

Connection::Control end_at_once(Result::Code, nx::com::runtime::Payload_view&&)
{
    return {0, Connection::Control::stop};
}

} // namespace

template <typename Protocol>
struct Connection_impl<Protocol>::Flush_limit {
    explicit Flush_limit(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
};

template <typename Protocol>
struct Connection_impl<Protocol>::Stall_watch {
    explicit Stall_watch(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    bool armed{false};
};

// Shared by the attempts, not owned by the connection: a stopped connection
// that its owner drops still connects to send what it had queued.
template <typename Protocol>
struct Connection_impl<Protocol>::Connect_retry {
    Connect_retry(asio::io_context& io, typename Protocol::endpoint to,
                  std::chrono::steady_clock::time_point until)
        : timer(io), remote(std::move(to)), give_up(until)
    {}
    asio::steady_timer timer;
    const typename Protocol::endpoint remote;
    const std::chrono::steady_clock::time_point give_up;
};

template <typename Protocol>
bool Connection_impl<Protocol>::Outbox::has_room(std::size_t pieces, std::size_t bytes) const
{
    const std::size_t held = queue.size() + in_flight.size();
    if (held == 0) {
        return true;
    }
    const std::size_t held_bytes = queued_bytes + in_flight_bytes;
    return pieces <= limits.pieces - std::min(held, limits.pieces) &&
        bytes <= limits.bytes - std::min(held_bytes, limits.bytes);
}

template <typename Protocol>
void Connection_impl<Protocol>::Outbox::push(nx::com::runtime::Payload_view piece)
{
    queued_bytes += piece.size() + piece_overhead;
    queue.push_back(std::move(piece));
}

template <typename Protocol>
void Connection_impl<Protocol>::Outbox::clear_queue()
{
    queue.clear();
    queued_bytes = 0;
}

template <typename Protocol>
Connection_impl<Protocol>::Connection_impl(std::shared_ptr<logging::Logger> logger,
                                           std::shared_ptr<asio::io_context> io_service, Endpoint remote,
                                           Endpoint local, Receive_handler handler)
    : m_logger(std::move(logger)), m_io_service(std::move(io_service)),
      m_socket(std::make_shared<Native_socket>(*m_io_service)), m_remote(std::move(remote)), m_local(std::move(local)),
      m_outbox(std::make_shared<Outbox>(m_socket)), m_in_buffers(std::make_shared<Receive_buffers>()),
      m_handler(std::make_shared<Receive_handler>(std::move(handler)))
{}

template <typename Protocol>
Connection_impl<Protocol>::Connection_impl(std::shared_ptr<logging::Logger> logger,
                                           std::shared_ptr<asio::io_context> io_service,
                                           std::shared_ptr<Native_socket> socket, Endpoint remote)
    : m_logger(std::move(logger)), m_io_service(std::move(io_service)), m_socket(std::move(socket)),
      m_remote(std::move(remote)), m_outbox(std::make_shared<Outbox>(m_socket)),
      m_in_buffers(std::make_shared<Receive_buffers>())
{}

template <typename Protocol>
Connection_impl<Protocol>::~Connection_impl()
{
    // The handler is released without a last call.
    m_handler.reset();
    std::lock_guard lock(m_outbox->mutex);
    if (m_outbox->state == Outbox::State::flushing && m_outbox->pending()) {
        // The outstanding write owns the socket now and closes it once the
        // queue has left.
        m_outbox->state = Outbox::State::orphaned;
        return;
    }
    // Otherwise the socket closes with us, even while a write is pending.
    halt(*m_outbox);
}

template <typename Protocol>
oz::com::Identity Connection_impl<Protocol>::remote_identity() const
{
    if constexpr (Protocol::is_tcp) {
        return tcp_ip_identity(m_remote);
    } else {
        return peer_credentials(m_socket->is_open() ? m_socket->native_handle() : -1);
    }
}

template <typename Protocol>
bool Connection_impl<Protocol>::peer_has_hung_up() const
{
    if (!m_socket->is_open()) {
        return true;
    }
    pollfd entry{m_socket->native_handle(), POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

template <typename Protocol>
std::string Connection_impl<Protocol>::endpoints_detail() const
{
    return "Local: " + m_local.to_string() + " , Remote: " + m_remote.to_string();
}

template <typename Protocol>
void Connection_impl<Protocol>::log_failure(const logging::Incident& incident, const Endpoint& where,
                                            const std::error_code& error)
{
    m_logger->log(incident, "Local: " + where.to_string() + " asio: " + error.message());
}

template <typename Protocol>
bool Connection_impl<Protocol>::connect()
{
    std::error_code error;
    const auto local = Protocol::to_native(m_local);
    m_socket->open(local.protocol(), error);
    if (error) {
        log_failure(incidents::open_failed, m_local, error);
        return true;
    }
    if constexpr (Protocol::is_tcp) {
        m_socket->set_option(asio::socket_base::reuse_address(true), error);
        if (error) {
            log_failure(incidents::option_failed, m_local, error);
            m_socket->close(error);
            return true;
        }
        m_socket->set_option(asio::ip::tcp::no_delay(true), error);
        if (error) {
            throw std::system_error(error, "TCP_NODELAY");
        }
        m_socket->bind(local, error);
        if (error) {
            log_failure(incidents::bind_failed, m_local, error);
            m_socket->close(error);
            return true;
        }
        const auto bound = m_socket->local_endpoint(error);
        if (!error) {
            m_local.set_port(bound.port());
        }
    } else {
        if (!m_local.path().empty()) {
            m_socket->bind(local, error);
            if (error) {
                log_failure(incidents::bind_failed, m_local, error);
                m_socket->close(error);
                return true;
            }
        }
    }
    if constexpr (!Protocol::is_tcp) {
        connect_local();
        return false;
    }
    m_socket->async_connect(
        Protocol::to_native(m_remote),
        [weak = this->weak_from_this(), outbox = m_outbox](const std::error_code& result) {
            const auto self = weak.lock();
            if (!self || !self->m_handler) {
                settle_without_owner(outbox, !result);
                return;
            }
            self->handle_status(result ? Result::connect_failed : Result::connected);
        });
    return false;
}

namespace {

// One non-blocking UNIX connect: 0 when connected, else the error. A UNIX
// connect is never under way: it is made at once, refused, or turned away
// (EAGAIN) while the listener's backlog is full.
template <typename Native_endpoint>
int connect_once(int fd, const Native_endpoint& remote) noexcept
{
    int result;
    do {
        result = ::connect(fd, remote.data(), static_cast<socklen_t>(remote.size()));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

} // namespace

template <typename Protocol>
void Connection_impl<Protocol>::connect_local()
{
    const auto remote = Protocol::to_native(m_remote);
    std::error_code ignored;
    m_socket->non_blocking(true, ignored);
    const int outcome = connect_once(m_socket->native_handle(), remote);
    if (outcome != EAGAIN) {
        report_connect(outcome == 0 ? Result::connected : Result::connect_failed);
        return;
    }
    retry_connect(this->weak_from_this(), m_outbox,
                  std::make_shared<Connect_retry>(*m_io_service, remote,
                                                  std::chrono::steady_clock::now() + connect_time_limit));
}

template <typename Protocol>
void Connection_impl<Protocol>::retry_connect(const std::weak_ptr<Connection_impl>& weak,
                                              const std::shared_ptr<Outbox>& outbox,
                                              const std::shared_ptr<Connect_retry>& retry)
{
    retry->timer.expires_after(connect_retry);
    // The wait holds the outbox and the retry: dropping the connection does
    // not end it. It ends at the latest with the give-up.
    retry->timer.async_wait([weak, outbox, retry](const std::error_code& error) {
        if (error) {
            return;
        }
        const auto self = weak.lock();
        const bool owned = self && self->m_handler;
        int outcome = 0;
        {
            std::lock_guard lock(outbox->mutex);
            // Stopped or dropped: only what was queued keeps it going, and a
            // halt (the flush limit, an end) ends it.
            if (!owned && (outbox->state == Outbox::State::halted || !outbox->pending())) {
                return;
            }
            outcome = connect_once(outbox->socket->native_handle(), retry->remote);
        }
        if (outcome == EAGAIN && std::chrono::steady_clock::now() < retry->give_up) {
            retry_connect(weak, outbox, retry);
            return;
        }
        const Result::Code code = outcome == 0 ? Result::connected : Result::connect_failed;
        if (owned) {
            self->report_connect(code);
        } else {
            settle_without_owner(outbox, code == Result::connected);
        }
    });
}

template <typename Protocol>
void Connection_impl<Protocol>::settle_without_owner(const std::shared_ptr<Outbox>& outbox, bool connected)
{
    if (connected) {
        flush_after_connect(outbox);
        return;
    }
    // Nothing queued can leave any more: let it go now rather than at the
    // flush limit.
    std::lock_guard lock(outbox->mutex);
    if (outbox->state == Outbox::State::flushing || outbox->state == Outbox::State::orphaned) {
        halt(*outbox);
    }
}

template <typename Protocol>
void Connection_impl<Protocol>::report_connect(Result::Code code)
{
    // As asio's completion would: later, on the I/O thread.
    asio::post(*m_io_service, [weak = this->weak_from_this(), outbox = m_outbox, code] {
        const auto self = weak.lock();
        if (self && self->m_handler) {
            self->handle_status(code);
        } else {
            settle_without_owner(outbox, code == Result::connected);
        }
    });
}

template <typename Protocol>
void Connection_impl<Protocol>::handle_accept(Receive_handler handler)
{
    if (!handler) {
        handler = end_at_once;
    }
    std::error_code error;
    const auto local = m_socket->local_endpoint(error);
    if (!error) {
        m_local = Protocol::from_native(local);
    }
    set_receive_handler(std::move(handler));
    handle_status(Result::connected);
}

template <typename Protocol>
void Connection_impl<Protocol>::set_receive_handler(Receive_handler handler)
{
    m_handler = std::make_shared<Receive_handler>(std::move(handler));
}

template <typename Protocol>
auto Connection_impl<Protocol>::call_handler(Result::Code code, nx::com::runtime::Payload_view&& view) -> Control
{
    const auto handler = m_handler;
    return (*handler)(code, std::move(view));
}

template <typename Protocol>
void Connection_impl<Protocol>::go_on_or_end(const Control& answer)
{
    // A handler that closed or stopped its own connection has been released;
    // its answer no longer counts.
    if (!m_handler) {
        return;
    }
    if (goes_on(answer)) {
        receive_internal(answer);
    } else {
        terminate(Result::closed);
    }
}

template <typename Protocol>
void Connection_impl<Protocol>::handle_status(Result::Code code)
{
    if (code != Result::connected) {
        terminate(code);
        return;
    }
    if (!m_handler) {
        return;
    }
    {
        std::lock_guard lock(m_outbox->mutex);
        if (m_socket->is_open()) {
            m_outbox->fd = m_socket->native_handle();
        }
        start_writing(*m_outbox, m_outbox);
    }
    if constexpr (Protocol::is_tcp) {
        // A message asked for before any of its bytes came counts from here.
        m_last_received = std::chrono::steady_clock::now();
    }
    m_logger->log(incidents::connection_established, endpoints_detail());
    go_on_or_end(call_handler(Result::connected, nx::com::runtime::Payload_view()));
}

template <typename Protocol>
bool Connection_impl<Protocol>::make_room(std::size_t size)
{
    const std::size_t unread = m_in_filled - m_in_start;
    // Room for twice what has arrived, not for what the peer announced: a
    // peer makes this connection hold about as much as it sent.
    const std::size_t wanted = std::min(size, std::max(growth_start, 2 * unread));
    // With nothing unread, a short tail is left behind: a frame read into it
    // would likely arrive split at its end, costing a move and one more read,
    // and a fresh buffer costs no allocation once one has come back.
    if (m_in && m_in->size() - m_in_start >= wanted && m_in->size() > m_in_filled &&
        (unread != 0 || m_in->size() - m_in_filled >= read_chunk / 2)) {
        return true;
    }
    std::shared_ptr<std::vector<std::uint8_t>> next;
    try {
        next = m_in_buffers->take(std::max(wanted, read_chunk));
    } catch (const std::exception&) {
        return false;
    }
    if (unread != 0) {
        std::memcpy(next->data(), m_in->data() + m_in_start, unread);
    }
    m_in = std::move(next);
    m_in_start = 0;
    m_in_filled = unread;
    return true;
}

template <typename Protocol>
void Connection_impl<Protocol>::receive_internal(Control answer)
{
    note_message_boundary(answer);
    for (;;) {
        while (m_in_filled - m_in_start >= answer.size) {
            const std::uint8_t* first = m_in->data() + m_in_start;
            m_in_start += static_cast<std::size_t>(answer.size);
            answer = call_handler(Result::data, nx::com::runtime::Payload_view(
                                                    m_in, first, first + static_cast<std::size_t>(answer.size)));
            // A handler that closed or stopped its own connection has been
            // released; its answer no longer counts.
            if (!m_handler) {
                return;
            }
            note_message_boundary(answer);
            if (!goes_on(answer)) {
                terminate(Result::closed);
                return;
            }
            if (m_in_filled - m_in_start < answer.size) {
                break;
            }
            if (!answer.posted_nothing) {
                // Read already, but handed out on a turn of its own, as if
                // read apart: what this delivery posted runs before the next.
                asio::post(*m_io_service, [weak = this->weak_from_this(), answer] {
                    const auto self = weak.lock();
                    if (self && self->m_handler) {
                        self->receive_internal(answer);
                    }
                });
                return;
            }
        }
        // A size no buffer can hold (it may come from the peer) ends this
        // connection instead of the I/O thread.
        if (answer.size > std::numeric_limits<std::size_t>::max() / 2 ||
            !make_room(static_cast<std::size_t>(answer.size))) {
            terminate(Result::error);
            return;
        }
        // Part of the next piece came with the last read: the rest of it was
        // most likely written at the same time (a large frame leaves in one
        // write), so it is taken at once instead of on a later turn. Nothing
        // there yet, an end or an error: the read below finds out.
        if (m_in_filled == m_in_start || !take_what_has_arrived()) {
            break;
        }
    }
    if constexpr (Protocol::is_tcp) {
        watch_stall(answer.continues_message || m_in_filled != m_in_start);
    }
    auto target = asio::buffer(m_in->data() + m_in_filled, m_in->size() - m_in_filled);
    // The completion shares the socket and the buffer, so that dropping us
    // while the read is outstanding stays safe.
    m_socket->async_read_some(
        target, [weak = this->weak_from_this(), socket = m_socket, buffer = m_in,
                 answer](const std::error_code& result, std::size_t received) {
            const auto self = weak.lock();
            if (!self || !self->m_handler) {
                return;
            }
            if (result) {
                const bool peer_ended = result == asio::error::eof || result == asio::error::connection_reset;
                self->handle_status(peer_ended ? Result::closed : Result::error);
                return;
            }
            self->m_in_filled += received;
            if constexpr (Protocol::is_tcp) {
                self->m_last_received = std::chrono::steady_clock::now();
            }
            self->receive_internal(answer);
        });
}

template <typename Protocol>
void Connection_impl<Protocol>::note_message_boundary(const Control& answer)
{
    if (!answer.continues_message) {
        m_message_began.reset();
    }
}

template <typename Protocol>
void Connection_impl<Protocol>::watch_stall(bool within_message)
{
    m_within_message = within_message;
    if (!within_message) {
        m_message_began.reset();
        return;
    }
    // The bytes that began it came with the last read at the latest.
    if (!m_message_began) {
        m_message_began = m_last_received;
    }
    if (m_stall_watch && m_stall_watch->armed) {
        return;
    }
    if (!m_stall_watch) {
        m_stall_watch = std::make_unique<Stall_watch>(*m_io_service);
    }
    m_stall_watch->armed = true;
    m_stall_watch->timer.expires_at(*m_message_began + message_limit);
    m_stall_watch->timer.async_wait([weak = this->weak_from_this()](const std::error_code& result) {
        const auto self = weak.lock();
        if (result || !self) {
            return;
        }
        self->check_stall();
    });
}

template <typename Protocol>
void Connection_impl<Protocol>::check_stall()
{
    m_stall_watch->armed = false;
    if (!m_handler || !m_within_message || !m_message_began) {
        return;
    }
    if (std::chrono::steady_clock::now() < *m_message_began + message_limit) {
        // The watch was set for a message that ended; the one under way
        // began later and has its own deadline.
        watch_stall(true);
        return;
    }
    m_logger->log(incidents::receive_stalled, endpoints_detail());
    terminate(Result::error);
}

template <typename Protocol>
bool Connection_impl<Protocol>::take_what_has_arrived()
{
    const ssize_t received = ::recv(m_socket->native_handle(), m_in->data() + m_in_filled,
                                    m_in->size() - m_in_filled, MSG_DONTWAIT);
    if (received <= 0) {
        return false;
    }
    m_in_filled += static_cast<std::size_t>(received);
    if constexpr (Protocol::is_tcp) {
        m_last_received = std::chrono::steady_clock::now();
    }
    return true;
}

template <typename Protocol>
void Connection_impl<Protocol>::handle_receive(std::shared_ptr<std::vector<std::uint8_t>> buffer)
{
    if (!m_handler) {
        return;
    }
    go_on_or_end(call_handler(Result::data, nx::com::runtime::Payload_view(std::move(buffer))));
}

template <typename Protocol>
void Connection_impl<Protocol>::transmit(const nx::com::runtime::Payload_view& payload)
{
    if (!m_handler) {
        return;
    }
    std::unique_lock lock(m_outbox->mutex);
    send_or_queue(lock, {&payload, 1}, true);
}

template <typename Protocol>
void Connection_impl<Protocol>::transmit_pieces(std::span<const nx::com::runtime::Payload_view> pieces)
{
    if (!m_handler) {
        return;
    }
    std::unique_lock lock(m_outbox->mutex);
    send_or_queue(lock, pieces, true);
}

template <typename Protocol>
bool Connection_impl<Protocol>::transmit_from_any_thread(const nx::com::runtime::Payload_view& payload)
{
    return transmit_pieces_from_any_thread({&payload, 1});
}

template <typename Protocol>
bool Connection_impl<Protocol>::transmit_pieces_from_any_thread(std::span<const nx::com::runtime::Payload_view> pieces)
{
    std::unique_lock lock(m_outbox->mutex);
    if (m_outbox->fd < 0) {
        return false;
    }
    // Stopped or ended: dropped, as transmit drops it.
    if (m_outbox->state == Outbox::State::sending) {
        send_or_queue(lock, pieces, false);
    }
    return true;
}

template <typename Protocol>
void Connection_impl<Protocol>::send_or_queue(std::unique_lock<std::mutex>& lock,
                                              std::span<const nx::com::runtime::Payload_view> pieces,
                                              bool on_io_thread)
{
    auto& outbox = *m_outbox;
    if (outbox.state == Outbox::State::halted) {
        return;
    }
    if (outbox.direct.active()) {
        outbox.direct.hand_over(pieces);
        return;
    }
    if (std::all_of(pieces.begin(), pieces.end(), [](const auto& piece) { return piece.empty(); })) {
        return;
    }
    if (!on_io_thread && !outbox.pending() && outbox.fd >= 0 && outbox.direct.ready(outbox.fd)) {
        auto& rest = outbox.direct.write(lock, pieces, [&outbox] { return outbox.state == Outbox::State::halted; });
        if (!rest.empty()) {
            queue_rest(rest, 0, false);
            rest.clear();
        } else if (outbox.state == Outbox::State::orphaned) {
            // Dropped and stopped while this thread wrote: the socket closes
            // on the I/O thread, which owns it.
            asio::post(*m_io_service, [outbox = m_outbox] {
                std::lock_guard lock(outbox->mutex);
                if (outbox->state == Outbox::State::orphaned && !outbox->pending()) {
                    close_socket(*outbox);
                }
            });
        }
        return;
    }
    // The pieces leave in one write where they can: a frame's header and a
    // payload that stayed in its own buffer need no copy into one.
    std::size_t sent = 0;
    if (!outbox.pending() && outbox.fd >= 0) {
        const auto result = send_gathered(outbox.fd, pieces);
        if (result.complete || result.failed) {
            return;
        }
        sent = result.sent;
    }
    queue_rest(pieces, sent, on_io_thread);
}

template <typename Protocol>
void Connection_impl<Protocol>::queue_rest(std::span<const nx::com::runtime::Payload_view> pieces, std::size_t sent,
                                           bool on_io_thread)
{
    auto& outbox = *m_outbox;
    std::size_t waiting_pieces = 0;
    std::size_t waiting_bytes = 0;
    std::size_t skipped = sent;
    for (const auto& piece : pieces) {
        if (skipped >= piece.size()) {
            skipped -= piece.size();
            continue;
        }
        ++waiting_pieces;
        waiting_bytes += piece.size() - skipped + piece_overhead;
        skipped = 0;
    }
    // Checked where a payload would wait, whichever thread sent it: a peer
    // that does not read must not make this connection hold without end,
    // and the sender is never made to wait for it.
    if (!outbox.has_room(waiting_pieces, waiting_bytes)) {
        overflow();
        return;
    }
    // What did not leave waits, piece by piece, in order; nothing can come
    // between the pieces, as everything sent later queues behind them.
    for (const auto& piece : pieces) {
        if (sent >= piece.size()) {
            sent -= piece.size();
            continue;
        }
        outbox.push(nx::com::runtime::Payload_view(piece.buffer, piece.begin + sent, piece.end));
        sent = 0;
    }
    if (!outbox.in_flight.empty()) {
        return;
    }
    if (on_io_thread) {
        write_front(m_outbox);
        return;
    }
    // The rest waits for the socket on the I/O thread.
    asio::post(*m_io_service, [outbox = m_outbox] {
        std::lock_guard lock(outbox->mutex);
        if (outbox->in_flight.empty() && !outbox->queue.empty() && outbox->state != Outbox::State::halted) {
            write_front(outbox);
        }
    });
}

template <typename Protocol>
void Connection_impl<Protocol>::start_writing(Outbox& outbox, const std::shared_ptr<Outbox>& shared)
{
    if (outbox.connected || outbox.state == Outbox::State::halted) {
        return;
    }
    outbox.connected = true;
    write_front(shared);
}

template <typename Protocol>
void Connection_impl<Protocol>::flush_after_connect(const std::shared_ptr<Outbox>& outbox)
{
    std::lock_guard lock(outbox->mutex);
    // Nothing queued: the socket closes with the connection, as it would.
    if (outbox->pending()) {
        start_writing(*outbox, outbox);
    }
}

template <typename Protocol>
void Connection_impl<Protocol>::write_front(const std::shared_ptr<Outbox>& outbox)
{
    if (!outbox->connected || !outbox->in_flight.empty()) {
        return;
    }
    // Everything queued leaves in one write (the system's gather limit
    // permitting), in order.
    constexpr std::size_t gather_limit = 64;
    outbox->gather.clear();
    while (!outbox->queue.empty() && outbox->in_flight.size() < gather_limit) {
        auto& front = outbox->queue.front();
        outbox->queued_bytes -= front.size() + piece_overhead;
        if (!front.empty()) {
            outbox->gather.emplace_back(front.begin, front.size());
            outbox->in_flight_bytes += front.size() + piece_overhead;
            outbox->in_flight.push_back(std::move(front));
        }
        outbox->queue.pop_front();
    }
    if (outbox->in_flight.empty()) {
        return;
    }
    asio::async_write(
        *outbox->socket, std::span<const asio::const_buffer>(outbox->gather),
        [outbox](const std::error_code& result, std::size_t) {
            std::lock_guard lock(outbox->mutex);
            outbox->in_flight.clear();
            outbox->in_flight_bytes = 0;
            if (outbox->state == Outbox::State::halted) {
                return;
            }
            if (result && outbox->state != Outbox::State::sending) {
                // Stopped, so no read notices the vanished peer any more:
                // the rest cannot arrive either.
                outbox->clear_queue();
                outbox->limit.reset();
                if (outbox->state == Outbox::State::orphaned) {
                    close_socket(*outbox);
                }
                return;
            }
            // A failed write is dropped; the read side notices a vanished
            // peer and ends the connection.
            if (!outbox->queue.empty()) {
                write_front(outbox);
                return;
            }
            outbox->limit.reset();
            if (outbox->state == Outbox::State::orphaned) {
                close_socket(*outbox);
            }
        });
}

template <typename Protocol>
void Connection_impl<Protocol>::start_flush_limit()
{
    m_outbox->limit = std::make_shared<Flush_limit>(*m_io_service);
    m_outbox->limit->timer.expires_after(stop_flush_limit);
    // Weak: the timer lives in the outbox, and only the write keeps that.
    m_outbox->limit->timer.async_wait([weak = std::weak_ptr<Outbox>(m_outbox)](const std::error_code& result) {
        const auto outbox = weak.lock();
        if (result || !outbox) {
            return;
        }
        std::lock_guard lock(outbox->mutex);
        if (!outbox->pending()) {
            return;
        }
        if (outbox->state == Outbox::State::flushing || outbox->state == Outbox::State::orphaned) {
            halt(*outbox);
        }
    });
}

template <typename Protocol>
void Connection_impl<Protocol>::halt(Outbox& outbox)
{
    // Closing ends the outstanding write, which then finds nothing to do.
    outbox.state = Outbox::State::halted;
    outbox.clear_queue();
    outbox.limit.reset();
    close_socket(outbox);
}

template <typename Protocol>
void Connection_impl<Protocol>::overflow()
{
    auto& outbox = *m_outbox;
    outbox.state = Outbox::State::halted;
    outbox.overflowed = true;
    outbox.clear_queue();
    outbox.direct.close();
    // Shut down, not closed: the I/O thread owns the socket's life and may
    // have a read outstanding on it. The peer sees the end at once.
    if (outbox.fd >= 0) {
        ::shutdown(outbox.fd, SHUT_RDWR);
    }
    outbox.fd = -1;
    // The read that the shutdown ends may tell first; either way the end
    // reads as an error.
    asio::post(*m_io_service, [weak = this->weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->terminate(Result::error);
        }
    });
}

template <typename Protocol>
void Connection_impl<Protocol>::limit_sending(Send_limits limits)
{
    std::lock_guard lock(m_outbox->mutex);
    m_outbox->limits = limits;
}

template <typename Protocol>
void Connection_impl<Protocol>::close_socket(Outbox& outbox)
{
    outbox.direct.close();
    outbox.fd = -1;
    std::error_code ignored;
    outbox.socket->close(ignored);
}

template <typename Protocol>
void Connection_impl<Protocol>::close()
{
    terminate(Result::closed);
}

template <typename Protocol>
void Connection_impl<Protocol>::stop()
{
    if (!m_handler) {
        return;
    }
    m_handler.reset();
    std::lock_guard lock(m_outbox->mutex);
    m_outbox->state = Outbox::State::flushing;
    if (m_outbox->pending()) {
        start_flush_limit();
    }
}

template <typename Protocol>
void Connection_impl<Protocol>::terminate(Result::Code code)
{
    if (!m_handler) {
        return;
    }
    bool overflowed = false;
    {
        std::lock_guard lock(m_outbox->mutex);
        overflowed = m_outbox->overflowed;
        m_outbox->state = Outbox::State::halted;
        m_outbox->direct.close();
        m_outbox->fd = -1;
        if (m_socket->is_open()) {
            std::error_code ignored;
            m_socket->shutdown(asio::socket_base::shutdown_both, ignored);
            m_socket->close(ignored);
        }
    }
    if (overflowed) {
        m_logger->log(incidents::send_queue_full, endpoints_detail());
        code = Result::error;
    }
    m_logger->log(incidents::connection_closed, endpoints_detail());
    const auto handler = std::move(m_handler);
    m_handler.reset();
    (*handler)(code, nx::com::runtime::Payload_view());
}

template class Connection_impl<tcp::Protocol_description>;
template class Connection_impl<uds::Protocol_description>;

} // namespace oz::com::service::net::stream
