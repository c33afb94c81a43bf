#pragma once

// One websocket endpoint over an upgraded BufferedConnection. It reads the
// connection continuously, hands complete messages to its message handler
// (or queues them when none takes them), answers pings,
// pings after a period of silence, runs the close handshake and compresses
// with permessage-deflate when the upgrade agreed on it. Outgoing messages
// are text messages.
//
// The rules it holds the peer to: a server expects masked frames and a
// client masks its own; incoming frames are bounded by the message limit
// (the outgoing frame size only splits what we send); each direction
// compresses with its own agreed window and context takeover; an inflated
// message is bounded by the message limit (1009) and one that does not
// inflate closes with 1007, as does a text message that is no valid UTF-8;
// a parse error closes with 1002 (or 1009). After
// our close frame the peer's answer is still read, for at most the
// connection's time-out, and then the connection is closed. The close
// handler is called exactly once.
//
// The queue is bounded in entries (kMaxQueuedMessages) and in bytes (the
// manager's websocket buffer size), each message costing its payload plus
// kMessageOverhead, so that empty messages are no cheaper than their
// bookkeeping. While the queue is at either bound the socket is read no
// further (the peer's sends back up in its own kernel buffers); reading goes
// on once the queue's taker brought it down to half of both. A message read
// before the pause still goes in, so the bytes stay below the bound plus one
// message (itself bounded by the message limit).
//
// A peer that leaves our ping unanswered for a whole ping period (or whose
// reading is paused that long) is marked unresponsive on its connection
// (Connection::GetUnresponsiveSince), which an endpoint at its connection
// cap may close first; any byte from the peer clears the mark. It is not
// pinged again while silent, so our pings never keep the connection's idle
// time-out from ending it.
//
// Locks: the send lock (encoder and flush), then the timer lock; the queue
// lock alone. Completions hold weak references. Handlers run without locks.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

// After a standard header, so that asio sees the library's configuration.
#include <asio/steady_timer.hpp>

#include "ara/rest/net/buffered_connection.h"
#include "ara/rest/net/permessage_deflate.h"
#include "ara/rest/net/websocket_codec.h"
#include "ara/rest/util/logger.h"

namespace ara::rest::net {

class Websocket : public std::enable_shared_from_this<Websocket> {
public:
    using StatusCode = std::uint16_t;

    struct Properties {
        bool is_client = false;
        bool deflate = false;
        std::int32_t server_max_window_bits = 15;
        std::int32_t client_max_window_bits = 15;
        bool server_context_takeover = true;
        bool client_context_takeover = true;
        std::uint64_t compression_threshold = 1400;
    };

    class NoConnection : public std::runtime_error {
    public:
        NoConnection() : std::runtime_error("No connection") {}
    };
    class MessageQueueEmpty : public std::runtime_error {
    public:
        MessageQueueEmpty() : std::runtime_error("Message queue is empty") {}
    };
    // What a queued message costs beyond its payload (the string, its slot
    // and its allocation), and the most messages the queue holds.
    static constexpr std::size_t kMessageOverhead = 64;
    static constexpr std::size_t kMaxQueuedMessages = 1024;

    class MessageQueueFull : public std::runtime_error {
    public:
        MessageQueueFull() : std::runtime_error("Message queue is full") {}
    };

    static std::shared_ptr<Websocket> Make(std::shared_ptr<BufferedConnection> connection, Properties properties);
    Websocket(std::shared_ptr<BufferedConnection> connection, Properties properties);
    virtual ~Websocket();

    // One text message, compressed when due. NetworkException when the
    // connection cannot take it in time (the connection then ends).
    virtual void SendMessage(const std::string& message);
    virtual bool HasMessages() const;
    std::size_t GetMessageCount() const;
    virtual std::string GetNextMessage();
    virtual void SendCloseFrame();
    virtual void SendCloseFrame(StatusCode status, const std::string& reason);
    virtual bool IsClosed() const;
    virtual void SetPingPongTimeOut(std::chrono::seconds timeout);

    void SetMessageHandler(std::function<void(std::string)> handler) { m_message_handler = std::move(handler); }
    void SetCloseHandler(std::function<void(unsigned short, std::string)> handler)
    {
        m_close_handler = std::move(handler);
    }
    void Close();
    std::shared_ptr<BufferedConnection> GetConnection() const { return m_connection; }

private:
    enum class State : std::uint8_t { kOpen, kClosing, kClosed };

    void AsyncReadFromSocketToBuffer();
    void OnRead(std::size_t count);
    // Parses what the input holds, a byte at a time, until it is used up or
    // the queue pauses the reading.
    void ParseAvailable(std::istream& input);
    void HandleMessage(std::string message, bool compressed, bool text);
    void HandlePing(std::string payload);
    void HandlePong(std::string payload);
    void HandleCloseFrame(unsigned short status, std::string reason);
    void HandleConnectionLost();
    void FailWith(StatusCode status, const std::string& reason);
    bool CallMessageHandler(const std::string& message);
    void CallCloseHandler(unsigned short status, const std::string& reason);
    void WriteCloseFrame(bool with_status, StatusCode status, const std::string& reason);
    void StartPingTimer();
    // With the timer lock held: the ping timer waits for its deadline.
    void ArmPingTimerLocked();
    // Pings once the deadline is reached, else waits on for it.
    void OnPingTimer();
    void StartCloseTimer();
    std::string Compress(const std::string& message);
    // Inflates a whole message; false (and `status`) when it does not
    // inflate (1007) or inflates beyond the message limit (1009).
    bool Decompress(const std::string& payload, std::string& result, StatusCode& status);

    util::Logger m_logger;
    std::atomic<State> m_state{State::kOpen};
    std::atomic<bool> m_ping_outstanding{false};
    std::atomic<bool> m_close_received{false};
    std::atomic<bool> m_close_sent{false};
    std::atomic<bool> m_close_handler_called{false};
    // After a parse error the rest of the input is read and dropped until
    // the peer closes or the close timer ends it.
    std::atomic<bool> m_draining{false};
    std::shared_ptr<BufferedConnection> m_connection;
    std::mutex m_timer_lock;
    asio::steady_timer m_ping_timer;
    bool m_ping_timer_armed = false;
    // A ping is due at the deadline; the timer may be armed earlier.
    std::chrono::steady_clock::time_point m_ping_deadline{};
    std::chrono::seconds m_ping_pong_timeout{0};
    asio::steady_timer m_close_timer;
    std::mutex m_send_lock;
    WebsocketEncoder m_encoder;
    WebsocketDecoder m_decoder;
    mutable std::mutex m_queue_lock;
    std::deque<std::string> m_queue;
    std::size_t m_queued_bytes = 0;
    std::size_t m_queue_capacity;
    // Under the queue lock: the queue reached a bound (set by the I/O
    // thread, cleared by the taker), and the I/O thread stopped reading for
    // it (so the taker's clear posts the resumption).
    std::atomic<bool> m_read_paused{false};
    bool m_read_stopped = false;
    std::function<void(std::string)> m_message_handler;
    std::function<void(unsigned short, std::string)> m_close_handler;
    Properties m_properties;
    std::unique_ptr<PerMessageDeflate> m_deflate;
};

} // namespace ara::rest::net
