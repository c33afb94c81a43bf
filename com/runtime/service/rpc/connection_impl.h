#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "oz/com/service/net/connection.h"
#include "oz/com/service/net/raii_wrapper.h"
#include "oz/com/service/net/result.h"
#include "oz/com/service/rpc/connection.h"
#include "held_count.h"
#include "peer_places.h"
#include "settings.h"

namespace oz::com::service::rpc {

// The framed RPC over one stream connection. Receiving, dispatching and
// status reports run on the I/O thread that drives the stream connection;
// sends from other threads are queued and carried to that thread.
class Connection_impl final : public Connection, public std::enable_shared_from_this<Connection_impl> {
public:
    // Connecting side: no stream connection until connect_to.
    Connection_impl(std::shared_ptr<net::Socket_factory> socket_factory, std::shared_ptr<logging::Logger> logger,
                    std::uint16_t interface_id, std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                    std::shared_ptr<asio::io_context> io_service = {},
                    std::uint32_t max_payload_length = proto::default_max_payload_length);
    // Accepting side: over an accepted stream connection.
    Connection_impl(net::Raii_wrapper<net::Connection>&& stream, std::shared_ptr<logging::Logger> logger,
                    std::uint16_t interface_id, std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                    std::shared_ptr<asio::io_context> io_service = {},
                    std::uint32_t max_payload_length = proto::default_max_payload_length);

    ~Connection_impl() override;
    Connection_impl(const Connection_impl&) = delete;
    Connection_impl& operator=(const Connection_impl&) = delete;

    bool connect_to(const net::Endpoint& remote) override;
    void expect_first_frame_within(std::chrono::milliseconds limit) override;
    void set_status_callback(Status_callback callback) override;
    oz::com::Identity remote_identity() const override;
    bool peer_has_hung_up() const override;
    void hold(std::size_t count = 1) override;
    void let_go(std::size_t count = 1) override;
    void stop() override;
    void register_method_impl(std::uint16_t method_id, Method_handler handler) override;
    void invoke_impl(std::uint16_t method_id, Payload_bytes payload) override;
    void invoke_written(std::uint16_t method_id, std::size_t size_hint,
                        const std::function<void(Payload_bytes&)>& write) override;
    void invoke_written(std::uint16_t method_id, std::size_t size_hint,
                        const std::function<void(Payload_bytes&)>& write,
                        const nx::com::runtime::Payload_view& tail) override;

    // A tail of at least this many bytes leaves from its own buffer; a
    // smaller one costs less to copy than to send apart.
    static constexpr std::size_t tail_sent_apart = 1024;

    // Records statuses until the owner installs its own callback, which then
    // receives the most recent one.
    void install_temporary_status_handler();

    // Accepting side, as the acceptor admits the connection: the place it
    // holds among its peer's (given back when the connection ends), the
    // bounds of what waits for the peer, and the time from now within which
    // the peer's first frame must be whole (zero: none).
    void admit(std::unique_ptr<Peer_places::Place> place, net::Send_limits limits,
               std::chrono::milliseconds opening_time);

    // Entry of everything the stream connection delivers; returns how many
    // bytes it must deliver next, 0 to end the connection.
    std::size_t receive(net::Result::Code code, nx::com::runtime::Payload_view&& view);
    // True after a header whose payload is still to come: taking a header
    // posts no work, so the payload may be delivered on the same turn.
    bool awaits_payload() const noexcept { return m_current_method_id != proto::no_method; }

    // The receive handlers that tie a stream connection to this object by a
    // weak reference only.
    static net::Receive_handler connecting_receive_handler(const std::shared_ptr<Connection_impl>& connection);
    static net::Receive_handler accepting_receive_handler(const std::shared_ptr<Connection_impl>& connection);

private:
    Connection_impl(std::shared_ptr<logging::Logger> logger, std::uint16_t interface_id,
                    std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                    net::Raii_wrapper<net::Connection>&& stream, std::shared_ptr<net::Socket_factory> socket_factory,
                    std::shared_ptr<asio::io_context> io_service, std::uint32_t max_payload_length);

    std::size_t process_payload(nx::com::runtime::Payload_view&& view);
    std::size_t dispatch(Deserializer& in);
    bool handle_invocation(std::uint16_t method_id, Deserializer& in);
    void invoke_status_callback(Status status);
    std::size_t syntax_error();
    // The first frame must be whole within `limit` from now.
    void start_opening_time(std::chrono::milliseconds limit);
    void first_frame_done();
    void on_opening_time_over();

    // One frame on its way out: the header and what follows it in one
    // buffer, and maybe a tail that stays in its own.
    struct Frame {
        std::array<nx::com::runtime::Payload_view, 2> pieces;
        std::span<const nx::com::runtime::Payload_view> used() const
        {
            return {pieces.data(), pieces[1].empty() ? std::size_t{1} : std::size_t{2}};
        }
    };

    bool on_io_thread() const;
    void send_queued_frames();
    // With m_queue_mutex held.
    void send_queued_frames_locked();
    nx::com::runtime::Payload_view make_frame(std::uint16_t method_id, const Payload_bytes& payload) const;
    // Writes the header in front of `buffer`, which holds room for it and
    // then the payload, or its first part when `tail` follows apart.
    Frame finish_frame(std::uint16_t method_id, std::shared_ptr<Payload_bytes> buffer,
                       nx::com::runtime::Payload_view tail) const;
    // Hands one finished frame to the stream, or queues it for the I/O thread.
    void send_frame(Frame frame);

    const std::uint16_t m_interface_id;
    std::uint16_t m_current_method_id{proto::no_method};
    bool m_status_pending{false};
    Status m_pending_status{Status::connection_established};
    Status_callback m_status_callback;
    std::shared_ptr<logging::Logger> m_logger;
    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers;
    // Shared so that a running handler survives its own replacement.
    std::unordered_map<std::uint16_t, std::shared_ptr<const Method_handler>> m_methods;
    net::Raii_wrapper<net::Connection> m_stream;
    std::shared_ptr<net::Socket_factory> m_socket_factory;
    std::shared_ptr<asio::io_context> m_io_service;
    const std::uint32_t m_max_payload_length;

    // Runs until the peer's first frame is whole (m_opened); once it has run
    // out (m_opening_over) the end of the stream reads as an error. On the
    // I/O thread only.
    struct Opening_timer;
    std::unique_ptr<Opening_timer> m_opening_timer;
    std::chrono::milliseconds m_first_frame_limit{0};
    bool m_opened{false};
    bool m_opening_over{false};
    std::unique_ptr<Peer_places::Place> m_place;
    // What the owner holds on it; its mark is set by admit, before the
    // owner has the connection.
    Held_count m_held;

    // Frames sent from other threads, oldest first, waiting for the I/O
    // thread; it also guards m_stream, which other threads take a reference
    // to and write to directly when nothing is queued. The I/O thread hands
    // the queued frames to the stream under it, so a later frame of the same
    // thread, which finds the queue empty only afterwards, leaves after them.
    std::mutex m_queue_mutex;
    std::vector<Frame> m_queued_frames;
};

} // namespace oz::com::service::rpc
