#pragma once

// The callback channel between healthd and applications: a UNIX stream
// socket carrying names, each ended by the byte 0x0C. One class serves both
// ends: a server accepts any number of clients and broadcasts, a client
// connects and reads.
//
// The handler must be owned by a std::shared_ptr: completion handlers hold a
// weak reference and do nothing once it is gone. Completion handlers and the
// receive callback run on the thread that runs the event loop (the caller of
// run, run_once and run_nonblocking, or the run thread of run_asynchronous).
//
// Received bytes are cut at every 0x0C; bytes after the last terminator are
// kept for the next read of the same socket, so a name that arrives in
// pieces is delivered once and whole, and a short name is delivered as soon
// as its terminator is there. Sends write whole messages and give up on a
// peer that takes nothing for a second (the caller may be healthd's
// supervision thread); a peer left with half a message is shut down.
//
// A broadcast (a send to all sockets) copies the list under the lock and
// writes outside it, within one second for the whole broadcast: accepting,
// removing and every other caller never wait for a peer that does not
// read. A peer that did not take the whole message is dropped (shut down
// and taken off the list) and the others still get it; the broadcast then
// answers false. One send writes to a socket at a time: a second one waits
// for its turn within its own time, so two names never interleave and a
// sender waits only for the peers it writes to. A blocking receive reads
// outside every lock as well, one reader per socket at a time. A socket is
// closed only once nobody writes to or reads from it, so a descriptor is
// never used after it was closed or reused.
//
// stop(), or the release of the last reference, from inside a callback on
// the run thread does not join that thread: it is detached and ends as soon
// as the callback returns. From another thread stop() waits for a callback
// under way on the run thread at most its stop time limit (a callback may
// wait for a lock its caller holds): then the thread is left to end once
// the callback returns, and the callback may still run after stop().

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ara::phm::ipc {

enum class Connection_status : std::uint8_t {
    not_connected = 0,
    connecting = 10,
    connected = 20,
    accepting = 30,
};

using Stream_socket = asio::local::stream_protocol::socket;
using Receive_callback = std::function<void(const std::error_code&, std::vector<std::string>, const Stream_socket*)>;

class Asio_socket_handler_interface {
public:
    virtual ~Asio_socket_handler_interface() = default;
    virtual std::vector<std::pair<Stream_socket*, std::string>> receive(bool blocking, std::error_code& error) = 0;
    virtual bool send(const std::vector<std::pair<Stream_socket*, std::string>>& messages, std::error_code& error) = 0;
    virtual bool send(const std::string& message, std::error_code& error) = 0;
    virtual bool send(const std::pair<Stream_socket*, std::string>& message, std::error_code& error) = 0;
    // True when a read completion reached the receive callback before the
    // time-out (nanoseconds) passed.
    virtual bool wait_for_receive(std::uint64_t timeout_ns) = 0;
    virtual Connection_status connection_status() const = 0;
    virtual std::size_t run() = 0;
    virtual std::size_t run_nonblocking() = 0;
    virtual std::size_t run_once() = 0;
    virtual std::size_t sockets_connected() = 0;
    virtual Stream_socket* get_socket_ptr(unsigned int index) = 0;
    virtual void receive_asynchronous(const bool& receiving, Receive_callback callback) = 0;
    virtual void accept_asynchronous(bool repeat) = 0;
    virtual void connect(const bool& receiving, Receive_callback callback) = 0;
    virtual void run_asynchronous() = 0;
    virtual void close() = 0;
    virtual void reset() = 0;
    virtual void stop() = 0;
    virtual bool is_server() const = 0;
    virtual std::string get_path() const = 0;
};

class Asio_socket_handler final :
    public Asio_socket_handler_interface,
    public std::enable_shared_from_this<Asio_socket_handler> {
public:
    // An empty `loop` gives the handler a loop of its own.
    Asio_socket_handler(const std::string& path, std::unique_ptr<asio::io_context>&& loop, bool server);
    ~Asio_socket_handler() override;
    Asio_socket_handler(const Asio_socket_handler&) = delete;
    Asio_socket_handler& operator=(const Asio_socket_handler&) = delete;

    std::vector<std::pair<Stream_socket*, std::string>> receive(bool blocking, std::error_code& error) override;
    bool send(const std::vector<std::pair<Stream_socket*, std::string>>& messages, std::error_code& error) override;
    bool send(const std::string& message, std::error_code& error) override;
    bool send(const std::pair<Stream_socket*, std::string>& message, std::error_code& error) override;
    bool wait_for_receive(std::uint64_t timeout_ns) override;
    Connection_status connection_status() const override;
    std::size_t run() override;
    std::size_t run_nonblocking() override;
    std::size_t run_once() override;
    std::size_t sockets_connected() override;
    Stream_socket* get_socket_ptr(unsigned int index) override;
    void receive_asynchronous(const bool& receiving, Receive_callback callback) override;
    void accept_asynchronous(bool repeat) override;
    void connect(const bool& receiving, Receive_callback callback) override;
    void run_asynchronous() override;
    void close() override;
    void reset() override;
    void stop() override;
    bool is_server() const override { return m_server; }
    std::string get_path() const override { return m_path; }

    static constexpr std::size_t buffer_size = 65535;
    static constexpr char terminator = '\x0C';
    // Longer than any name healthd can send in one piece (it sends each
    // name whole or not at all, and a socket buffer holds about 208 KiB).
    static constexpr std::size_t max_name_size = 256 * 1024;
    // How long one send (one broadcast, for all its peers) may wait for
    // peers that do not read; one second unless a test sets another.
    void set_send_time_limit(std::chrono::milliseconds limit) { m_send_time_limit = limit; }
    // How long stop() waits for the run thread; two seconds unless a test
    // sets another.
    void set_stop_time_limit(std::chrono::milliseconds limit) { m_stop_time_limit = limit; }

private:
    struct Connection {
        explicit Connection(Stream_socket&& s) : socket(std::move(s)), buffer(buffer_size, '\0') {}
        Stream_socket socket;
        std::vector<char> buffer;
        // Bytes after the last terminator, waiting for the rest of their name.
        std::string partial;
        // The name being read was too long: skip to its terminator.
        bool discarding = false;
        // Guards the descriptor's life against the sends and receives that
        // use it outside the list's lock: a close leaves it to the last of
        // them, which then closes it. After the list's lock when both are
        // held.
        std::mutex use;
        // Sends and receives working on the descriptor outside the lock.
        int users = 0;
        // A send has the writer's turn; the next waits on `turn_free`.
        bool writing = false;
        // A receive reads into the buffer; another one passes this socket by.
        bool reading = false;
        bool closing = false;
        std::condition_variable turn_free;
    };

    void create_context_run_thread();
    // Opens and connects the pending socket, waiting at most 1 s for a
    // place in the listener's full backlog.
    std::error_code connect_pending_socket();
    void socket_connected(const std::error_code& error, bool repeat);
    // Moves a connected pending socket into the list; m_mutex held.
    void take_pending_socket();
    void receive_asynchronous(const std::shared_ptr<Connection>& connection);
    void handle_receive_error(const std::error_code& error, const std::shared_ptr<Connection>& connection,
                              std::vector<std::string> messages);
    void remove_connection(const std::shared_ptr<Connection>& connection);
    // Shuts the connection down and takes it off the list; it is closed by
    // its read's end, or with its last reference.
    void drop_connection(const std::shared_ptr<Connection>& connection);
    // Writes the whole of `data` by `deadline`, in the connection's
    // writer's turn; false (and `error`) when it did not.
    bool write_to(Connection& connection, const std::string& data, std::chrono::steady_clock::time_point deadline,
                  std::error_code& error);
    // Ends one use of the descriptor outside the lock; the last one closes
    // a connection that is closing.
    static void end_use(Connection& connection);
    // Begins closing (the shutdown wakes a waiting writer or reader);
    // closes at once when nobody uses it, else the last user does.
    void begin_close(Connection& connection);
    static void finish_close(Connection& connection);
    std::size_t run_loop(const std::function<std::size_t()>& run);

    const bool m_server;
    std::atomic<bool> m_valid{true};
    Connection_status m_status{Connection_status::not_connected};
    // Shared with the run thread, which may outlive the handler when the
    // last reference goes inside a callback.
    std::shared_ptr<asio::io_context> m_loop;
    std::unique_ptr<asio::local::stream_protocol::acceptor> m_acceptor;
    std::unique_ptr<asio::local::stream_protocol::endpoint> m_endpoint;
    std::unique_ptr<Stream_socket> m_pending_socket;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::atomic<bool> m_receiving{false};
    Receive_callback m_receive_callback;
    std::shared_ptr<std::atomic<bool>> m_run_thread_active = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<std::thread> m_run_thread;
    // Ready once the run thread has left its loop: stop() waits on it with a bound.
    std::shared_future<void> m_run_thread_done;
    std::string m_path;
    mutable std::mutex m_mutex;
    // Read completions delivered so far, for wait_for_receive.
    std::mutex m_delivered_mutex;
    std::condition_variable m_delivered_changed;
    std::uint64_t m_delivered = 0;
    std::chrono::milliseconds m_send_time_limit{1000};
    std::chrono::milliseconds m_stop_time_limit{2000};
};

} // namespace ara::phm::ipc
