/*
 * Manages one TCP connection: its idle time-out, its description, queued sending and the steps of
 * closing. A send writes straight to the socket when nothing waits; what the socket does not take
 * goes to m_outbox, which OnWritable empties while OnSendTimer bounds how long that may last.
 * m_socket_lock guards the socket, the outbox and the send timer, m_timer_lock the idle timer, and
 * methods ending in Locked expect their caller to hold the lock. Close stops the waits and leaves
 * the manager but keeps the socket open; CloseSocket drops the outbox and closes it. Handlers run
 * after these locks are released, as they may call back into the connection.
 */
#include "ara/rest/net/connection.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include <asio/error.hpp>

#include "ara/rest/error_code.h"
#include "ara/rest/net/connection_manager.h"
#include "socket_calls.h"

namespace ara::rest::net {
namespace {

// One mutex for the descriptions of all connections. ToString takes it before the socket lock, so
// it must not be called with a socket lock held.
std::mutex& description_lock()
{
    static std::mutex lock;
    return lock;
}

// Gives the clock's maximum where now + d would overflow. The comparison is made in seconds,
// because converting a very large d to the clock's finer unit could itself overflow.
std::chrono::steady_clock::time_point saturating_add(std::chrono::steady_clock::time_point now, std::chrono::seconds d)
{
    const auto max = std::chrono::steady_clock::time_point::max();
    if (std::chrono::duration_cast<std::chrono::seconds>(max - now) <= d) {
        return max;
    }
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

// Writes data[taken, size) as far as the socket takes it now, adding what it
// took to `taken`; false with `error` on a failed write.
bool send_without_waiting(int fd, const char* data, std::size_t size, std::size_t& taken, std::error_code& error)
{
    while (taken < size) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it the SIGPIPE
        // signal would by default end the process.
        const ssize_t n = detail::SendNow(fd, data + taken, size - taken, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full socket is no error. The caller finds out by comparing `taken` with the size.
            return true;
        } else if (n == 0 || errno != EINTR) {
            // A return of 0 does not set errno, so EPIPE stands in for it. EINTR matches no branch
            // and goes round the loop again.
            error = std::error_code(n < 0 ? errno : EPIPE, std::system_category());
            return false;
        }
    }
    return true;
}

// The same for a message in pieces (`vectors`, `total` bytes in all), each
// call taking what the socket takes of all of them at once.
bool send_pieces_without_waiting(int fd, iovec* vectors, std::size_t count, std::size_t total, std::size_t& taken,
                                 std::error_code& error)
{
    // Index of the first piece not yet sent whole. The entries of `vectors` are changed as they
    // are sent, so the array cannot be used again for the same message.
    std::size_t first = 0;
    while (taken < total) {
        msghdr message{};
        message.msg_iov = vectors + first;
        message.msg_iovlen = count - first;
        const ssize_t n = detail::SendMessageNow(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            if (taken == total) {
                return true;
            }
            // Past the pieces the socket took whole, into the one it cut.
            for (auto left = static_cast<std::size_t>(n); left > 0 && first < count;) {
                // With pieces of 10, 20 and 30 bytes and 15 taken, the first is passed whole (5
                // left), and the second then starts 5 bytes in with 15 to go.
                if (left >= vectors[first].iov_len) {
                    left -= vectors[first].iov_len;
                    ++first;
                } else {
                    vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
                    vectors[first].iov_len -= left;
                    left = 0;
                }
            }
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else if (n == 0 || errno != EINTR) {
            error = std::error_code(n < 0 ? errno : EPIPE, std::system_category());
            return false;
        }
    }
    return true;
}

} // namespace

// No wait can be armed yet: weak_from_this is empty until a shared pointer owns the object.
Connection::Connection(ConnectionManager& manager)
    : m_logger("CONNECTION"), m_socket(manager.GetIoService()), m_timer(manager.GetIoService()), m_manager(manager),
      m_compression_mode(config::CompressionMode::kGzip | config::CompressionMode::kDeflate),
      m_outbox_limit(manager.GetMaxQueuedBytes()), m_send_timer(manager.GetIoService())
{
    m_timer.expires_at(std::chrono::steady_clock::time_point());
}

// Does the two steps itself and not through Close, which asks for shared_from_this to leave the
// manager; that no longer works in a destructor.
Connection::~Connection()
{
    CancelTimeout();
    CloseSocket();
}

Allocator* Connection::GetAllocator() const { return m_manager.GetAllocator(); }

bool Connection::IsOpen() const
{
    std::lock_guard lock(m_socket_lock);
    return m_socket.is_open();
}

// With a delay setting other than the default this needs an open socket: SetNoDelayOption throws
// otherwise, and the new time-out is then not stored.
void Connection::Configure(const config::Configuration& configuration)
{
    m_compression_mode = configuration.GetCompressionMode();
    m_compression_limit = configuration.GetCompressionLimit();
    m_caching = configuration.IsCaching();
    SetNoDelayOption(configuration.GetTcpIpDelay());
    SetTimeOut(configuration.GetTimeout());
}

// Stores the value and arms nothing; the next RestartTimeOut applies it. Zero or less turns the
// idle time-out off.
void Connection::SetTimeOut(std::chrono::seconds timeout)
{
    std::lock_guard lock(m_timer_lock);
    m_timeout.store(timeout, std::memory_order_relaxed);
}

// Asked for every send: read without the timer lock, which orders it only
// against the timer it arms.
std::chrono::seconds Connection::GetTimeOut() const
{
    return m_timeout.load(std::memory_order_relaxed);
}

// Keeps the earliest time: the exchange succeeds only while the field is 0, which stands for none.
// Set at 100 and again at 200 it stays 100, until a call with the clock's epoch clears it.
void Connection::SetUnresponsiveSince(std::chrono::steady_clock::time_point since)
{
    const auto ticks = since.time_since_epoch().count();
    if (ticks == 0) {
        m_unresponsive_since.store(0, std::memory_order_relaxed);
        return;
    }
    std::chrono::steady_clock::rep none = 0;
    m_unresponsive_since.compare_exchange_strong(none, ticks, std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point Connection::GetUnresponsiveSince() const
{
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(m_unresponsive_since.load(std::memory_order_relaxed)));
}

void Connection::RestartTimeOut()
{
    std::lock_guard lock(m_timer_lock);
    const std::chrono::seconds timeout = m_timeout.load(std::memory_order_relaxed);
    if (timeout.count() <= 0) {
        if (m_timer_armed) {
            m_timer.cancel();
        }
        m_timer_armed = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_logger.IsVerboseEnabled()) {
        if (m_deadline < now) {
            m_logger.LogVerbose() << "Timeout set" << static_cast<std::int64_t>(timeout.count()) << " secs";
        } else {
            m_logger.LogVerbose() << "Timeout postponed" << static_cast<std::int64_t>(timeout.count()) << "secs";
        }
    }
    const auto deadline = saturating_add(now, timeout);
    // With a time-out of 30 s armed at 0 and activity at 10, the wait still ends at 30 and the
    // deadline moves to 40. The wait's handler sees 30 < 40 and arms again for 40.
    if (m_timer_armed && m_timer.expiry() <= deadline) {
        // Postponed, as on every read and reply: the wait that is armed
        // goes on and, when it ends early, waits again for the rest. A
        // cancel and a new wait per request cost more than the request.
        m_deadline = deadline;
        return;
    }
    // Reached with a wait armed when the new deadline is earlier than its end, as after the
    // time-out was shortened. Left alone, that wait would end too late.
    if (m_timer_armed) {
        m_timer.cancel();
        m_timer_armed = false;
    }
    m_deadline = deadline;
    ArmTimeoutLocked();
}

// Called with m_timer_lock held, by RestartTimeOut and by the wait's own handler.
void Connection::ArmTimeoutLocked()
{
    m_timer.expires_at(m_deadline);
    std::weak_ptr<NetworkLayer> weak = weak_from_this();
    if (weak.expired()) {
        throw std::bad_weak_ptr();
    }
    // A cancel does not reach a handler that is already queued, and that handler reports no error.
    // The number lets it see that a later wait has taken its place.
    const std::uint64_t generation = ++m_timer_generation;
    // The wait holds a weak reference, so an idle timer does not keep the connection alive.
    m_timer.async_wait([weak, generation](const std::error_code& error) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (auto self = std::static_pointer_cast<Connection>(weak.lock())) {
            {
                std::lock_guard lock(self->m_timer_lock);
                // Cancelled or replaced after it had already run out.
                if (!self->m_timer_armed || generation != self->m_timer_generation) {
                    return;
                }
                if (!error && std::chrono::steady_clock::now() < self->m_deadline) {
                    self->ArmTimeoutLocked();
                    return;
                }
                self->m_timer_armed = false;
            }
            // Called after the lock is released, since OnTimeout takes it again through
            // RestartTimeOut or Close.
            self->OnTimeout(error);
        }
    });
    // Set after the wait has started, which is fine because the handler must first get the lock
    // held here.
    m_timer_armed = true;
}

// Clearing the flag also stops a handler that was queued before the cancel.
void Connection::CancelTimeout()
{
    std::lock_guard lock(m_timer_lock);
    if (m_timer_armed) {
        m_timer.cancel();
        m_timer_armed = false;
    }
}

// Runs with a strong reference held by the timer's handler, so leaving the manager does not
// destroy the connection halfway through.
void Connection::OnTimeout(const std::error_code& error)
{
    if (error) {
        m_logger.LogError() << "Timeout failed, details:" << error.message();
        return;
    }
    if (GetQueuedBytes() > 0) {
        // A reply on its way: the outbox's own bounds end a peer that
        // stopped taking it.
        RestartTimeOut();
        return;
    }
    m_logger.LogInfo() << "Connection timeout:" << ToString();
    // The handlers are called between Close and CloseSocket, so the socket is not yet closed by
    // this path when they run.
    Close();
    CallConnectionLostHandler();
    NotifyErrorHandler(make_error_code(NetworkErrorCode::kTimeout));
    CloseSocket();
}

void Connection::SetNoDelayOption(config::TcpIpDelay delay)
{
    // Leaves the socket as it is, including an option set by an earlier call.
    if (delay == config::TcpIpDelay::kDefault) {
        return;
    }
    // "on" keeps the delay (Nagle), so no-delay is off, and the reverse.
    const int value = delay == config::TcpIpDelay::kOn ? 0 : 1;
    std::lock_guard lock(m_socket_lock);
    if (!m_socket.is_open()) {
        throw std::system_error(std::make_error_code(std::errc::bad_file_descriptor), "set_option");
    }
    std::error_code error;
    m_socket.set_option(asio::ip::tcp::no_delay(value != 0), error);
    if (error) {
        throw std::system_error(error, "set_option");
    }
}

// A call that has already copied the old handler may still run it after this returns. An empty
// function means no handler.
void Connection::SetConnectionLostHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(m_handler_lock);
    m_connection_lost_handler = std::move(handler);
}

void Connection::CallConnectionLostHandler()
{
    m_logger.LogDebug() << "Calling connection lost handler:" << ToString();
    // A copy runs without the lock: the handler may drop the last owner of
    // an object whose destructor replaces the handler on this connection.
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(m_handler_lock);
        handler = m_connection_lost_handler;
    }
    if (handler) {
        handler();
    }
}

// Throws when the peer is not known, unlike GetRemoteEndpoint, which answers "disconnected".
asio::ip::tcp::endpoint Connection::GetEndpoint() const
{
    std::lock_guard lock(m_socket_lock);
    std::error_code error;
    auto endpoint = m_socket.remote_endpoint(error);
    if (error) {
        throw std::system_error(error, "remote_endpoint");
    }
    return endpoint;
}

config::Binding Connection::GetRemoteBinding() const
{
    const auto endpoint = GetEndpoint();
    config::Binding binding(endpoint.address().to_string(), endpoint.port());
    // The endpoint holds just an address and a port, so the crypto policy comes from this
    // connection's own binding.
    binding.SetCryptoPolicy(GetBinding().GetCryptoPolicy());
    return binding;
}

// The first address found is kept, so it can still be told after the socket has closed.
// "disconnected" is not kept, and a later call asks the socket again.
std::string Connection::GetRemoteEndpoint() const
{
    std::lock_guard lock(m_socket_lock);
    if (!m_remote_address.empty()) {
        return m_remote_address;
    }
    std::error_code error;
    const auto endpoint = m_socket.remote_endpoint(error);
    if (!m_socket.is_open() || error) {
        return "disconnected";
    }
    m_remote_address = endpoint.address().to_string();
    return m_remote_address;
}

std::uint16_t Connection::GetRemoteEndpointPort() const
{
    std::lock_guard lock(m_socket_lock);
    // Port 0 means not yet looked up, and it is also the answer when there is no peer.
    if (m_remote_port != 0) {
        return m_remote_port;
    }
    std::error_code error;
    const auto endpoint = m_socket.remote_endpoint(error);
    if (!m_socket.is_open() || error) {
        return 0;
    }
    m_remote_port = endpoint.port();
    return m_remote_port;
}

std::string Connection::GetLocalEndpoint() const
{
    std::lock_guard lock(m_socket_lock);
    if (!m_local_address.empty()) {
        return m_local_address;
    }
    std::error_code error;
    const auto endpoint = m_socket.local_endpoint(error);
    if (!m_socket.is_open() || error) {
        return "disconnected";
    }
    m_local_address = endpoint.address().to_string();
    return m_local_address;
}

std::uint16_t Connection::GetLocalEndpointPort() const
{
    std::lock_guard lock(m_socket_lock);
    if (m_local_port != 0) {
        return m_local_port;
    }
    std::error_code error;
    const auto endpoint = m_socket.local_endpoint(error);
    if (!m_socket.is_open() || error) {
        return 0;
    }
    m_local_port = endpoint.port();
    return m_local_port;
}

std::string Connection::ToString() const
{
    std::lock_guard<std::mutex> lock(description_lock());
    if (!m_description.empty()) {
        return m_description;
    }
    // Each of these getters takes the socket lock for itself, so the caller must not already hold
    // it.
    std::string text = "instance " + m_logger.GetInstanceId() + " (local: " + GetLocalEndpoint() + " " +
        std::to_string(GetLocalEndpointPort()) + ")" + " (remote: " + GetRemoteEndpoint() + " " +
        std::to_string(GetRemoteEndpointPort()) + ")";
    bool known;
    {
        std::lock_guard socket_lock(m_socket_lock);
        known = !m_remote_address.empty();
    }
    // Kept once the peer's address is known. A text made before that would otherwise say
    // "disconnected" for good.
    if (known) {
        m_description = text;
    }
    return text;
}

// Ends pending waits and reads with operation_aborted and leaves the socket open. OnWritable arms
// its wait again if bytes are still queued.
void Connection::CancelAsyncOperations()
{
    // Made before the socket lock is taken. ToString takes the description lock and then the
    // socket lock, and the reverse order here could deadlock with another thread.
    const std::string description = ToString();
    std::lock_guard lock(m_socket_lock);
    if (m_socket.is_open()) {
        m_logger.LogDebug() << "Canceling async operations:" << description;
        std::error_code ignored;
        m_socket.cancel(ignored);
    }
}

void Connection::CloseSocket()
{
    const std::string description = ToString();
    m_logger.LogInfo() << "Closing socket:" << description;
    std::lock_guard lock(m_socket_lock);
    // Done before the test for an open socket, so queued bytes and waiting actions are dropped
    // even if the socket was closed elsewhere. The actions do not run.
    m_outbox.clear();
    m_outbox_head = 0;
    NoteQueuedLocked();
    m_when_sent.clear();
    if (m_send_timer_armed) {
        m_send_timer.cancel();
        m_send_timer_armed = false;
    }
    if (!m_socket.is_open()) {
        return;
    }
    std::error_code ignored;
    // Errors are ignored in these steps because the peer may already be gone. A flush wait that
    // ends here finds the socket closed and returns.
    m_socket.cancel(ignored);
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_logger.LogInfo() << "Socket closed:" << description;
}

// The socket itself stays open, so a reply in the outbox can still leave; CloseSocket or
// CloseSocketWhenSent ends it. Calling this again is harmless for the manager, since the removal
// happens once.
void Connection::Close()
{
    CancelTimeout();
    CancelAsyncOperations();
    try {
        RemoveFromConnectionManager();
    } catch (const std::exception& e) {
        m_logger.LogWarn() << "Closing socket failed details:" << e.what();
    }
}

void Connection::RemoveFromConnectionManager()
{
    std::lock_guard<std::mutex> lock(m_removal_lock);
    if (m_removed) {
        return;
    }
    // Throws std::bad_weak_ptr if no shared pointer owns the connection, which Close catches and
    // logs.
    auto self = std::static_pointer_cast<Connection>(shared_from_this());
    m_manager.Remove(self);
    // Set after Remove has returned, so a removal that threw is tried again by the next Close.
    m_removed = true;
}

// Turning the idle time-out off does not lift the bound on sending: the default applies then.
std::chrono::seconds Connection::SendTimeout() const
{
    const auto timeout = GetTimeOut();
    return timeout.count() > 0 ? timeout : kDefaultSendTimeout;
}

// Asked after every reply: the count written under the socket lock at each
// change, read without it.
std::size_t Connection::GetQueuedBytes() const
{
    return m_queued_bytes.load(std::memory_order_acquire);
}

// Must follow each change of the outbox or its head, under the socket lock, or GetQueuedBytes
// reports an old count to OnTimeout.
void Connection::NoteQueuedLocked()
{
    m_queued_bytes.store(m_outbox.size() - m_outbox_head, std::memory_order_release);
}

// m_outbox_head is the offset of the first unsent byte, and the write moves it forward. A full
// socket gives true with bytes left over.
bool Connection::FlushLocked(std::error_code& error)
{
    const bool written =
        send_without_waiting(m_socket.native_handle(), m_outbox.data(), m_outbox.size(), m_outbox_head, error);
    if (written && m_outbox_head == m_outbox.size()) {
        m_outbox.clear();
        m_outbox_head = 0;
    } else if (written && m_outbox_head > 65536 && m_outbox_head * 2 > m_outbox.size()) {
        // Moves the unsent rest to the front once the sent part is over 65536 bytes and more than
        // half. With 100000 bytes and the head at 70000, 30000 are moved; with 200000 and the same
        // head nothing is. So a move copies fewer bytes than were sent since the last one.
        m_outbox.erase(0, m_outbox_head);
        m_outbox_head = 0;
    }
    // Needed after a failed write too, as the head may have moved before the error.
    NoteQueuedLocked();
    return written;
}

// Without an error the bytes are sent or copied to the outbox, so the caller may reuse its buffer
// at once.
void Connection::QueueSend(const std::uint8_t* bytes, std::size_t length, std::error_code& error)
{
    error.clear();
    const auto timeout = SendTimeout();
    std::lock_guard lock(m_socket_lock);
    if (!m_socket.is_open()) {
        error = asio::error::bad_descriptor;
        return;
    }
    // With older bytes still waiting, a direct write would overtake them and mix up the stream, so
    // the new ones go behind.
    const bool was_empty = m_outbox_head == m_outbox.size();
    std::size_t taken = 0;
    if (was_empty) {
        // Nothing waits: the socket gets the bytes directly, no copy.
        if (!send_without_waiting(m_socket.native_handle(), reinterpret_cast<const char*>(bytes), length, taken,
                                  error)) {
            return;
        }
        if (taken == length) {
            return;
        }
    }
    const std::string_view piece(reinterpret_cast<const char*>(bytes), length);
    QueueRestLocked(&piece, 1, taken, was_empty, timeout, error);
}

void Connection::QueueSendPieces(const std::string_view* pieces, std::size_t count, std::size_t total,
                                 std::error_code& error)
{
    error.clear();
    // Refused before anything is written, since the array below has a fixed size.
    if (count > kMaxSendPieces) {
        error = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    iovec vectors[kMaxSendPieces];
    for (std::size_t i = 0; i < count; ++i) {
        // iovec has no const form; sending just reads through the pointer.
        vectors[i].iov_base = const_cast<char*>(pieces[i].data());
        vectors[i].iov_len = pieces[i].size();
    }
    const auto timeout = SendTimeout();
    std::lock_guard lock(m_socket_lock);
    if (!m_socket.is_open()) {
        error = asio::error::bad_descriptor;
        return;
    }
    const bool was_empty = m_outbox_head == m_outbox.size();
    std::size_t taken = 0;
    if (was_empty) {
        if (!send_pieces_without_waiting(m_socket.native_handle(), vectors, count, total, taken, error)) {
            return;
        }
        if (taken == total) {
            return;
        }
    }
    QueueRestLocked(pieces, count, taken, was_empty, timeout, error);
}

// Queues what is left of a message after its first `taken` bytes and starts the flush wait and the
// send timer. Called with m_socket_lock held.
void Connection::QueueRestLocked(const std::string_view* pieces, std::size_t count, std::size_t taken, bool was_empty,
                                 std::chrono::seconds timeout, std::error_code& error)
{
    std::size_t rest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        rest += pieces[i].size();
    }
    rest -= taken;
    // The limit counts unsent bytes. On this error nothing is queued, though the start of the
    // message may already be out; BufferedConnection ends the connection on any send error, so no
    // later message follows a cut one.
    if (m_outbox.size() - m_outbox_head + rest > m_outbox_limit) {
        error = std::make_error_code(std::errc::no_buffer_space);
        return;
    }
    std::size_t skip = taken;
    for (std::size_t i = 0; i < count; ++i) {
        // With pieces of 10, 20 and 30 bytes and 15 taken, the first is skipped, the second is
        // appended from offset 5 and the third whole: 15 + 30 = 45 bytes, which is `rest`.
        if (skip >= pieces[i].size()) {
            skip -= pieces[i].size();
            continue;
        }
        m_outbox.append(pieces[i].data() + skip, pieces[i].size() - skip);
        skip = 0;
    }
    NoteQueuedLocked();
    const auto now = std::chrono::steady_clock::now();
    // Each byte may take its share at the minimum rate on top of the
    // stall time-out, counted from when the outbox began to fill.
    const auto share = std::chrono::microseconds(rest / kMinimumSendRate * 1000000 +
                                                 rest % kMinimumSendRate * 1000000 / kMinimumSendRate);
    // With a time-out of 30 s and a share of 5 s, an empty outbox gets a stall bound at 30 and a
    // whole bound at 35. A second message with a share of 2 s moves the whole bound to 37 and
    // leaves the stall bound, as queueing is no progress by the peer.
    if (was_empty) {
        m_stall_deadline = saturating_add(now, timeout);
        m_whole_deadline = m_stall_deadline + share;
        m_kernel_queued = KernelQueuedLocked();
    } else {
        m_whole_deadline += share;
    }
    // Both calls do nothing when their wait is armed already, so later messages join the running
    // ones.
    ArmFlushLocked();
    ArmSendTimerLocked();
}

// Blocks the calling thread until the bytes are written, handed to the outbox, or a bound runs
// out. Returns how many were accepted; with `error` set that may be fewer than `length`.
std::size_t Connection::WriteAll(const std::uint8_t* bytes, std::size_t length, std::error_code& error)
{
    error.clear();
    const auto timeout = SendTimeout();
    const auto started = std::chrono::steady_clock::now();
    // One second is added because the division rounds down; a short message would otherwise get no
    // share.
    const auto share = std::chrono::seconds(length / kMinimumSendRate + 1);
    const auto whole = saturating_add(saturating_add(started, timeout), share);
    auto deadline = std::min(saturating_add(started, timeout), whole);
    std::size_t written = 0;
    while (written < length) {
        int fd = -1;
        bool queue_behind = false;
        {
            // Taken anew in each round and released before the poll, so other threads can use or
            // close the socket meanwhile.
            std::lock_guard lock(m_socket_lock);
            if (!m_socket.is_open()) {
                error = asio::error::bad_descriptor;
                return written;
            }
            queue_behind = m_outbox_head != m_outbox.size();
            if (!queue_behind) {
                fd = m_socket.native_handle();
                std::size_t taken = 0;
                if (!send_without_waiting(fd, reinterpret_cast<const char*>(bytes) + written, length - written, taken,
                                          error)) {
                    return written + taken;
                }
                if (taken > 0) {
                    written += taken;
                    // Every byte the peer takes restarts the stall bound.
                    deadline = std::min(saturating_add(std::chrono::steady_clock::now(), timeout), whole);
                    continue;
                }
            }
        }
        // Older bytes wait in the outbox, so the rest goes behind them. It then counts as written
        // although it may still be queued.
        if (queue_behind) {
            QueueSend(bytes + written, length - written, error);
            return error ? written : length;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            error = asio::error::timed_out;
            return written;
        }
        // Rounded down to milliseconds, hence the + 1 below: with 0.4 ms left a wait of 0 would
        // spin. With 30 s left the slice is 100 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd entry{fd, POLLOUT, 0};
        // In slices, so that a socket closed meanwhile is noticed promptly.
        ::poll(&entry, 1, static_cast<int>(std::min<long long>(left + 1, 100)));
    }
    return written;
}

std::size_t Connection::KernelQueuedLocked()
{
    int queued = 0;
    if (::ioctl(m_socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) {
        // Unknown: no progress can be seen this way.
        return 0;
    }
    return static_cast<std::size_t>(queued);
}

// The flag keeps it to one wait at a time. OnWritable clears it and arms again while bytes remain.
void Connection::ArmFlushLocked()
{
    if (m_flush_armed) {
        return;
    }
    m_flush_armed = true;
    // The wait holds the connection: bytes queued before its owner let go
    // still leave, within the outbox's time bound.
    auto self = std::static_pointer_cast<Connection>(shared_from_this());
    m_socket.async_wait(asio::socket_base::wait_write,
                        [self](const std::error_code& error) { self->OnWritable(error); });
}

void Connection::ArmSendTimerLocked()
{
    if (m_send_timer_armed) {
        return;
    }
    m_send_timer_armed = true;
    const std::uint64_t generation = ++m_send_timer_generation;
    // Set for the nearer bound. If a bound moves later, the timer is left as it is and OnSendTimer
    // arms a new one for what remains.
    m_send_timer.expires_at(std::min(m_stall_deadline, m_whole_deadline));
    std::weak_ptr<NetworkLayer> weak = weak_from_this();
    m_send_timer.async_wait([weak, generation](const std::error_code& error) {
        if (auto self = std::static_pointer_cast<Connection>(weak.lock())) {
            self->OnSendTimer(error, generation);
        }
    });
}

void Connection::OnWritable(const std::error_code& wait_error)
{
    const auto timeout = SendTimeout();
    std::error_code error;
    std::vector<std::function<void()>> done;
    {
        std::lock_guard lock(m_socket_lock);
        // Cleared first, so that ArmFlushLocked below can start the next wait.
        m_flush_armed = false;
        if (!m_socket.is_open() || m_outbox_head == m_outbox.size()) {
            return;
        }
        // A cancel of the socket's reads (Close) also ends this wait: the
        // outbox still has to leave, so the wait is armed again.
        if (wait_error && wait_error != asio::error::operation_aborted) {
            error = wait_error;
        } else {
            // Progress is measured in unsent bytes, because FlushLocked may shorten the outbox and
            // reset the head.
            const std::size_t before = m_outbox.size() - m_outbox_head;
            if (FlushLocked(error) && m_outbox.size() - m_outbox_head < before) {
                m_stall_deadline = saturating_add(std::chrono::steady_clock::now(), timeout);
                m_kernel_queued = KernelQueuedLocked();
            }
        }
        if (!error) {
            if (m_outbox_head < m_outbox.size()) {
                ArmFlushLocked();
                return;
            }
            if (m_send_timer_armed) {
                m_send_timer.cancel();
                m_send_timer_armed = false;
            }
            // Taken out under the lock and run after it, as an action may send or close in turn.
            done.swap(m_when_sent);
            if (m_close_when_sent) {
                std::error_code ignored;
                m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                m_socket.close(ignored);
                // The connection ends here, so the actions are dropped and not run.
                done.clear();
            }
        }
    }
    // Handled outside the lock, since AbortQueuedSend calls ToString and the handlers.
    if (error) {
        AbortQueuedSend(error);
        return;
    }
    for (auto& action : done) {
        action();
    }
}

void Connection::OnSendTimer(const std::error_code& timer_error, std::uint64_t generation)
{
    const auto timeout = SendTimeout();
    {
        std::lock_guard lock(m_socket_lock);
        // A wait cancelled, or replaced by a later one, is over.
        if (timer_error || generation != m_send_timer_generation || !m_send_timer_armed) {
            return;
        }
        m_send_timer_armed = false;
        if (!m_socket.is_open() || m_outbox_head == m_outbox.size()) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        // The kernel's queue is looked at when the stall bound has passed but the whole bound has
        // not; progress there cannot extend the whole bound.
        if (now >= m_stall_deadline && now < m_whole_deadline) {
            // The socket tells writable only once much of its buffer is
            // free: a peer that reads slowly but steadily takes bytes from
            // the kernel's queue long before that. Its shrinking is progress.
            const std::size_t unsent = KernelQueuedLocked();
            // If the queue held 200000 bytes at the last look and 150000 now, the peer took some:
            // 150000 becomes the new mark and the stall bound starts again.
            if (unsent < m_kernel_queued) {
                m_kernel_queued = unsent;
                m_stall_deadline = saturating_add(now, timeout);
            }
        }
        const auto deadline = std::min(m_stall_deadline, m_whole_deadline);
        if (now < deadline) {
            // The peer took bytes since the timer was set.
            ArmSendTimerLocked();
            return;
        }
    }
    AbortQueuedSend(asio::error::timed_out);
}

void Connection::AbortQueuedSend(const std::error_code& error)
{
    m_logger.LogWarn() << "Cannot write to socket, details:" << std::system_error(error, "write").what()
                       << ToString();
    {
        // Emptied before Close, whose cancel wakes OnWritable: with bytes still queued that would
        // arm the flush again. The waiting actions are dropped without running.
        std::lock_guard lock(m_socket_lock);
        m_outbox.clear();
        m_outbox_head = 0;
        NoteQueuedLocked();
        m_when_sent.clear();
    }
    Close();
    CallConnectionLostHandler();
    NotifyErrorHandler(make_error_code(NetworkErrorCode::kConnectionClosed));
    CloseSocket();
}

// Runs the action at once on the calling thread when nothing is queued, otherwise later from
// OnWritable when the outbox is empty. If bytes wait but the socket is closed, the action is
// dropped.
void Connection::WhenSent(std::function<void()> action)
{
    {
        std::lock_guard lock(m_socket_lock);
        if (m_outbox_head < m_outbox.size()) {
            if (m_socket.is_open()) {
                m_when_sent.push_back(std::move(action));
            }
            return;
        }
    }
    action();
}

// Closes now when nothing is left to send. Otherwise OnWritable closes after the last byte, or the
// send bounds end the connection first.
void Connection::CloseSocketWhenSent()
{
    {
        std::lock_guard lock(m_socket_lock);
        if (m_socket.is_open() && m_outbox_head < m_outbox.size()) {
            m_close_when_sent = true;
            return;
        }
    }
    CloseSocket();
}

// Calls no handler, unlike AbortQueuedSend: the sender is still on the stack and learns of the
// failure from the exception that FailSend throws.
void Connection::AbortAfterFailedSend()
{
    Close();
    CloseSocket();
}

} // namespace ara::rest::net
