/*
 * Converts between the bytes on a stream and those of the application. The TLS handler cuts
 * incoming bytes into records and feeds them to a channel, which calls back into the same handler
 * with plain bytes, records to send and state changes. m_state thus follows the channel, and the
 * other methods decide by it. Records of an active session collect in the write buffer until
 * flush(). The plain-text handler passes bytes straight through and goes on with the same read
 * buffer after a drop. For TLS, handshake() must run first, as it registers the callbacks.
 */
#include "session_handlers.h"

#include <algorithm>
#include <exception>

#include "helpers.h"
#include "io_stream.h"
#include "logging.h"

namespace nx::tls {

using nx::tls_manager::State;
using namespace qzg::tls;

namespace {

// The most that one stream read takes. A record of 1005 bytes therefore needs at least two reads,
// such as 512 and 493.
constexpr std::uint32_t read_size = 512;

std::string state_name(State state)
{
    switch (state) {
    case State::closed: return "closed";
    case State::tls_not_active: return "tls_not_active";
    case State::tls_active: return "tls_active";
    case State::tls_setup: return "tls_setup";
    case State::tls_shutdown: return "tls_shutdown";
    }
    return "unknown(" + std::to_string(static_cast<std::uint32_t>(state)) + ")";
}

// Reads once from the stream; the code for what the read gave.
TLSReturnCodes read_once(qzg::tls::IOStream& stream, std::int32_t fd, std::uint8_t* buffer, std::int32_t& count)
{
    // The result tells the cases apart: -1 is no data for now, 0 the peer's end, anything lower an
    // error. The test for -1 must come before the general one for negatives. The buffer must hold
    // read_size bytes.
    count = stream.receive(buffer, read_size);
    if (count == -1) {
        log().LogDebug() << "No data to be read, fd: " << fd;
        return TLSRC_NO_DATA;
    }
    if (count == 0) {
        log().LogError() << "No more data available for read: peer closed, fd: " << fd;
        return TLSRC_READ_CLOSED;
    }
    if (count < 0) {
        log().LogError() << "Error when receiving data from I/O stream, fd: " << fd;
        return TLSRC_OPERATION_FAILED;
    }
    log().LogDebug() << "Byte(s) received: " << count << ", fd: " << fd;
    return TLSRC_SUCCESS;
}

} // namespace

// The channel is released through its own destruct() and not through delete, so ownership has to
// go through this wrapper.
Owned_channel own_channel(nx::tls_manager::Channel* channel)
{
    return Owned_channel(channel, [](nx::tls_manager::Channel* owned) {
        log().LogDebug() << "Destruction of TLS channel";
        owned->destruct();
    });
}

// Gives -1 for a stream that is not an IO_stream_base. The type is tested at run time because the
// handlers accept any IOStream.
std::int32_t descriptor_of(const std::shared_ptr<qzg::tls::IOStream>& stream)
{
    const auto* ours = dynamic_cast<const IO_stream_base*>(stream.get());
    return ours != nullptr ? ours->get_fd() : -1;
}

namespace {

// A non-blocking stream whose queue is full takes nothing until it drains:
// the caller hears that it would block, as a non-blocking receive does.
bool would_block(const std::shared_ptr<qzg::tls::IOStream>& stream)
{
    // A stream of another type has no queue to ask about and never counts as full.
    const auto* ours = dynamic_cast<const IO_stream_base*>(stream.get());
    return ours != nullptr && ours->send_queue_full();
}

} // namespace

// The buffers and the observer are used by reference, so their owner must outlive the handler. The
// descriptor is read from m_stream because the parameter has been moved from.
Tls_session_handler::Tls_session_handler(std::shared_ptr<qzg::tls::IOStream> stream, Buffer_base& read_buffer,
                                         Buffer_base& write_buffer, Owned_channel channel,
                                         Session_status_observer& observer, Handler_limits limits)
    : m_stream(std::move(stream)), m_read_buffer(read_buffer), m_write_buffer(write_buffer),
      m_channel(std::move(channel)), m_observer(observer), m_fd(descriptor_of(m_stream)), m_limits(limits)
{
    log().LogDebug() << "TLS handler created, fd: " << m_fd;
}

Tls_session_handler::~Tls_session_handler()
{
    // The channel goes first, while the members that its callbacks use still exist.
    m_channel.reset();
}

// Passes on only whole records, one at a time, so that bytes behind the record that ends the
// session never reach the channel. False means a header that cannot be TLS; the bytes from there
// on have moved to m_unread.
bool Tls_session_handler::feed_records()
{
    std::size_t offset = 0;
    bool well_formed = true;
    // m_state can turn closed inside m_channel->receive(), through state_change(), so it is tested
    // anew before each record.
    while (m_state != State::closed && m_pending.size() - offset >= record_header) {
        const std::uint8_t* record = m_pending.data() + offset;
        // Header bytes 3 and 4 hold the body length, high byte first: 0x01 and 0x2C give 300,
        // hence 305 bytes with the 5-byte TLS header.
        const std::size_t body = (std::size_t(record[3]) << 8) | record[4];
        // TLS content types lie between 20 and 24. Type and length are tested as soon as the
        // header is complete, so the code does not wait for a body that a bad header only seems to
        // announce.
        if (record[0] < 20 || record[0] > 24 || body > max_record_body) {
            well_formed = false;
            break;
        }
        // The record is incomplete: with 395 bytes left and a body of 500 announced, the 395 bytes
        // stay in m_pending for the next read.
        if (m_pending.size() - offset < record_header + body) {
            break;
        }
        m_channel->receive(record, record_header + body);
        offset += record_header + body;
    }
    if (m_state == State::closed || !well_formed) {
        // Nothing after the end of the session is TLS.
        m_unread.insert(m_unread.end(), m_pending.begin() + static_cast<std::ptrdiff_t>(offset), m_pending.end());
        m_pending.clear();
    } else {
        // Removes only what the channel took, so a started record stays at the front.
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return well_formed;
}

// Makes one read from the stream. Success means progress, not that plain bytes are ready; those
// arrive through the receive() callback, which fills the read buffer.
TLSReturnCodes Tls_session_handler::receive()
{
    log().LogDebug() << "Feeding data, fd: " << m_fd;
    if (m_state == State::closed) {
        log().LogError() << "Cannot feed data: TLS session already closed, fd: " << m_fd;
        return TLSRC_READ_CLOSED;
    }
    std::uint8_t buffer[read_size];
    std::int32_t count = 0;
    const TLSReturnCodes code = read_once(*m_stream, m_fd, buffer, count);
    if (code != TLSRC_SUCCESS) {
        return code;
    }
    // Appended, because an earlier read may have left the start of a record.
    m_pending.insert(m_pending.end(), buffer, buffer + count);
    bool well_formed = true;
    try {
        well_formed = feed_records();
    } catch (const std::exception& error) {
        log().LogError() << "Exception caught when receiving data from channel: " << error.what() << ", fd: " << m_fd;
        return TLSRC_CHANNEL_ERROR;
    }
    if (!well_formed) {
        log().LogError() << "Exception caught when receiving data from channel: malformed TLS record, fd: " << m_fd;
        m_channel->change_state(State::closed);
        // feed_records() has just moved the rest to m_unread. It is dropped so that malformed
        // input cannot turn up as plain text.
        m_unread.clear();
        return TLSRC_CHANNEL_ERROR;
    }
    if (m_state == State::closed) {
        // Flushes records that still wait in the write buffer, whether the session ended in order
        // or failed.
        close();
        if (!m_peer_closed && !m_shutdown_requested) {
            // A record that failed its check, a fatal alert or any other
            // failure: what came behind it is not the peer's and is never
            // handed on, in TLS or as plain text.
            log().LogError() << "TLS session failed, fd: " << m_fd;
            m_unread.clear();
            return TLSRC_CHANNEL_ERROR;
        }
    }
    return TLSRC_SUCCESS;
}

Handler_result Tls_session_handler::send(const std::uint8_t* data, std::int32_t length)
{
    log().LogDebug() << length << " byte(s) to be sent, fd: " << m_fd;
    if (m_state == State::closed) {
        log().LogError() << "Cannot send data: TLS channel already closed, fd: " << m_fd;
        return {TLSRC_WRITE_CLOSED, -1};
    }
    // Tested before encrypting: a refused call has taken nothing yet, and the caller may repeat it
    // with the same data.
    if (would_block(m_stream)) {
        log().LogDebug() << "Send queue full, fd: " << m_fd;
        return {TLSRC_NO_DATA, -1};
    }
    try {
        // In an active session this only fills m_write_buffer, through the other send(); the
        // flush() below puts the records on the stream.
        m_channel->send(data, static_cast<std::size_t>(length < 0 ? 0 : length));
    } catch (const std::exception& error) {
        log().LogError() << "Exception caught when sending data to channel: " << error.what() << ", fd: " << m_fd;
        return {TLSRC_CHANNEL_ERROR, -1};
    }
    const auto [code, count] = flush();
    log().LogDebug() << count << " byte(s) sent from write buffer, provided data length: " << length
                     << " byte(s), fd: " << m_fd;
    // Returns length because count is in encrypted bytes. Even after a failed flush the data
    // counts as taken: its unsent records stay in m_write_buffer and go out with the next flush.
    return {code, length};
}

Handler_result Tls_session_handler::flush()
{
    const auto size = static_cast<std::int32_t>(m_write_buffer.size());
    log().LogDebug() << size << " byte(s) to flush, fd: " << m_fd;
    // The stream is called even for an empty buffer, which succeeds if the answer is 0.
    const std::int32_t sent = m_stream->send(m_write_buffer.data(), static_cast<std::uint32_t>(size));
    if (sent == size) {
        m_write_buffer.clear();
        return {TLSRC_SUCCESS, size};
    }
    log().LogError() << "Cannot flush data, error: " << sent << ", fd: " << m_fd;
    // If 600 of 1000 bytes went out, the last 400 become the whole buffer and the result is
    // TLSRC_OPERATION_FAILED with 600. After zero or a negative number the buffer stays complete.
    if (sent > 0) {
        // What went out must never be sent a second time: the peer would
        // take the repeated records for forged ones.
        std::vector<std::uint8_t> rest(m_write_buffer.data() + sent, m_write_buffer.data() + size);
        m_write_buffer.clear();
        m_write_buffer.push_back(rest.data(), rest.size());
    }
    return {TLSRC_OPERATION_FAILED, sent};
}

std::string Tls_session_handler::getLocalDomainName() const
{
    // Asked twice: without a buffer for the length, then to fill a string of that size.
    std::string name(m_channel->get_local_identity(nullptr, 0), '\0');
    if (!name.empty()) {
        m_channel->get_local_identity(name.data(), name.size());
    }
    return name;
}

std::string Tls_session_handler::getRemoteDomainName() const
{
    std::string name(m_channel->get_remote_identity(nullptr, 0), '\0');
    if (!name.empty()) {
        m_channel->get_remote_identity(name.data(), name.size());
    }
    return name;
}

TLSReturnCodes Tls_session_handler::receive_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // The limit covers the whole wait and not each read: with 5000 ms allowed and 3000 ms gone,
    // the next wait lasts at most 2000 ms. The steady clock keeps changes of the system time out
    // of it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    TLSReturnCodes code = TLSRC_SUCCESS;
    // done() is tested first, so a condition already met succeeds without waiting or reading.
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        // Less than one millisecond left counts as expired, since the cast cuts off fractions.
        if (left.count() <= 0) {
            return TLSRC_NO_DATA;
        }
        if (!wait_readable(m_fd, static_cast<int>(left.count()))) {
            continue;
        }
        code = receive();
        // No data is not an end here; the loop waits again until the deadline.
        if (code != TLSRC_SUCCESS && code != TLSRC_NO_DATA) {
            return code;
        }
    }
    return TLSRC_SUCCESS;
}

TLSReturnCodes Tls_session_handler::handshake()
{
    log().LogInfo() << "Handshake requested, fd: " << m_fd;
    // The callbacks must be in place before the state change, because the channel's records and
    // states arrive through them.
    m_channel->register_callbacks(*this);
    m_channel->change_state(State::tls_active);
    if (m_state == State::tls_active && !m_record_lost) {
        return TLSRC_SUCCESS;
    }
    // A receive time-out of the connection ends the handshake at its first
    // expiry, as a blocking read would.
    const auto timeout = receive_timeout(m_fd);
    // The shorter limit wins: a receive time-out of 2000 ms would beat a handshake limit of 10000
    // ms. A time-out of zero leaves m_limits.handshake in force.
    const auto limit = timeout.count() > 0 ? std::min(timeout, m_limits.handshake) : m_limits.handshake;
    // A closed session or a lost record also ends the wait, so such a failure is not sat out until
    // the limit. The tests below then sort out which case it was.
    const TLSReturnCodes code = receive_until(
        [this] { return m_state == State::tls_active || m_state == State::closed || m_record_lost; }, limit);
    if (code == TLSRC_SUCCESS && m_state == State::tls_active && !m_record_lost) {
        return TLSRC_SUCCESS;
    }
    // Tested first, because the peer lacks a record it needs whatever state the channel shows.
    if (m_record_lost) {
        log().LogError() << "Handshake failed: the stream did not take a handshake record, fd: " << m_fd;
        m_channel->change_state(State::closed);
        return TLSRC_HANDSHAKE_FAILED;
    }
    if (code == TLSRC_NO_DATA) {
        log().LogError() << "Handshake failed due to read timeout, fd: " << m_fd;
        m_channel->change_state(State::closed);
    }
    // error_code is library state and not a member. Resetting it keeps a later failed handshake
    // from reporting the same certificate cause again.
    if (nx::tls_manager::error_code == nx::tls_manager::Tls_error_code::cert_issuer_not_found) {
        nx::tls_manager::error_code = nx::tls_manager::Tls_error_code::unknown_error;
        return TLSRC_CERT_ISSUER_NOT_FOUND;
    }
    return TLSRC_HANDSHAKE_FAILED;
}

TLSReturnCodes Tls_session_handler::shutdown()
{
    log().LogInfo() << "Shutdown of TLS session requested, fd: " << m_fd;
    if (m_state == State::closed) {
        log().LogInfo() << "TLS session already closed, fd: " << m_fd;
        return TLSRC_SUCCESS;
    }
    // Set before anything is read, so that receive() takes the closed state as expected and not as
    // a failed session.
    m_shutdown_requested = true;
    m_channel->change_state(State::tls_shutdown);
    // The move to tls_shutdown does not alter m_state, so in an active session closing records are
    // buffered and need this flush. If they cannot go out, the wait for an answer is skipped.
    TLSReturnCodes code = flush().first;
    if (code == TLSRC_SUCCESS) {
        // Application data that arrives during the wait still goes into the read buffer. A peer
        // that does not answer in time gives TLSRC_NO_DATA.
        code = receive_until([this] { return m_state == State::closed; }, m_limits.shutdown);
    }
    if (m_state == State::closed && code == TLSRC_SUCCESS) {
        return TLSRC_SUCCESS;
    }
    log().LogError() << "Shutdown of TLS session failed: " << static_cast<std::int32_t>(code) << ", fd: " << m_fd;
    return code;
}

// Does not wait for the peer and leaves the stream open for its owner to close. The result is the
// number from flush().
std::int32_t Tls_session_handler::close()
{
    log().LogInfo() << "Close of TLS session requested, fd: " << m_fd;
    m_channel->change_state(State::closed);
    return flush().second;
}

// On success the stream stays open, and bytes behind the peer's closing record are ready for
// take_unread(). Each failure of shutdown(), a time-out included, becomes TLSRC_DROP_FAILED.
TLSReturnCodes Tls_session_handler::drop()
{
    log().LogInfo() << "Drop of TLS session requested, fd: " << m_fd;
    return shutdown() == TLSRC_SUCCESS ? TLSRC_SUCCESS : TLSRC_DROP_FAILED;
}

std::vector<std::uint8_t> Tls_session_handler::take_unread()
{
    // Hands the bytes over and leaves an empty vector, so a second call yields nothing.
    return std::exchange(m_unread, {});
}

// Called by the channel with finished records, unlike the send() above, which takes plain bytes
// from the endpoint.
void Tls_session_handler::send(const std::uint8_t* data, std::size_t length)
{
    log().LogDebug() << "Encrypted message: " << static_cast<std::uint64_t>(length) << " byte(s), fd: " << m_fd;
    if (m_state == State::tls_active) {
        m_write_buffer.push_back(data, length);
        return;
    }
    // Outside the active session records go out at once and whole: a flight
    // cut short would only show as a handshake that never completes.
    std::size_t offset = 0;
    // A short send goes on with the remainder: 300 of 500 bytes taken leaves offset at 300. Once a
    // send is refused, m_record_lost also holds back later records, and handshake() turns the flag
    // into a failure.
    while (offset < length && !m_record_lost) {
        const std::int32_t sent = m_stream->send(data + offset, static_cast<std::uint32_t>(length - offset));
        if (sent <= 0) {
            log().LogError() << "Cannot send TLS record, error: " << sent << ", fd: " << m_fd;
            m_record_lost = true;
        } else {
            offset += static_cast<std::size_t>(sent);
        }
    }
}

// Channel callback for decrypted bytes; the first argument is not used. The endpoint takes the
// bytes from this same buffer.
void Tls_session_handler::receive(std::uint64_t, const std::uint8_t* data, std::size_t length)
{
    log().LogDebug() << "Decrypted message: " << static_cast<std::uint64_t>(length) << " byte(s), fd: " << m_fd;
    m_read_buffer.push_back(data, length);
}

void Tls_session_handler::state_change(State state)
{
    log().LogDebug() << "TLS session state changed: " << state_name(state) << ", fd: " << m_fd;
    if (state == State::tls_shutdown) {
        // The peer's close_notify; the closed state follows at once.
        m_peer_closed = m_state == State::tls_active;
        return;
    }
    TLSSessionStatus status;
    switch (state) {
    case State::closed: status = TLSSESSION_CLOSED; break;
    case State::tls_not_active: status = TLSSESSION_UNSECURED; break;
    case State::tls_active: status = TLSSESSION_SECURED; break;
    case State::tls_setup: status = TLSSESSION_UNSECURED; break;
    case State::tls_shutdown: status = TLSSESSION_CLOSED; break;
    // An unknown value is ignored, so m_state and the reported status stay as they were.
    default:
        log().LogError() << "Trying to set invalid TLS session state: " << static_cast<std::uint32_t>(state)
                         << ", fd: " << m_fd;
        return;
    }
    m_observer.session_status_changed(status);
    m_state = state;
}

// Takes neither an observer nor a write buffer: it reports no session status and holds nothing
// back for a later flush.
Non_TLS_session_handler::Non_TLS_session_handler(std::shared_ptr<qzg::tls::IOStream> stream, Buffer_base& read_buffer)
    : m_stream(std::move(stream)), m_read_buffer(read_buffer), m_fd(descriptor_of(m_stream))
{
    log().LogDebug() << "Non-TLS handler created, fd: " << m_fd;
}

TLSReturnCodes Non_TLS_session_handler::receive()
{
    std::uint8_t buffer[read_size];
    std::int32_t count = 0;
    const TLSReturnCodes code = read_once(*m_stream, m_fd, buffer, count);
    if (code == TLSRC_SUCCESS) {
        // This is the buffer the TLS handler filled, so plain text follows the decrypted bytes in
        // order.
        m_read_buffer.push_back(buffer, static_cast<std::uint64_t>(count));
    }
    return code;
}

Handler_result Non_TLS_session_handler::send(const std::uint8_t* data, std::int32_t length)
{
    log().LogDebug() << length << " byte(s) to be sent, fd: " << m_fd;
    if (would_block(m_stream)) {
        log().LogDebug() << "Send queue full, fd: " << m_fd;
        return {TLSRC_NO_DATA, -1};
    }
    const std::int32_t sent = m_stream->send(data, static_cast<std::uint32_t>(length < 0 ? 0 : length));
    log().LogDebug() << sent << " byte(s) sent, provided data length: " << length << " byte(s), fd: " << m_fd;
    // The stream's own count: a refused send must not look delivered.
    if (sent < 0) {
        return {TLSRC_OPERATION_FAILED, -1};
    }
    // A short send is an error with a count: 60 of 100 bytes gives TLSRC_OPERATION_FAILED and 60,
    // and the caller has to go on from byte 60.
    return {sent < length ? TLSRC_OPERATION_FAILED : TLSRC_SUCCESS, sent};
}

Handler_result Non_TLS_session_handler::flush()
{
    // send() writes directly to the stream, so there is nothing to push out and the call succeeds.
    log().LogWarn() << "No data to flush, fd: " << m_fd;
    return {TLSRC_SUCCESS, 0};
}

std::string Non_TLS_session_handler::getLocalDomainName() const
{
    // Names belong to the TLS session; after a drop, TLS_session_endpoint_impl answers from those
    // it cached at the handshake.
    log().LogWarn() << "Local domain name fetch not supported, fd: " << m_fd;
    return {};
}

std::string Non_TLS_session_handler::getRemoteDomainName() const
{
    log().LogWarn() << "Remote domain name fetch not supported, fd: " << m_fd;
    return {};
}

TLSReturnCodes Non_TLS_session_handler::shutdown()
{
    log().LogInfo() << "Shutdown of non-TLS handler requested, fd: " << m_fd;
    // Plain text has no closing message of its own, so ending the session means closing the whole
    // stream, unlike the TLS shutdown().
    m_stream->close();
    return TLSRC_SUCCESS;
}

std::int32_t Non_TLS_session_handler::close()
{
    log().LogInfo() << "Close of non-TLS handler requested, fd: " << m_fd;
    m_stream->close();
    return 0;
}

// There is nothing to negotiate, so it succeeds without touching the stream.
TLSReturnCodes Non_TLS_session_handler::handshake()
{
    log().LogWarn() << "Handshake requested, fd: " << m_fd;
    return TLSRC_SUCCESS;
}

TLSReturnCodes Non_TLS_session_handler::drop()
{
    log().LogWarn() << "Drop for non-TLS handler requested, fd: " << m_fd;
    return TLSRC_SUCCESS;
}

// The buffers and the observer are passed on by reference and must outlive the handler. m_limits
// bounds the waits in handshake() and shutdown().
std::unique_ptr<Session_handler_base> Session_handler_factory::create(std::shared_ptr<qzg::tls::IOStream> stream,
                                                                      Buffer_base& read_buffer,
                                                                      Buffer_base& write_buffer, Owned_channel channel,
                                                                      Session_status_observer& observer) const
{
    return std::make_unique<Tls_session_handler>(std::move(stream), read_buffer, write_buffer, std::move(channel),
                                                 observer, m_limits);
}

// Chosen by its shorter argument list when an endpoint switches to plain text; the new handler
// needs no channel, write buffer or observer.
std::unique_ptr<Session_handler_base> Session_handler_factory::create(std::shared_ptr<qzg::tls::IOStream> stream,
                                                                      Buffer_base& read_buffer) const
{
    return std::make_unique<Non_TLS_session_handler>(std::move(stream), read_buffer);
}

} // namespace nx::tls
