/*
 * Runs one WebSocket connection: received bytes pass through OnRead() and ParseAvailable() into
 * the decoder, whose callbacks answer control frames and give messages to the handler or the
 * queue. A full queue pauses the reading, and GetNextMessage() starts it again. The state goes
 * from kOpen to kClosed, directly or over kClosing, and never back. m_send_lock covers the encoder
 * and its output, m_queue_lock the queue, m_timer_lock the timers; where two are held, m_send_lock
 * is taken before m_timer_lock. Timer, read and posted callbacks hold weak pointers, so none keeps
 * the socket alive.
 */
#include "ara/rest/net/websocket.h"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <algorithm>
#include <limits>
#include <utility>

#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/connection_manager.h"

namespace ara::rest::net {
namespace {

// Gives the time d from now, capped at the clock's maximum. The comparison is made in seconds
// because a huge d, such as seconds::max(), would overflow in the clock's finer ticks. The cast
// rounds down: with 9.7 s left it gives 9, so a d of 9 already returns max.
std::chrono::steady_clock::time_point after(std::chrono::seconds d)
{
    const auto now = std::chrono::steady_clock::now();
    const auto max = std::chrono::steady_clock::time_point::max();
    if (std::chrono::duration_cast<std::chrono::seconds>(max - now) <= d) {
        return max;
    }
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// past U+10FFFF.
bool is_utf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // Only the second byte has these narrower bounds. E0 80 80 would be an overlong form
            // and fails on the low bound A0; ED A0 80 would be the surrogate U+D800 and fails on
            // the high bound 9F.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            // F0 80 would begin an overlong form, and F4 90 80 80 would be U+110000, one past the
            // last code point.
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The length is tested first so that p[1] is not read past the end. A sequence cut short
        // at the end of the text is invalid.
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
            return false;
        }
        for (std::size_t i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

} // namespace

// The callbacks need a weak pointer to a finished shared object, which the constructor cannot
// give, so the reading is started here. The socket owns the connection and the connection holds
// the handler: a shared pointer in it would close a ring that is never freed.
std::shared_ptr<Websocket> Websocket::Make(std::shared_ptr<BufferedConnection> connection, Properties properties)
{
    auto websocket = MakeSharedPointer<Websocket>(std::move(connection), properties);
    std::weak_ptr<Websocket> weak = websocket;
    websocket->m_connection->SetConnectionLostHandler([weak] {
        if (auto self = weak.lock()) {
            self->HandleConnectionLost();
        }
    });
    // post() does not run its handler inside the call, so these frames are not parsed on the
    // caller's stack. Going straight to the socket would leave them waiting until the peer sent
    // more.
    if (websocket->m_connection->GetInputStream().rdbuf()->in_avail() > 0) {
        // Frames the peer sent together with its upgrade request: parsed
        // at once (after the upgrade answer left), then the socket is read.
        asio::post(websocket->m_connection->GetConnectionManager().GetIoService(), [weak] {
            if (auto self = weak.lock()) {
                self->OnRead(0);
            }
        });
    } else {
        websocket->AsyncReadFromSocketToBuffer();
    }
    return websocket;
}

Websocket::Websocket(std::shared_ptr<BufferedConnection> connection, Properties properties)
    : m_logger("WEBSOCKET"), m_connection(connection ? std::move(connection) : throw NoConnection()),
      m_ping_timer(m_connection->GetConnectionManager().GetIoService()),
      m_close_timer(m_connection->GetConnectionManager().GetIoService()), m_encoder(m_connection->GetOutputStream()),
      m_queue_capacity(m_connection->GetConnectionManager().GetMaxWsBufferSize()), m_properties(properties)
{
    ConnectionManager& manager = m_connection->GetConnectionManager();
    if (m_properties.deflate) {
        // Our own direction compresses with our agreed window, the peer's
        // messages inflate with the peer's (RFC 7692 section 7.1).
        const PerMessageDeflate::Direction server{m_properties.server_max_window_bits,
                                                  m_properties.server_context_takeover};
        const PerMessageDeflate::Direction client{m_properties.client_max_window_bits,
                                                  m_properties.client_context_takeover};
        const auto& own = m_properties.is_client ? client : server;
        m_logger.LogDebug() << "Initializing ZlibObject with" << own.window_bits << " window bits";
        m_deflate =
            std::make_unique<PerMessageDeflate>(own, m_properties.is_client ? server : client, m_queue_capacity);
    }
    // The decoder's callbacks can hold the plain this pointer: the decoder is a member and does
    // not outlive the socket.
    m_decoder.SetTextMessageHandler([this](std::string m, bool c) { HandleMessage(std::move(m), c, true); });
    m_decoder.SetBinaryMessageHandler([this](std::string m, bool c) { HandleMessage(std::move(m), c, false); });
    m_decoder.SetCloseHandler([this](unsigned short s, std::string r) { HandleCloseFrame(s, std::move(r)); });
    m_decoder.SetPingHandler([this](std::string p) { HandlePing(std::move(p)); });
    m_decoder.SetPongHandler([this](std::string p) { HandlePong(std::move(p)); });
    // Clients mask, servers insist on it.
    m_encoder.SetMaskEnabled(m_properties.is_client);
    m_decoder.SetMaskExpected(!m_properties.is_client);
    m_encoder.SetMaxFrameSize(manager.GetMaxOutgoingFrameSize());
    m_decoder.SetMaxFrameSize(m_queue_capacity);
    m_decoder.SetMaxMessageSize(m_queue_capacity);
    m_encoder.SetMaxMessageSize(m_queue_capacity);
    m_logger.LogDebug() << "Constructed";
}

// Close() writes no close frame and calls no close handler, so a socket destroyed while open ends
// without a closing handshake.
Websocket::~Websocket()
{
    m_connection->SetConnectionLostHandler({});
    if (m_state.load() != State::kClosed) {
        Close();
    }
    m_logger.LogDebug() << "Destructed";
}

// True from kClosing on, which keeps pings and pongs from following our close frame. The reading
// tests for kClosed instead, because the peer's close frame is still awaited in kClosing.
bool Websocket::IsClosed() const { return m_state.load() != State::kOpen; }

void Websocket::AsyncReadFromSocketToBuffer()
{
    std::weak_ptr<Websocket> weak = weak_from_this();
    m_connection->ReadSome([weak](std::size_t count) {
        if (auto self = weak.lock()) {
            self->OnRead(count);
        }
    });
}

// A run ends by stopping for good, by pausing or by starting one new read. OnRead(0) is posted
// only while no read is pending, so two runs do not share the input. With a count of 0 nothing new
// came from the peer, so its unresponsive mark and the ping deadline stay as they are.
void Websocket::OnRead(std::size_t count)
{
    if (m_state.load() == State::kClosed) {
        return;
    }
    if (count > 0) {
        m_connection->SetUnresponsiveSince({});
    }
    // Everything received so far, so that no byte waits for the next read.
    std::istream& input = m_connection->GetInputStream();
    for (;;) {
        if (m_draining.load()) {
            // in_avail() may return -1, which the max turns into 0. A close frame from the peer is
            // dropped here too, so it does not reach HandleCloseFrame() after a parse error.
            input.ignore(std::max<std::streamsize>(input.rdbuf()->in_avail(), 0));
        } else {
            try {
                ParseAvailable(input);
            } catch (const WebsocketDecoder::ParseError& e) {
                m_logger.LogError() << "Websocket parse error:" << e.what();
                FailWith(e.GetCloseStatus(), e.what());
                m_connection->NotifyErrorHandler(make_error_code(NetworkErrorCode::kWebsocketParseError));
            }
        }
        if (count > 0) {
            StartPingTimer();
        }
        if (m_state.load() == State::kClosed || !m_connection->IsOpen()) {
            m_logger.LogVerbose() << "Async reading stopped";
            return;
        }
        // GetNextMessage() clears the pause under this same lock. Either it finds m_read_stopped
        // set and posts a new run, or this run finds the pause gone and goes on. Without the lock
        // the two could miss each other and the reading would stay stopped.
        std::unique_lock<std::mutex> lock(m_queue_lock);
        if (m_read_paused.load()) {
            // The taker resumes the reading once the queue came down.
            m_read_stopped = true;
            m_logger.LogDebug() << "Reading paused, messages queued:" << static_cast<std::uint64_t>(m_queue.size());
            return;
        }
        // The queue came down while the parse stopped: the bytes it left
        // are parsed before the socket is read again.
        if (!m_draining.load() && input.rdbuf()->in_avail() > 0) {
            continue;
        }
        lock.unlock();
        AsyncReadFromSocketToBuffer();
        return;
    }
}

void Websocket::ParseAvailable(std::istream& input)
{
    std::streambuf* buffer = input.rdbuf();
    // The pause is tested before each byte, so parsing stops right behind the message that filled
    // the queue and the bytes after it stay in the buffer.
    while (!m_read_paused.load() && buffer->in_avail() > 0) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            return;
        }
        m_decoder.Parse(static_cast<std::uint8_t>(c));
    }
}

// Our close frame with the status, the close handler told the same, and
// the rest of the input dropped until the peer closes or time runs out.
void Websocket::FailWith(StatusCode status, const std::string& reason)
{
    m_draining.store(true);
    // A control frame carries at most 125 bytes; the status takes two, which leaves 123 for the
    // reason. The close handler gets the whole text.
    SendCloseFrame(status, reason.substr(0, 123));
    CallCloseHandler(status, reason);
}

void Websocket::HandleMessage(std::string message, bool compressed, bool text)
{
    m_logger.LogDebug() << "Message received, size " << static_cast<std::uint64_t>(message.size());
    if (compressed) {
        // m_deflate is created only when compression was negotiated, so this test must come before
        // Decompress(). The ParseError thrown here passes through the decoder to OnRead(), which
        // answers it with a close frame.
        if (!m_properties.deflate) {
            throw WebsocketDecoder::ParseError("Compressed message without negotiated compression");
        }
        std::string inflated;
        StatusCode status = 0;
        if (!Decompress(message, inflated, status)) {
            throw WebsocketDecoder::ParseError(
                status == websocket_status::kMessageTooBig ? "Message too large" : "Cannot inflate message", status);
        }
        message = std::move(inflated);
    }
    if (text && !is_utf8(message)) {
        throw WebsocketDecoder::ParseError("Text message is no valid UTF-8", websocket_status::kInvalidPayload);
    }
    // Without a handler, or when it throws a std::exception, the message goes to the queue instead
    // and can be fetched with GetNextMessage().
    if (CallMessageHandler(message)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_queue_lock);
    // The overhead makes small messages count: empty ones would otherwise add nothing to the byte
    // total. The limits pause the reading but refuse nothing, so the message that reaches one is
    // still queued.
    m_queued_bytes += message.size() + kMessageOverhead;
    m_queue.push_back(std::move(message));
    if (m_queue.size() >= kMaxQueuedMessages || m_queued_bytes >= m_queue_capacity) {
        m_read_paused.store(true);
    }
}

bool Websocket::CallMessageHandler(const std::string& message)
{
    if (!m_message_handler) {
        return false;
    }
    try {
        m_logger.LogDebug() << "Calling message handler";
        m_message_handler(message);
        m_logger.LogDebug() << "Message handler returned";
        return true;
    } catch (const std::exception& e) {
        m_logger.LogError() << "Error calling message handler. Reason:" << e.what();
        return false;
    }
}

void Websocket::HandlePing(std::string payload)
{
    m_logger.LogDebug() << "Received a ping message: " << payload;
    if (IsClosed()) {
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(m_send_lock);
        m_encoder.WritePongFrame(payload);
        m_connection->Send();
    } catch (const NetworkException& e) {
        m_logger.LogWarn() << "Failed to send ping response: " << e.what();
    }
}

void Websocket::HandlePong(std::string payload)
{
    // Only a pong that repeats our payload while a ping is open settles that ping; other pongs are
    // ignored here.
    if (m_ping_outstanding.load() && payload == "ping") {
        m_connection->SetUnresponsiveSince({});
        m_logger.LogDebug() << "Received a pong message: " << payload;
        m_ping_outstanding.store(false);
    }
}

void Websocket::HandleCloseFrame(unsigned short status, std::string reason)
{
    m_logger.LogDebug() << "Close frame received (" << status << ", " << reason << ")"
                        << static_cast<std::uint64_t>(reason.size());
    // Set before the answer is sent, so that WriteCloseFrame() starts no timer to wait for a frame
    // that is already here.
    m_close_received.store(true);
    if (!m_close_sent.load()) {
        // An empty close is answered empty; otherwise the peer's status and
        // reason go back.
        if (status == 0) {
            SendCloseFrame();
        } else {
            SendCloseFrame(status, reason);
        }
    }
    Close();
    CallCloseHandler(status, reason);
}

void Websocket::HandleConnectionLost()
{
    m_logger.LogWarn() << "Connection lost" << m_connection->ToString();
    Close();
    CallCloseHandler(websocket_status::kAbnormalClosure, "Connection lost");
}

void Websocket::CallCloseHandler(unsigned short status, const std::string& reason)
{
    // The exchange lets one call through, however many paths report the end. If FailWith() has
    // reported a parse error, the close timer's later call with kAbnormalClosure returns here and
    // the first status stands.
    if (m_close_handler_called.exchange(true) || !m_close_handler) {
        return;
    }
    try {
        m_logger.LogDebug() << "Calling close handler";
        m_close_handler(status, reason);
        m_logger.LogDebug() << "Close handler returned";
    } catch (const std::exception& e) {
        m_logger.LogError() << "Error calling close handler. Reason:" << e.what();
    }
}

void Websocket::SendMessage(const std::string& message)
{
    // Held from compression to sending: frames must not mix in the output stream, and with context
    // takeover the peer has to inflate messages in the order in which they were deflated.
    std::lock_guard<std::mutex> lock(m_send_lock);
    m_logger.LogDebug() << "Sending message";
    bool compressed = false;
    std::string payload;
    const std::string* out = &message;
    // A message of exactly the threshold's size is sent as it is. When compression fails,
    // Compress() returns the message itself, so the comparison leaves compressed false.
    if (m_properties.deflate && message.size() > m_properties.compression_threshold) {
        payload = Compress(message);
        compressed = payload != message;
        out = &payload;
    }
    m_encoder.WriteTextMessage(*out, compressed);
    m_connection->Send();
    StartPingTimer();
}

// The answer holds only for the moment: with several takers the queue may be empty by the time
// GetNextMessage() runs, which then throws MessageQueueEmpty.
bool Websocket::HasMessages() const
{
    std::lock_guard<std::mutex> lock(m_queue_lock);
    return !m_queue.empty();
}

std::size_t Websocket::GetMessageCount() const
{
    std::lock_guard<std::mutex> lock(m_queue_lock);
    return m_queue.size();
}

std::string Websocket::GetNextMessage()
{
    std::unique_lock<std::mutex> lock(m_queue_lock);
    if (m_queue.empty()) {
        throw MessageQueueEmpty();
    }
    std::string message = std::move(m_queue.front());
    m_queue.pop_front();
    m_queued_bytes -= message.size() + kMessageOverhead;
    bool resume = false;
    // Reading resumes at half of both limits, not just below them, so it does not stop and start
    // with every message taken. With a capacity of 1000 bytes it pauses at 1000 and resumes at
    // 500, if the message count is down to half as well.
    if (m_read_paused.load() && m_queue.size() <= kMaxQueuedMessages / 2 && m_queued_bytes <= m_queue_capacity / 2) {
        m_read_paused.store(false);
        // False while a run of OnRead() is still under way: that run sees the cleared pause
        // itself, and posting another would put two on the same input.
        resume = std::exchange(m_read_stopped, false);
    }
    lock.unlock();
    if (resume) {
        std::weak_ptr<Websocket> weak = weak_from_this();
        asio::post(m_connection->GetConnectionManager().GetIoService(), [weak] {
            if (auto self = weak.lock()) {
                self->OnRead(0);
            }
        });
    }
    return message;
}

void Websocket::SendCloseFrame()
{
    m_logger.LogDebug() << "Sending close frame";
    WriteCloseFrame(false, 0, "");
}

void Websocket::SendCloseFrame(StatusCode status, const std::string& reason)
{
    m_logger.LogDebug() << "Sending close frame with status and reason";
    WriteCloseFrame(true, status, reason);
}

void Websocket::WriteCloseFrame(bool with_status, StatusCode status, const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(m_send_lock);
        State open = State::kOpen;
        // The exchange succeeds only from kOpen, so one caller alone writes the frame. If sending
        // throws, the state stays kClosing and the close timer still ends the connection.
        if (m_close_sent.load() || !m_state.compare_exchange_strong(open, State::kClosing)) {
            m_logger.LogWarn() << "Tried to close connection when already closing state";
            return;
        }
        try {
            if (with_status) {
                m_encoder.WriteCloseFrame(status, reason);
            } else {
                m_encoder.WriteCloseFrame();
            }
            m_connection->Send();
            m_close_sent.store(true);
        } catch (const std::exception& e) {
            m_logger.LogWarn() << "Failed to send close frame" << e.what();
        }
    }
    if (m_close_received.load()) {
        return;
    }
    StartCloseTimer();
}

// The peer's answer to our close frame is awaited for the connection's
// time-out at most; then the connection is closed without it.
void Websocket::StartCloseTimer()
{
    // The wait needs an end even when the connection has no time-out of its own, hence the
    // default.
    const auto timeout = m_connection->GetTimeOut().count() > 0 ? m_connection->GetTimeOut() : kDefaultSendTimeout;
    std::weak_ptr<Websocket> weak = weak_from_this();
    std::lock_guard<std::mutex> lock(m_timer_lock);
    m_close_timer.expires_at(after(timeout));
    m_close_timer.async_wait([weak](const std::error_code& error) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (auto self = weak.lock()) {
            self->Close();
            self->CallCloseHandler(websocket_status::kAbnormalClosure, "Close handshake timed out");
        }
    });
}

// A timeout of zero or less turns the pings off; an armed timer is then cancelled.
void Websocket::SetPingPongTimeOut(std::chrono::seconds timeout)
{
    {
        std::lock_guard<std::mutex> lock(m_timer_lock);
        m_ping_pong_timeout = timeout;
    }
    StartPingTimer();
}

void Websocket::StartPingTimer()
{
    std::lock_guard<std::mutex> lock(m_timer_lock);
    if (m_ping_pong_timeout.count() <= 0) {
        if (m_ping_timer_armed) {
            m_ping_timer.cancel();
            m_ping_timer_armed = false;
        }
        return;
    }
    m_ping_deadline = after(m_ping_pong_timeout);
    // An armed timer that fires no later moves on to the new deadline when
    // it fires: re-arming it on every message would wake the I/O thread
    // each time.
    if (m_ping_timer_armed && m_ping_timer.expiry() <= m_ping_deadline) {
        return;
    }
    ArmPingTimerLocked();
}

void Websocket::ArmPingTimerLocked()
{
    // Setting the expiry cancels a wait still pending.
    m_ping_timer.expires_at(m_ping_deadline);
    std::weak_ptr<Websocket> weak = weak_from_this();
    m_ping_timer.async_wait([weak](const std::error_code& error) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (auto self = weak.lock()) {
            self->OnPingTimer();
        }
    });
    m_ping_timer_armed = true;
}

void Websocket::OnPingTimer()
{
    {
        std::lock_guard<std::mutex> lock(m_timer_lock);
        // cancel() cannot recall a handler already queued to run, which then arrives without an
        // error. The flag tells it that the timer was turned off in between.
        if (!m_ping_timer_armed) {
            return;
        }
        m_ping_timer_armed = false;
        if (m_state.load() != State::kClosed && std::chrono::steady_clock::now() < m_ping_deadline) {
            ArmPingTimerLocked();
            return;
        }
    }
    try {
        // A send in progress (on another thread, possibly waiting for a
        // peer that stopped reading) is not waited for on the I/O thread:
        // that send has its own bound; the ping comes later.
        std::unique_lock<std::mutex> send_lock(m_send_lock, std::try_to_lock);
        if (!send_lock.owns_lock()) {
            StartPingTimer();
            return;
        }
        if (!IsClosed()) {
            // The last ping is still unanswered a whole period later (or the
            // reading is paused): the peer is unresponsive until it sends.
            // It is not asked again, so the idle time-out runs on from our
            // last send instead of being restarted by our own pings.
            if (m_ping_outstanding.load() || m_read_paused.load()) {
                m_connection->SetUnresponsiveSince(std::chrono::steady_clock::now());
                // An open ping ends the run with no new timer; the next received bytes or sent
                // message start one. If only the reading is paused, a ping still goes out.
                if (m_ping_outstanding.load()) {
                    return;
                }
            }
            m_logger.LogDebug() << "Sending a ping message: "
                                << "ping";
            m_encoder.WritePingFrame("ping");
            m_connection->Send();
            m_ping_outstanding.store(true);
            // A period later a silent peer is found unresponsive; any byte it
            // sends postpones that.
            StartPingTimer();
        }
    } catch (const std::exception& e) {
        m_logger.LogWarn() << "Failed to send ping, details:" << e.what();
    }
}

// Can be called repeatedly: the timers are cancelled each time, but only the call that changes the
// state to kClosed goes on to the connection.
void Websocket::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_timer_lock);
        if (m_ping_timer_armed) {
            m_ping_timer.cancel();
            m_ping_timer_armed = false;
        }
        m_close_timer.cancel();
    }
    if (m_state.exchange(State::kClosed) == State::kClosed) {
        return;
    }
    m_connection->Close();
    // A close frame just queued still leaves (within the send bounds).
    m_connection->CloseSocketWhenSent();
    m_logger.LogInfo() << "Websocket connection closed:" << m_connection->ToString();
}

std::string Websocket::Compress(const std::string& message)
{
    m_logger.LogDebug() << "Compressing websocket deflate data from" << static_cast<std::uint64_t>(message.size())
                        << "bytes";
    std::string result;
    // On failure the application is told through the error handler and the message is returned
    // unchanged, which SendMessage() takes as the sign to send it uncompressed.
    if (!m_deflate->Compress(message, result)) {
        m_connection->NotifyErrorHandler(make_error_code(GenericErrorCode::kCompressionError));
        return message;
    }
    m_logger.LogDebug() << "Compressed payload size is" << static_cast<std::uint64_t>(result.size()) << "bytes";
    return result;
}

bool Websocket::Decompress(const std::string& payload, std::string& result, StatusCode& status)
{
    m_logger.LogDebug() << "Decompressing websocket deflate data from" << static_cast<std::uint64_t>(payload.size())
                        << "bytes";
    // A status of 0 means success. Any other goes back to HandleMessage(), which puts it into the
    // ParseError and so into our close frame.
    status = m_deflate->Decompress(payload, result);
    if (status != 0) {
        return false;
    }
    m_logger.LogDebug() << "Decompressed payload size is" << static_cast<std::uint64_t>(result.size()) << "bytes";
    return true;
}

} // namespace ara::rest::net
