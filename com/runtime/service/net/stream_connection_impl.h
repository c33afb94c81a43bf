#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <asio/buffer.hpp>

#include "oz/com/service/logging/fwd.h"
#include "oz/com/service/net/connection.h"
#include "stream_combined_writes.h"

namespace asio {
class io_context;
}

namespace oz::com::service::net::stream {

class Receive_buffers;

// A TCP or UNIX stream connection (Protocol is tcp:: or uds::Protocol_description).
// Delivers exactly the number of bytes its receive handler asks for, cut from
// reads of whatever has arrived, and writes what is queued in order, as many
// payloads per system call as are waiting. Runs on the I/O thread, but for
// transmit_from_any_thread, which writes from the calling thread when nothing
// is queued; completions hold weak references, so owners may drop it at any
// time.
template <typename Protocol>
class Connection_impl final : public Connection_base, public std::enable_shared_from_this<Connection_impl<Protocol>> {
public:
    using Native_socket = typename Protocol::socket;

    // How long a stopped connection keeps sending what it had queued. A peer
    // that stays connected but reads nothing must not hold the socket for
    // ever; one that reads at all is done long before.
    static constexpr std::chrono::seconds stop_flush_limit{5};
    // How long a TCP peer has for a whole message, counted from its first
    // byte, before the connection drops it: bytes that trickle in do not
    // extend it. A stall of a few TCP retransmissions is far shorter, and
    // the largest message the framed RPC takes leaves within it at a few
    // MB/s.
    static constexpr std::chrono::seconds message_limit{5};
    // The most a piece asked for takes before its bytes arrive: the buffer
    // grows with what arrives (doubling), so a size a peer announces costs
    // nothing until the peer sends it.
    static constexpr std::size_t growth_start = 64 * 1024;

    // A UNIX listener whose backlog is full turns a connect away with
    // EAGAIN, and asio would read the socket that then turns writable as
    // connected. Such a connect is made again every connect_retry, for up to
    // connect_time_limit: the listener is there, only busy. A stop or a drop
    // meanwhile does not end the attempts while something is queued: it
    // leaves once connected, within stop_flush_limit.
    static constexpr std::chrono::milliseconds connect_retry{10};
    static constexpr std::chrono::seconds connect_time_limit{10};

    // Outgoing: a new, unopened socket; start it with connect().
    Connection_impl(std::shared_ptr<logging::Logger> logger, std::shared_ptr<asio::io_context> io_service,
                    Endpoint remote, Endpoint local, Receive_handler handler);
    // Incoming: an accepted socket; complete it with handle_accept().
    Connection_impl(std::shared_ptr<logging::Logger> logger, std::shared_ptr<asio::io_context> io_service,
                    std::shared_ptr<Native_socket> socket, Endpoint remote);
    ~Connection_impl() override;

    Connection_impl(const Connection_impl&) = delete;
    Connection_impl& operator=(const Connection_impl&) = delete;

    const Endpoint& remote_endpoint() const override { return m_remote; }
    const Endpoint& local_endpoint() const override { return m_local; }
    oz::com::Identity remote_identity() const override;
    bool peer_has_hung_up() const override;
    void transmit(const nx::com::runtime::Payload_view& payload) override;
    bool transmit_from_any_thread(const nx::com::runtime::Payload_view& payload) override;
    void transmit_pieces(std::span<const nx::com::runtime::Payload_view> pieces) override;
    bool transmit_pieces_from_any_thread(std::span<const nx::com::runtime::Payload_view> pieces) override;
    void limit_sending(Send_limits limits) override;
    void close() override;
    void stop() override;

    void set_receive_handler(Receive_handler handler) override;
    void handle_status(Result::Code code) override;
    void handle_receive(std::shared_ptr<std::vector<std::uint8_t>> buffer) override;

    // Opens, binds and starts connecting; true when that failed (logged, the
    // handler is never called).
    bool connect();
    void handle_accept(Receive_handler handler);
    void receive_internal(Control answer);
    // Reads what the socket holds now, without waiting; false when it holds
    // nothing (or the read failed: the next asynchronous read reports that).
    bool take_what_has_arrived();

    // Bytes asked for in one read at least: small frames that arrive
    // together are read together.
    static constexpr std::size_t read_chunk = 4096;
    // What each queued piece costs beyond its bytes: its buffer's smallest
    // size (256), the buffer's own records and its place in the queue. The
    // send limits count it, so that a flood of small payloads is bounded by
    // what it holds, not by what it says.
    static constexpr std::size_t piece_overhead = 512;
    void transmit_trigger();

    // The size of the buffer the next bytes are read into (0 before the
    // first read).
    std::size_t receive_room() const { return m_in ? m_in->size() : 0; }

private:
    struct Flush_limit;
    struct Stall_watch;
    struct Connect_retry;
    struct Outbox;

    // UNIX sockets: one connect attempt, again later while the listener's
    // backlog is full; the outcome is posted, never reported inside.
    void connect_local();
    void report_connect(Result::Code code);
    // The next attempt of a connect turned away, for the connection while
    // its owner holds it unstopped, else for what it had queued: the
    // attempts end with the connect, the give-up, the flush limit, or when
    // nothing is left to send.
    static void retry_connect(const std::weak_ptr<Connection_impl>& weak, const std::shared_ptr<Outbox>& outbox,
                              const std::shared_ptr<Connect_retry>& retry);
    // The end of a connect whose connection was stopped or dropped: what
    // was queued leaves, or is given up at once when the connect failed.
    static void settle_without_owner(const std::shared_ptr<Outbox>& outbox, bool connected);

    void terminate(Result::Code code);
    Control call_handler(Result::Code code, nx::com::runtime::Payload_view&& view);
    void go_on_or_end(const Control& answer);
    // Makes room for more of the `size` bytes from m_in_start on (all of
    // them, or twice what has arrived), keeping what is unread.
    bool make_room(std::size_t size);
    // Before a read that waits for the rest of a message (TCP): drops the
    // peer once message_limit has passed since that message's first byte.
    void watch_stall(bool within_message);
    void check_stall();
    // A piece asked for that does not continue a message: the one before
    // is whole, and the next byte begins another.
    void note_message_boundary(const Control& answer);
    std::string endpoints_detail() const;
    void log_failure(const logging::Incident& incident, const Endpoint& where, const std::error_code& error);

    std::shared_ptr<logging::Logger> m_logger;
    std::shared_ptr<asio::io_context> m_io_service;
    // The sending side, shared with the outstanding write. A stopped
    // connection lets what it had queued leave whole, even after its owner
    // dropped it: stopping must not cut a message in two or lose one.
    // Shared across threads: every member is used under `mutex` once the
    // connection is connected, and the socket is closed only under it, so a
    // write from another thread never meets a closed (or reused) descriptor.
    struct Outbox {
        // flushing: stopped; orphaned: stopped and dropped, so the socket is
        // closed once the queue is empty; halted: nothing more is written.
        enum class State : std::uint8_t { sending, flushing, orphaned, halted };
        explicit Outbox(std::shared_ptr<Native_socket> native) : socket(std::move(native)) {}
        bool pending() const { return !queue.empty() || !in_flight.empty() || direct.active(); }
        // False when taking `pieces` holding `bytes` would pass the limits.
        bool has_room(std::size_t pieces, std::size_t bytes) const;
        void push(nx::com::runtime::Payload_view piece);
        void clear_queue();

        std::mutex mutex;
        // The connected socket's descriptor for writes from other threads;
        // -1 before the connection is up and once the socket is closed.
        int fd{-1};
        // The socket is connected, so writes may start. What is sent before
        // waits in the queue: a UNIX connect may wait for room in the
        // listener's backlog, and a write meanwhile would fail and lose it.
        bool connected{false};
        std::shared_ptr<Native_socket> socket;
        std::deque<nx::com::runtime::Payload_view> queue;
        // Bytes of `queue`, and of `in_flight`.
        std::size_t queued_bytes{0};
        std::size_t in_flight_bytes{0};
        Send_limits limits{default_send_limits};
        // The peer took too little of what was sent: halted, and the end is
        // an error whoever notices it first.
        bool overflowed{false};
        State state{State::sending};
        // Runs while a stopped connection still has something queued.
        std::shared_ptr<Flush_limit> limit;
        // Taken from the queue by the outstanding write; kept until it
        // completes, whatever happens to the queue meanwhile.
        std::vector<nx::com::runtime::Payload_view> in_flight;
        std::vector<asio::const_buffer> gather;
        // Writes from other threads than the I/O thread while nothing is
        // queued. While one is under way, queue and in_flight stay empty:
        // what is sent meanwhile is handed to it.
        Combined_writes direct;
    };
    // With the outbox's mutex held: writes at once what may leave now and
    // queues the rest behind what is waiting.
    void send_or_queue(std::unique_lock<std::mutex>& lock, std::span<const nx::com::runtime::Payload_view> pieces,
                       bool on_io_thread);
    // Queues pieces in order behind what is queued and has the I/O thread
    // write them, from any thread; `sent` bytes of them left already.
    void queue_rest(std::span<const nx::com::runtime::Payload_view> pieces, std::size_t sent, bool on_io_thread);
    // With the outbox's mutex held, on any thread: the peer does not take
    // what is sent to it. Nothing more is written and the socket is shut
    // down at once; the I/O thread ends the connection.
    void overflow();
    static void write_front(const std::shared_ptr<Outbox>& outbox);
    // With the outbox's mutex held, once the socket is connected: what was
    // queued while the connect was under way leaves first.
    static void start_writing(Outbox& outbox, const std::shared_ptr<Outbox>& shared);
    // A connect that succeeded after the connection was stopped or dropped:
    // what it had queued still leaves (within stop_flush_limit).
    static void flush_after_connect(const std::shared_ptr<Outbox>& outbox);
    static void close_socket(Outbox& outbox);
    // Gives up what is still queued once stop_flush_limit has passed.
    void start_flush_limit();
    static void halt(Outbox& outbox);

    std::shared_ptr<Native_socket> m_socket;
    Endpoint m_remote;
    Endpoint m_local;
    std::shared_ptr<Outbox> m_outbox;
    // Received bytes not yet handed out: [m_in_start, m_in_filled) of m_in.
    // Handed-out views share the buffer; later reads only fill behind them.
    // Buffers come from m_in_buffers and go back there once no view of
    // them is left.
    std::shared_ptr<Receive_buffers> m_in_buffers;
    std::shared_ptr<std::vector<std::uint8_t>> m_in;
    std::size_t m_in_start{0};
    std::size_t m_in_filled{0};
    // When a read last brought bytes, whether the read under way waits for
    // the rest of a message (the watch runs only then), and when the read
    // that brought the message's first byte came: its deadline is fixed then.
    std::chrono::steady_clock::time_point m_last_received{};
    bool m_within_message{false};
    std::optional<std::chrono::steady_clock::time_point> m_message_began;
    std::unique_ptr<Stall_watch> m_stall_watch;
    // Empty once the connection has ended or was stopped. Shared so that a
    // handler which ends its own connection is not destroyed while it runs.
    std::shared_ptr<Receive_handler> m_handler;
};

} // namespace oz::com::service::net::stream
