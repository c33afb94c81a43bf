#pragma once

// One TCP connection of the REST transport: its socket and idle timer on the
// connection manager's io_service, its description, time-out, cancel, close
// and deregistration, and its outbox. Reading and the streams are left to
// BufferedConnection and CryptoConnection.
//
// Sending never waits for the peer, on any thread: bytes the socket does not
// take at once wait in the outbox, which the io_service's thread flushes as
// the socket becomes writable. The outbox is bounded in bytes (the manager's
// GetMaxQueuedBytes) and in time: the peer must take bytes at least every
// send time-out (the idle time-out, or kDefaultSendTimeout where none is
// set), and all of them within that time-out plus the time they take at
// kMinimumSendRate. Past either bound the connection ends (a send over the
// byte bound throws; a flush that runs out of time closes the socket and
// calls the connection lost and error handlers). While bytes wait, a flush
// holds the connection, so a reply or a close frame queued just before the
// owner lets go still leaves, within the same bounds.
//
// Completions (idle waits, reads) hold only weak references and do nothing
// once the connection is gone or the wait was cancelled.
//
// Locks, in the order they may nest: removal lock, then the manager's lock,
// then the process-wide description lock, then the socket lock (which also
// guards the outbox and the send timer; the outbox's byte count is mirrored
// in an atomic for GetQueuedBytes). The description is therefore built
// before the socket lock is taken. The timer lock is never held with
// another (the time-out length it writes is read without it); the handler lock guards only the handler
// itself, which runs on a copy without any lock (it may set a new handler,
// or release the object that installed it).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// After a standard header, so that asio sees the library's configuration
// (aligned allocation) the same way in every translation unit.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/net/network_layer.h"
#include "ara/rest/util/light_lock.h"
#include "ara/rest/util/logger.h"

namespace ara::rest::net {

class ConnectionManager;

class Connection : public NetworkLayer {
public:
    explicit Connection(ConnectionManager& manager);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Cancels the timer and every pending operation and leaves the manager
    // (once). The socket stays open until CloseSocket or destruction.
    virtual void Close();
    virtual void InitiateClose() = 0;
    virtual bool IsOpen() const;
    // `handler` runs on the io_service's thread, and only while the read's
    // completion holds the connection: it may use the connection freely.
    // The connection keeps it until that read completes (a cancelled one's
    // until the next read or the connection's end), so, as every
    // completion, it refers to the connection weakly or not at all.
    virtual void ReadSome(std::function<void(std::size_t)>&& handler) = 0;
    virtual void Send() = 0;
    using NetworkLayer::Send;
    // A message in pieces (at most kMaxSendPieces) sent as Send sends the
    // same bytes written into the output stream, without copying them
    // there first; the same errors. False, with nothing sent, where that
    // cannot be done (a crypto channel between, bytes already in the output
    // stream, more than the output stream would take): the caller writes
    // them into the stream instead.
    virtual bool SendPieces(const std::string_view* pieces, std::size_t count)
    {
        (void)pieces;
        (void)count;
        return false;
    }
    static constexpr std::size_t kMaxSendPieces = 8;
    virtual std::ostream& GetOutputStream() = 0;
    virtual std::istream& GetInputStream() = 0;
    virtual void Configure(const config::Configuration& configuration);
    virtual config::CompressionMode GetCompressionMode() const { return m_compression_mode; }
    virtual std::uint64_t GetCompressionLimit() const { return m_compression_limit; }
    virtual bool IsCaching() const { return m_caching; }
    // The peer, read from the socket each time; std::system_error
    // "remote_endpoint" on a closed socket.
    virtual asio::ip::tcp::endpoint GetEndpoint() const;
    virtual config::Binding GetRemoteBinding() const;
    virtual config::Binding GetBinding() const = 0;
    // What an endpoint at its connection cap weighs when it must close one
    // for a newcomer: when the connection's current wait began (a request
    // head, a body, a websocket's silence) and the bytes received since.
    struct Progress {
        std::chrono::steady_clock::time_point since{};
        std::uint64_t received = 0;
    };
    // False for a connection that is being served (a reply on its way, a
    // websocket that answers), which is never closed for another.
    virtual bool GetProgress(Progress& progress) const
    {
        (void)progress;
        return false;
    }
    // Set by the websocket over this connection when the peer left a ping
    // unanswered (the first time counts, later ones keep it); the default
    // time point clears it. Read from any thread.
    void SetUnresponsiveSince(std::chrono::steady_clock::time_point since);
    std::chrono::steady_clock::time_point GetUnresponsiveSince() const;

    Allocator* GetAllocator() const;
    ConnectionManager& GetConnectionManager() const { return m_manager; }
    asio::ip::tcp::socket& GetSocket() { return m_socket; }

    void SetTimeOut(std::chrono::seconds timeout);
    std::chrono::seconds GetTimeOut() const;
    void RestartTimeOut();
    void CancelTimeout();
    void SetNoDelayOption(config::TcpIpDelay delay);
    void SetConnectionLostHandler(std::function<void()> handler);
    void CallConnectionLostHandler();

    std::string GetRemoteEndpoint() const;
    std::uint16_t GetRemoteEndpointPort() const;
    std::string GetLocalEndpoint() const;
    std::uint16_t GetLocalEndpointPort() const;
    std::string ToString() const;

    void CancelAsyncOperations();
    // Closes at once; bytes still in the outbox are dropped.
    void CloseSocket();
    // Closes once the outbox is flushed (at once when it is empty).
    void CloseSocketWhenSent();
    void RemoveFromConnectionManager();

    // Bytes waiting in the outbox.
    std::size_t GetQueuedBytes() const;
    // Runs `action` once the outbox is empty: at once on the calling thread
    // when it is empty now, else on the io_service's thread after the flush.
    // An action waiting when the connection ends is dropped unrun.
    void WhenSent(std::function<void()> action);

protected:
    // Runs `start` on the socket under the socket lock: a close on another
    // thread cannot land half-way through starting an operation, which asio
    // does not allow. With `only_when_open`, a socket closed already runs
    // nothing and gives false.
    template <typename Start>
    bool StartOnSocket(bool only_when_open, Start&& start)
    {
        std::lock_guard lock(m_socket_lock);
        if (only_when_open && !m_socket.is_open()) {
            return false;
        }
        start(m_socket);
        return true;
    }
    virtual void OnTimeout(const std::error_code& error);
    // Sends what the socket takes now and queues the rest, without waiting.
    // `error` is set (and nothing queued) when the socket is closed or
    // failed, or when the outbox would pass its byte bound.
    void QueueSend(const std::uint8_t* bytes, std::size_t length, std::error_code& error);
    // The same for a message in pieces (at most kMaxSendPieces, `total`
    // bytes in all), sent as one.
    void QueueSendPieces(const std::string_view* pieces, std::size_t count, std::size_t total, std::error_code& error);
    // Writes on the calling thread, waiting for the peer within the same
    // bounds as the outbox: only for a thread that serves nobody else (a
    // client's sender), never for the I/O thread. Bytes already in the
    // outbox go first: behind them the rest is queued instead. Returns what
    // was written; `error` is set when the socket failed, was closed or
    // timed out.
    std::size_t WriteAll(const std::uint8_t* bytes, std::size_t length, std::error_code& error);
    // Sends that cannot finish in time end the connection: it leaves its
    // manager and its socket is closed, so the peer sees the end.
    void AbortAfterFailedSend();

    util::Logger m_logger;

private:
    std::chrono::seconds SendTimeout() const;
    // Under the timer lock: waits until m_deadline.
    void ArmTimeoutLocked();
    // Under the socket lock: writes from the outbox until it is empty or
    // the socket takes no more; false with `error` on a failed write.
    bool FlushLocked(std::error_code& error);
    // Under the socket lock, after every change of the outbox.
    void NoteQueuedLocked();
    // Under the socket lock: the pieces' bytes past the first `taken` into
    // the outbox behind what waits there (`was_empty`: nothing did), with
    // their share of the send deadlines; `error` when past its byte bound.
    void QueueRestLocked(const std::string_view* pieces, std::size_t count, std::size_t taken, bool was_empty,
                         std::chrono::seconds timeout, std::error_code& error);
    void ArmFlushLocked();
    // Under the socket lock: bytes the kernel holds for the peer still.
    std::size_t KernelQueuedLocked();
    void ArmSendTimerLocked();
    void OnWritable(const std::error_code& error);
    void OnSendTimer(const std::error_code& error, std::uint64_t generation);
    // The outbox could not be flushed in time or failed: the connection ends.
    void AbortQueuedSend(const std::error_code& error);

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_timer;
    bool m_timer_armed = false;
    // The idle time-out's end; the armed wait may end before it and then
    // waits again.
    std::chrono::steady_clock::time_point m_deadline;
    std::uint64_t m_timer_generation = 0;
    ConnectionManager& m_manager;
    // Written under the timer lock.
    std::atomic<std::chrono::seconds> m_timeout{std::chrono::seconds(0)};
    // Steady clock ticks, 0 for none.
    std::atomic<std::chrono::steady_clock::rep> m_unresponsive_since{0};
    config::CompressionMode m_compression_mode;
    std::uint64_t m_compression_limit = 1400;
    bool m_caching = true;
    bool m_removed = false;
    // Both taken on every read, send and time-out restart, nearly always by
    // the io_service's thread alone: light locks (a contended take sleeps
    // as a mutex's does, so a send may hold the socket lock).
    mutable util::LightLock m_timer_lock;
    mutable util::LightLock m_socket_lock;
    std::mutex m_removal_lock;
    std::mutex m_handler_lock;
    std::function<void()> m_connection_lost_handler;
    mutable std::string m_local_address;
    mutable std::uint16_t m_local_port = 0;
    mutable std::string m_remote_address;
    mutable std::uint16_t m_remote_port = 0;
    mutable std::string m_description;
    // The outbox: bytes from m_outbox_head on wait for the socket.
    std::string m_outbox;
    std::size_t m_outbox_head = 0;
    // m_outbox.size() - m_outbox_head, for GetQueuedBytes.
    std::atomic<std::size_t> m_queued_bytes{0};
    std::size_t m_outbox_limit;
    bool m_flush_armed = false;
    bool m_send_timer_armed = false;
    std::uint64_t m_send_timer_generation = 0;
    bool m_close_when_sent = false;
    std::chrono::steady_clock::time_point m_stall_deadline;
    std::chrono::steady_clock::time_point m_whole_deadline;
    // The kernel's queue for the peer when the stall bound last restarted.
    std::size_t m_kernel_queued = 0;
    asio::steady_timer m_send_timer;
    std::vector<std::function<void()>> m_when_sent;

    friend class ConnectionManager;
};

inline constexpr std::chrono::seconds kDefaultSendTimeout{10};
// Bytes per second a peer must take on average while a send waits for it.
inline constexpr std::size_t kMinimumSendRate = 16384;

} // namespace ara::rest::net
