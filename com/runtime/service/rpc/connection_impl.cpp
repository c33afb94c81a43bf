#include "connection_impl.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/net/socket.h"
#include "oz/com/service/net/socket_factory.h"
#include "rpc_incidents.h"

namespace oz::com::service::rpc {

// Complete before the constructors: a delegating constructor destroys the
// members again when its body throws, and clang instantiates that
// destruction where the constructor stands.
struct Connection_impl::Opening_timer {
    Opening_timer(asio::io_context& io, std::chrono::milliseconds limit) : timer(io, limit) {}
    asio::steady_timer timer;
};

Connection_impl::Connection_impl(std::shared_ptr<net::Socket_factory> socket_factory,
                                 std::shared_ptr<logging::Logger> logger, std::uint16_t interface_id,
                                 std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                                 std::shared_ptr<asio::io_context> io_service, std::uint32_t max_payload_length)
    : Connection_impl(std::move(logger), interface_id, std::move(buffers), net::Raii_wrapper<net::Connection>(),
                      std::move(socket_factory), std::move(io_service), max_payload_length)
{}

Connection_impl::Connection_impl(net::Raii_wrapper<net::Connection>&& stream, std::shared_ptr<logging::Logger> logger,
                                 std::uint16_t interface_id, std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                                 std::shared_ptr<asio::io_context> io_service, std::uint32_t max_payload_length)
    : Connection_impl(std::move(logger), interface_id, std::move(buffers), std::move(stream), nullptr,
                      std::move(io_service), max_payload_length)
{}

Connection_impl::Connection_impl(std::shared_ptr<logging::Logger> logger, std::uint16_t interface_id,
                                 std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                                 net::Raii_wrapper<net::Connection>&& stream,
                                 std::shared_ptr<net::Socket_factory> socket_factory,
                                 std::shared_ptr<asio::io_context> io_service, std::uint32_t max_payload_length)
    : m_interface_id(interface_id), m_logger(std::move(logger)), m_buffers(std::move(buffers)),
      m_stream(std::move(stream)), m_socket_factory(std::move(socket_factory)), m_io_service(std::move(io_service)),
      m_max_payload_length(max_payload_length)
{}

Connection_impl::~Connection_impl() = default;

void Connection_impl::admit(std::unique_ptr<Peer_places::Place> place, net::Send_limits limits,
                            std::chrono::milliseconds opening_time)
{
    {
        std::lock_guard lock(m_queue_mutex);
        m_place = std::move(place);
        if (m_place) {
            m_held.set_mark(m_place->in_use_marker());
        }
        if (m_stream) {
            m_stream->limit_sending(limits);
        }
    }
    start_opening_time(opening_time);
}

void Connection_impl::expect_first_frame_within(std::chrono::milliseconds limit) { m_first_frame_limit = limit; }

void Connection_impl::start_opening_time(std::chrono::milliseconds limit)
{
    m_opened = false;
    m_opening_over = false;
    if (limit.count() <= 0 || !m_io_service) {
        m_opening_timer.reset();
        return;
    }
    // Counted from here, not from the last byte: a peer that trickles its
    // first frame gains nothing by it.
    m_opening_timer = std::make_unique<Opening_timer>(*m_io_service, limit);
    m_opening_timer->timer.async_wait([weak = weak_from_this()](const std::error_code& result) {
        const auto self = weak.lock();
        if (!result && self) {
            self->on_opening_time_over();
        }
    });
}

void Connection_impl::first_frame_done()
{
    m_opened = true;
    if (m_opening_timer) {
        m_opening_timer->timer.cancel();
    }
}

void Connection_impl::on_opening_time_over()
{
    if (m_opened) {
        return;
    }
    std::shared_ptr<net::Connection> stream;
    bool tell = true;
    std::string peer;
    {
        std::lock_guard lock(m_queue_mutex);
        stream = m_stream.shared();
        if (m_place) {
            tell = m_place->first_report(Peer_places::Report::opening_late);
            peer = m_place->peer();
        }
    }
    if (!stream) {
        return;
    }
    m_opening_over = true;
    if (tell) {
        m_logger->log(incidents::opening_too_slow, peer.empty() ? stream->remote_endpoint().to_string() : peer);
    }
    // Outside the lock: the end is reported at once, and whoever hears it
    // may send.
    stream->close();
}

bool Connection_impl::connect_to(const net::Endpoint& remote)
{
    m_current_method_id = proto::no_method;
    if (!m_socket_factory) {
        return false;
    }
    const auto socket = m_socket_factory->create_socket_impl(net::Endpoint::any(remote));
    if (!socket) {
        return false;
    }
    // An earlier stream connection must not go on feeding this reader.
    std::lock_guard lock(m_queue_mutex);
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
    m_stream = socket->connect(remote, connecting_receive_handler(shared_from_this()));
    if (m_stream) {
        start_opening_time(m_first_frame_limit);
    }
    return static_cast<bool>(m_stream);
}

void Connection_impl::set_status_callback(Status_callback callback)
{
    m_status_callback = std::move(callback);
    if (m_status_callback && m_status_pending) {
        m_status_pending = false;
        invoke_status_callback(m_pending_status);
    }
}

void Connection_impl::install_temporary_status_handler()
{
    set_status_callback([this](Status status) {
        m_status_pending = true;
        m_pending_status = status;
    });
}

oz::com::Identity Connection_impl::remote_identity() const
{
    return m_stream ? m_stream->remote_identity() : oz::com::Identity();
}

bool Connection_impl::peer_has_hung_up() const { return m_stream && m_stream->peer_has_hung_up(); }

void Connection_impl::hold(std::size_t count) { m_held.hold(count); }

void Connection_impl::let_go(std::size_t count) { m_held.let_go(count); }

void Connection_impl::stop()
{
    // Frames other threads invoked before the stop still leave; the stream
    // connection sends what it has been handed before it lets go.
    std::lock_guard lock(m_queue_mutex);
    if (on_io_thread()) {
        send_queued_frames_locked();
    }
    if (m_stream) {
        m_stream->stop();
    }
    m_place.reset();
    if (m_opening_timer && on_io_thread()) {
        m_opening_timer->timer.cancel();
    }
}

void Connection_impl::register_method_impl(std::uint16_t method_id, Method_handler handler)
{
    m_methods.insert_or_assign(method_id, std::make_shared<const Method_handler>(std::move(handler)));
}

bool Connection_impl::on_io_thread() const
{
    return !m_io_service || m_io_service->get_executor().running_in_this_thread();
}

void Connection_impl::invoke_impl(std::uint16_t method_id, Payload_bytes payload)
{
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("rpc payload does not fit a 32-bit length");
    }
    send_frame(Frame{{make_frame(method_id, payload), {}}});
}

void Connection_impl::invoke_written(std::uint16_t method_id, std::size_t size_hint,
                                     const std::function<void(Payload_bytes&)>& write)
{
    // The payload is written behind room for the header, so the frame leaves
    // in the buffer it was encoded into.
    auto buffer = m_buffers->get_payload_buffer(proto::header_size + size_hint);
    buffer->resize(proto::header_size);
    write(*buffer);
    send_frame(finish_frame(method_id, std::move(buffer), {}));
}

void Connection_impl::invoke_written(std::uint16_t method_id, std::size_t size_hint,
                                     const std::function<void(Payload_bytes&)>& write,
                                     const nx::com::runtime::Payload_view& tail)
{
    const bool apart = tail.size() >= tail_sent_apart;
    auto buffer = m_buffers->get_payload_buffer(proto::header_size + size_hint + (apart ? 0 : tail.size()));
    buffer->resize(proto::header_size);
    write(*buffer);
    if (!apart) {
        buffer->insert(buffer->end(), tail.begin, tail.end);
    }
    send_frame(finish_frame(method_id, std::move(buffer), apart ? tail : nx::com::runtime::Payload_view{}));
}

Connection_impl::Frame Connection_impl::finish_frame(std::uint16_t method_id, std::shared_ptr<Payload_bytes> buffer,
                                                     nx::com::runtime::Payload_view tail) const
{
    const std::size_t payload_size = buffer->size() - proto::header_size + tail.size();
    if (payload_size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("rpc payload does not fit a 32-bit length");
    }
    const auto header_bytes =
        proto::encode_header({m_interface_id, method_id, static_cast<std::uint32_t>(payload_size)});
    std::copy(header_bytes.begin(), header_bytes.end(), buffer->begin());
    return Frame{{nx::com::runtime::Payload_view(std::move(buffer)), std::move(tail)}};
}

void Connection_impl::send_frame(Frame frame)
{
    if (on_io_thread()) {
        std::lock_guard lock(m_queue_mutex);
        // Frames queued by other threads were sent before this one.
        send_queued_frames_locked();
        if (m_stream) {
            m_stream->transmit_pieces(frame.used());
        }
        return;
    }
    std::shared_ptr<net::Connection> stream;
    {
        std::lock_guard lock(m_queue_mutex);
        if (m_queued_frames.empty()) {
            stream = m_stream.shared();
        }
    }
    // Nothing is waiting: the frame leaves from here, without a trip through
    // the I/O thread. Outside the lock: the stream connection keeps the
    // frames of all threads whole and in order itself, and a thread waiting
    // here for another's write would cost a sleep and a wake-up.
    if (stream && stream->transmit_pieces_from_any_thread(frame.used())) {
        return;
    }
    bool first;
    {
        std::lock_guard lock(m_queue_mutex);
        first = m_queued_frames.empty();
        m_queued_frames.push_back(std::move(frame));
    }
    if (first) {
        // Weak, like every completion: an owner may drop the connection at
        // any time, and the loop must never keep it (and so itself) alive.
        asio::post(*m_io_service, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->send_queued_frames();
            }
        });
    }
}

void Connection_impl::send_queued_frames()
{
    if (!m_io_service) {
        return;
    }
    std::lock_guard lock(m_queue_mutex);
    send_queued_frames_locked();
}

void Connection_impl::send_queued_frames_locked()
{
    for (const auto& frame : m_queued_frames) {
        if (m_stream) {
            m_stream->transmit_pieces(frame.used());
        }
    }
    m_queued_frames.clear();
}

nx::com::runtime::Payload_view Connection_impl::make_frame(std::uint16_t method_id, const Payload_bytes& payload) const
{
    const auto header_bytes =
        proto::encode_header({m_interface_id, method_id, static_cast<std::uint32_t>(payload.size())});
    // Header and payload in one buffer: one write, and the peer reads the
    // frame whole.
    auto frame = m_buffers->get_payload_buffer(proto::header_size + payload.size());
    frame->assign(header_bytes.begin(), header_bytes.end());
    frame->insert(frame->end(), payload.begin(), payload.end());
    return nx::com::runtime::Payload_view(std::move(frame));
}

std::size_t Connection_impl::receive(net::Result::Code code, nx::com::runtime::Payload_view&& view)
{
    switch (code) {
    case net::Result::data:
        return process_payload(std::move(view));
    case net::Result::connected:
        invoke_status_callback(Status::connection_established);
        return proto::header_size;
    default:
        break;
    }
    {
        // The peer's place is free for its next connection from now on.
        std::lock_guard lock(m_queue_mutex);
        m_place.reset();
    }
    invoke_status_callback(m_opening_over ? Status::connection_error : Status::connection_closed);
    return 0;
}

std::size_t Connection_impl::process_payload(nx::com::runtime::Payload_view&& view)
{
    if (m_current_method_id != proto::no_method) {
        Deserializer in(std::move(view));
        return dispatch(in);
    }

    const auto header = proto::decode_header(view.begin, view.size());
    if (!header || header->interface_id != m_interface_id) {
        m_logger->log(incidents::header_parse_failed);
        return syntax_error();
    }
    // The stream layer would read the whole announced payload into one
    // buffer; a peer must not be able to make us allocate gigabytes.
    if (header->payload_length > m_max_payload_length) {
        m_logger->log(incidents::header_parse_failed,
                      "payload length " + std::to_string(header->payload_length) + " exceeds the limit of " +
                          std::to_string(m_max_payload_length));
        return syntax_error();
    }
    m_current_method_id = header->method_id;
    if (header->payload_length != 0) {
        return header->payload_length;
    }
    Deserializer nothing{nx::com::runtime::Payload_view()};
    return dispatch(nothing);
}

std::size_t Connection_impl::dispatch(Deserializer& in)
{
    const bool handled = handle_invocation(m_current_method_id, in);
    m_current_method_id = proto::no_method;
    if (!m_opened) {
        first_frame_done();
    }
    return handled ? proto::header_size : syntax_error();
}

bool Connection_impl::handle_invocation(std::uint16_t method_id, Deserializer& in)
{
    const auto found = m_methods.find(method_id);
    if (found == m_methods.end()) {
        m_logger->log(incidents::unknown_method, std::to_string(method_id));
        return false;
    }
    // Held by a reference of our own: the handler may replace itself.
    const auto handler = found->second;
    try {
        (*handler)(in);
    } catch (const std::exception& failure) {
        m_logger->log(incidents::payload_parse_failed, failure.what());
        return false;
    }
    return true;
}

std::size_t Connection_impl::syntax_error()
{
    invoke_status_callback(Status::communication_syntax_error);
    return 0;
}

void Connection_impl::invoke_status_callback(Status status)
{
    if (!m_status_callback) {
        return;
    }
    // A copy: the callback may replace or clear itself while it runs.
    const auto callback = m_status_callback;
    callback(status);
}

} // namespace oz::com::service::rpc
