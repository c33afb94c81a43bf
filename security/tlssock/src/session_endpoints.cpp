/*
 * Carries an application's bytes over a TLS connection, with one endpoint kind for streams that
 * have a descriptor and one for streams supplied from outside. An endpoint owns the buffers and
 * lends them to its handler, which turns stream bytes into plain bytes and back. Sends go straight
 * to the handler; receives drain the read buffer and run the handler only when that buffer is
 * empty. Data calls return a count or a negative number and queue the reason for a failure as a
 * pending error. The handshake is a separate call after construction, and a droppable session can
 * later swap its TLS handler for a plain-text one.
 */
#include "session_endpoints.h"

#include <algorithm>
#include <cstring>

#include "address.h"
#include "helpers.h"
#include "logging.h"

namespace nx::tls {

using namespace qzg::tls;

namespace {

// The pending-error queue receives every non-zero code of a data operation.
std::int32_t receive_into(ITLSSocketBase& socket, Buffer_base& read_buffer, Session_handler_base*& handler,
                          std::uint8_t* buffer, std::int32_t length, const std::function<void(TLSReturnCodes)>& after,
                          const std::function<std::uint64_t()>& limit, const std::function<bool()>& report,
                          const std::function<void(std::uint64_t)>& taken)
{
    // Serves buffered bytes first and asks the handler for more only when there are none. A
    // handler read may succeed without yielding plain bytes, for instance when only part of a TLS
    // record has come, so the loop goes round until there is data, a report or an error.
    TLSReturnCodes code = TLSRC_SUCCESS;
    while (true) {
        // The report is tested before the buffer, so the end of the TLS part is told before a
        // plain-text byte behind it is handed out.
        if (report()) {
            socket.addPendingError(TLSRC_READ_CLOSED);
            return 0;
        }
        if (!read_buffer.is_empty() && code == TLSRC_SUCCESS) {
            // limit() stops one call from mixing bytes from both sides of a drop. With a length of
            // 200 and 50 TLS bytes left, the call returns 50 even if plain-text bytes follow in
            // the buffer.
            const std::uint64_t capacity = std::min<std::uint64_t>(static_cast<std::uint64_t>(length), limit());
            const std::uint64_t count = read_buffer.pop_front(buffer, capacity);
            taken(count);
            return static_cast<std::int32_t>(count);
        }
        // A failed read ends the call even if it left bytes in the buffer; the next call starts
        // with a fresh code and returns them.
        if (code != TLSRC_SUCCESS) {
            break;
        }
        code = handler->receive();
        // after() may replace the handler, which is why handler is a reference and why this runs
        // once receive() has returned: the old handler must not be destroyed inside its own
        // method.
        after(code);
    }
    socket.addPendingError(code);
    // An end of stream reads as 0, as with a socket. No data yet and real errors both give -1 and
    // differ only in the pending error.
    return code == TLSRC_READ_CLOSED ? 0 : -1;
}

// Length 0 passes, but a null pointer is refused even then. The check has to run before the offset
// is added, since the sum would no longer compare equal to null.
bool bad_arguments(ITLSSocketBase& socket, const void* data, std::int32_t length)
{
    if (data == nullptr || length < 0) {
        socket.addPendingError(TLSRC_OPERATION_FAILED);
        return true;
    }
    return false;
}

} // namespace

// The handler takes the buffers and this object by reference, so both buffers must be constructed
// before it. The stream must not be null, as it is used right away. No handshake starts here:
// listeners are reached through weak_from_this(), which gives nothing until a shared_ptr owns the
// object.
TLS_session_endpoint_impl::TLS_session_endpoint_impl(std::shared_ptr<IO_stream_base> stream,
                                                     std::shared_ptr<Send_manager_base> send_manager,
                                                     const Session_handler_factory_base& handler_factory,
                                                     Owned_channel channel, bool droppable)
    : m_stream(std::move(stream)), m_send_manager(std::move(send_manager)), m_handler_factory(handler_factory),
      m_handler(m_handler_factory.create(m_stream, m_read_buffer, m_write_buffer, std::move(channel), *this)),
      m_droppable(droppable), m_fd(m_stream->get_fd())
{
    // Only non-blocking streams are registered with the send manager; setBlocking() and close()
    // keep to the same rule.
    if (!m_stream->is_blocking()) {
        m_send_manager->add_stream(m_stream);
    }
}

TLS_session_endpoint_impl::~TLS_session_endpoint_impl()
{
    // Released by hand so that handler and channel go while the listeners, declared after
    // m_handler, still exist. A status change at this point no longer reaches a listener, because
    // weak_from_this() has expired.
    m_handler.reset();
}

// The handler may still write closing records, so the stream is closed last. After a drop the
// plain-text handler closes the stream itself, and the stream then gets a second close() here.
void TLS_session_endpoint_impl::close()
{
    if (!m_stream->is_blocking()) {
        m_send_manager->remove_stream(m_stream);
    }
    m_handler->close();
    m_stream->close();
}

std::uint16_t TLS_session_endpoint_impl::getLocalPort() { return Socket_utils(getSocketFD()).get_local_port(); }

std::shared_ptr<IInetAddress> TLS_session_endpoint_impl::getLocalInetAddress()
{
    return Socket_utils(getSocketFD()).get_local_address();
}

std::uint16_t TLS_session_endpoint_impl::getRemotePort() { return Socket_utils(getSocketFD()).get_remote_port(); }

std::shared_ptr<IInetAddress> TLS_session_endpoint_impl::getRemoteInetAddress()
{
    return Socket_utils(getSocketFD()).get_remote_address();
}

std::int32_t TLS_session_endpoint_impl::send(const std::uint8_t* data, std::int32_t length)
{
    return send(data, 0U, length);
}

std::int32_t TLS_session_endpoint_impl::send(const std::uint8_t* data, std::uint32_t offset, std::int32_t length)
{
    if (bad_arguments(*this, data, length)) {
        return -1;
    }
    // With TLS the count can equal length while an error is pending. The bytes are then encrypted
    // and wait in m_write_buffer, so sending them again would deliver them twice.
    const auto [code, count] = m_handler->send(data + offset, length);
    if (code != TLSRC_SUCCESS) {
        addPendingError(code);
    }
    return count;
}

// Pushes out records that an earlier send() left behind. With TLS the count is in encrypted bytes,
// not in application bytes.
std::int32_t TLS_session_endpoint_impl::flush()
{
    const auto [code, count] = m_handler->flush();
    if (code != TLSRC_SUCCESS) {
        addPendingError(code);
    }
    return count;
}

std::int32_t TLS_session_endpoint_impl::receive(std::uint8_t* buffer, std::int32_t length)
{
    return receive(buffer, 0U, length);
}

std::int32_t TLS_session_endpoint_impl::receive(std::uint8_t* buffer, std::uint32_t offset, std::int32_t length)
{
    if (bad_arguments(*this, buffer, length)) {
        return -1;
    }
    Session_handler_base* handler = m_handler.get();
    // The hooks add the drop handling to the shared loop. Say the peer dropped TLS with 300 TLS
    // bytes and 20 plain-text bytes buffered: reads of 200 give 200, then 100, then 0 with
    // TLSRC_READ_CLOSED pending, then 20.
    return receive_into(
        *this, m_read_buffer, handler, buffer + offset, length,
        [this, &handler](TLSReturnCodes code) {
#ifdef NX_TLSSOCK_DROP
            try_drop(code);
#else
            (void)code;
#endif
            // Fetched again after each read, since try_drop() may have destroyed the object the
            // pointer named.
            handler = m_handler.get();
        },
        [this] { return m_report_drop ? m_tls_bytes_before_drop : UINT64_MAX; },
        [this] {
            // Clearing the flag makes the report a one-time event, after which reads go on with
            // plain text.
            if (m_report_drop && m_tls_bytes_before_drop == 0) {
                m_report_drop = false;
                return true;
            }
            return false;
        },
        [this](std::uint64_t count) {
            // The report comes once the TLS bytes before the drop are read,
            // whatever the reads' sizes.
            if (m_report_drop) {
                // The min keeps the unsigned count from wrapping below zero.
                m_tls_bytes_before_drop -= std::min(count, m_tls_bytes_before_drop);
            }
        });
}

TLSReturnCodes TLS_session_endpoint_impl::setBlocking(bool blocking)
{
    const bool was_blocking = m_stream->is_blocking();
    // The stream switches first; if it refuses, the send manager is not touched. Asking for the
    // mode already set does not touch it either.
    const TLSReturnCodes code = m_stream->set_blocking(blocking);
    if (code != TLSRC_SUCCESS) {
        return code;
    }
    if (was_blocking && !blocking) {
        m_send_manager->add_stream(m_stream);
    } else if (!was_blocking && blocking) {
        m_send_manager->remove_stream(m_stream);
    }
    return TLSRC_SUCCESS;
}

TLSReturnCodes TLS_session_endpoint_impl::shutdown() { return m_handler->shutdown(); }

std::string TLS_session_endpoint_impl::getLocalDomainName()
{
    // Only a non-empty name is cached, so after an empty answer the handler is asked again at the
    // next call.
    if (m_local_domain.empty()) {
        m_local_domain = m_handler->getLocalDomainName();
    }
    return m_local_domain;
}

std::string TLS_session_endpoint_impl::getRemoteDomainName()
{
    if (m_remote_domain.empty()) {
        m_remote_domain = m_handler->getRemoteDomainName();
    }
    return m_remote_domain;
}

void TLS_session_endpoint_impl::setSessionStatusListener(SessionStatusListener listener)
{
    log().LogDebug() << "Session status listener registered, fd: " << m_fd;
    m_session_listener = std::move(listener);
}

void TLS_session_endpoint_impl::setDropStatusListener(DropStatusListener listener)
{
    log().LogDebug() << "Drop status listener registered, fd: " << m_fd;
    m_drop_listener = std::move(listener);
}

TLSReturnCodes TLS_session_endpoint_impl::do_handshake()
{
    const TLSReturnCodes code = m_handler->handshake();
    if (code == TLSRC_SUCCESS) {
        // Both calls are made for their side effect: the names are cached while the TLS handler is
        // there, because the plain-text handler returns empty strings after a drop.
        getLocalDomainName();
        getRemoteDomainName();
    }
    return code;
}

void TLS_session_endpoint_impl::session_status_changed(TLSSessionStatus status)
{
    m_session_status = status;
    log().LogVerbose() << "TLS status changed: " << qz_tls_session_status_to_string(status) << ", fd: " << m_fd;
    if (m_session_listener) {
        // Without an owning shared_ptr, as during destruction, the listener is skipped. Otherwise
        // self keeps the endpoint alive until the callback returns.
        if (auto self = weak_from_this().lock()) {
            m_session_listener(self, status);
        }
    }
}

// Marks both ends of a switch for dropTLS() and try_drop(): TLSDROP_REQUESTED before the handler
// is replaced, TLSDROP_DROPPED once plain text is in place.
void TLS_session_endpoint_impl::drop_status_changed(TLSDropStatus status)
{
    m_drop_status = status;
    log().LogVerbose() << "Drop status changed: " << qz_tls_drop_status_to_string(status) << ", fd: " << m_fd;
    if (m_drop_listener) {
        if (auto self = weak_from_this().lock()) {
            m_drop_listener(self, status);
        }
    }
}

#ifdef NX_TLSSOCK_DROP

void TLS_session_endpoint_impl::replace_handler()
{
    // This must come first, because the assignment below destroys the old handler together with
    // its leftover bytes. The read buffer itself is kept, so these bytes line up behind the
    // decrypted data.
    const std::vector<std::uint8_t> unread = m_handler->take_unread();
    m_handler = m_handler_factory.create(m_stream, m_read_buffer);
    m_read_buffer.push_back(unread.data(), unread.size());
}

// Drop at the application's request. A failure in the handler leaves the status at
// TLSDROP_REQUESTED, and the check on m_drop_status then refuses a second call. m_report_drop
// stays false here, so receive() passes from the TLS bytes to plain text without a report in
// between.
TLSReturnCodes TLS_session_endpoint_impl::dropTLS()
{
    if (!isDroppable()) {
        log().LogError() << "TLS session endpoint is not droppable, fd: " << m_fd;
        return TLSRC_DROP_NOT_POSSIBLE;
    }
    if (m_drop_status != TLSDROP_SECURED) {
        log().LogError() << "TLS drop already initiated or finished. Drop status: "
                         << qz_tls_drop_status_to_string(m_drop_status) << ", fd: " << m_fd;
        return TLSRC_DROP_FAILED;
    }
    if (m_session_status != TLSSESSION_SECURED) {
        log().LogError() << "TLS session already closed or not yet established. Session status: "
                         << qz_tls_session_status_to_string(m_session_status) << ", fd: " << m_fd;
        return TLSRC_DROP_FAILED;
    }
    log().LogInfo() << "TLS drop initiated, fd: " << m_fd;
    drop_status_changed(TLSDROP_REQUESTED);
    // Ends the TLS session and waits for the peer's answer. The reads of that wait are made by the
    // handler and not by receive() of this class, so try_drop() does not run meanwhile.
    if (m_handler->drop() != TLSRC_SUCCESS) {
        return TLSRC_DROP_FAILED;
    }
    log().LogInfo() << "TLS drop successful: replacing TLS handler with non-TLS handler, fd: " << m_fd;
    replace_handler();
    drop_status_changed(TLSDROP_DROPPED);
    return TLSRC_SUCCESS;
}

// Switches to plain text when a read showed that TLS has ended. It runs after each handler read in
// receive(), plain-text reads included, hence the early return.
void TLS_session_endpoint_impl::try_drop(TLSReturnCodes code)
{
    if (m_drop_status == TLSDROP_DROPPED) {
        log().LogWarn() << "TLS droppable session: already dropped, fd: " << m_fd;
        return;
    }
    // TLSRC_SUCCESS is required because a failed TLS session also has the closed status but comes
    // with an error code. Only an orderly close may lead to plain text.
    if (code == TLSRC_SUCCESS && m_session_status == TLSSESSION_CLOSED && m_droppable) {
        drop_status_changed(TLSDROP_REQUESTED);
        log().LogInfo() << "TLS droppable session: replacing TLS handler with non-TLS handler, fd: " << m_fd;
        // Counted before replace_handler() appends the plain-text leftovers, which must not pass
        // for TLS bytes.
        m_tls_bytes_before_drop = m_read_buffer.size();
        replace_handler();
        m_report_drop = true;
        drop_status_changed(TLSDROP_DROPPED);
    }
}

#endif

// The stream is known only through IOStream, and no send manager is involved. That is why the
// socket queries of this class answer with a warning and an empty value.
Cert_session_endpoint_impl::Cert_session_endpoint_impl(std::shared_ptr<qzg::tls::IOStream> stream,
                                                       const Session_handler_factory_base& handler_factory,
                                                       Owned_channel channel)
    : m_stream(std::move(stream)), m_handler_factory(handler_factory),
      m_handler(m_handler_factory.create(m_stream, m_read_buffer, m_write_buffer, std::move(channel), *this))
{
}

Cert_session_endpoint_impl::~Cert_session_endpoint_impl()
{
    m_handler.reset();
}

void Cert_session_endpoint_impl::close()
{
    // The handler goes first, as its last records still need an open stream.
    m_handler->close();
    m_stream->close();
}

std::uint16_t Cert_session_endpoint_impl::getLocalPort()
{
    log().LogWarn() << "Getting local port not supported";
    return 0;
}

std::shared_ptr<IInetAddress> Cert_session_endpoint_impl::getLocalInetAddress()
{
    log().LogWarn() << "Getting local Inet address not supported";
    return nullptr;
}

std::int32_t Cert_session_endpoint_impl::send(const std::uint8_t* data, std::int32_t length)
{
    return send(data, 0U, length);
}

std::int32_t Cert_session_endpoint_impl::send(const std::uint8_t* data, std::uint32_t offset, std::int32_t length)
{
    if (bad_arguments(*this, data, length)) {
        return -1;
    }
    const auto [code, count] = m_handler->send(data + offset, length);
    if (code != TLSRC_SUCCESS) {
        addPendingError(code);
    }
    return count;
}

std::int32_t Cert_session_endpoint_impl::flush()
{
    const auto [code, count] = m_handler->flush();
    if (code != TLSRC_SUCCESS) {
        addPendingError(code);
    }
    return count;
}

std::int32_t Cert_session_endpoint_impl::receive(std::uint8_t* buffer, std::int32_t length)
{
    return receive(buffer, 0U, length);
}

std::int32_t Cert_session_endpoint_impl::receive(std::uint8_t* buffer, std::uint32_t offset, std::int32_t length)
{
    if (bad_arguments(*this, buffer, length)) {
        return -1;
    }
    Session_handler_base* handler = m_handler.get();
    // The hooks do nothing: this session cannot drop, so reads are neither capped nor interrupted
    // by a report.
    return receive_into(
        *this, m_read_buffer, handler, buffer + offset, length, [](TLSReturnCodes) {}, [] { return UINT64_MAX; },
        [] { return false; }, [](std::uint64_t) {});
}

TLSReturnCodes Cert_session_endpoint_impl::setBlocking(bool)
{
    log().LogWarn() << "Setting blocking/non-blocking mode not supported";
    return TLSRC_OPERATION_FAILED;
}

std::int32_t Cert_session_endpoint_impl::getSocketFD()
{
    log().LogWarn() << "Getting socket FD not supported";
    return -1;
}

TLSReturnCodes Cert_session_endpoint_impl::shutdown() { return m_handler->shutdown(); }

std::string Cert_session_endpoint_impl::getLocalDomainName()
{
    log().LogWarn() << "Getting local domain name not supported";
    return {};
}

std::string Cert_session_endpoint_impl::getRemoteDomainName()
{
    log().LogWarn() << "Getting remote domain name not supported";
    return {};
}

std::uint16_t Cert_session_endpoint_impl::getRemotePort()
{
    log().LogWarn() << "Getting remote port not supported";
    return 0;
}

std::shared_ptr<IInetAddress> Cert_session_endpoint_impl::getRemoteInetAddress()
{
    log().LogWarn() << "Getting remote Inet address not supported";
    return nullptr;
}

#ifdef NX_TLSSOCK_DROP
TLSReturnCodes Cert_session_endpoint_impl::dropTLS()
{
    log().LogWarn() << "TLS drop requested for non-droppable session";
    return TLSRC_DROP_NOT_POSSIBLE;
}
#endif

void Cert_session_endpoint_impl::setSessionStatusListener(SessionStatusListener listener)
{
    log().LogDebug() << "Session status listener registered";
    m_session_listener = std::move(listener);
}

// The listener is discarded, not stored, so it is never called.
void Cert_session_endpoint_impl::setDropStatusListener(DropStatusListener)
{
    log().LogWarn() << "Drop status listener registered for non-droppable session";
}

TLSReturnCodes Cert_session_endpoint_impl::do_handshake() { return m_handler->handshake(); }

void Cert_session_endpoint_impl::session_status_changed(TLSSessionStatus status)
{
    m_session_status = status;
    log().LogVerbose() << "TLS status changed: " << qz_tls_session_status_to_string(status);
    if (m_session_listener) {
        if (auto self = weak_from_this().lock()) {
            m_session_listener(self, status);
        }
    }
}

void Cert_session_endpoint_impl::drop_status_changed(TLSDropStatus)
{
    log().LogWarn() << "Drop status changed for non-droppable session";
}

// Null is refused here because the constructor uses the stream at once. The endpoint keeps a plain
// reference to *m_handler_factory, so this factory must outlive the sessions it makes.
std::shared_ptr<Session_endpoint_base> Session_endpoint_factory_impl::create_tls_session(
    std::shared_ptr<IO_stream_base> stream, Owned_channel channel, bool droppable) const
{
    if (!stream) {
        return nullptr;
    }
    return std::make_shared<TLS_session_endpoint_impl>(std::move(stream), m_send_manager, *m_handler_factory,
                                                       std::move(channel), droppable);
}

std::shared_ptr<Session_endpoint_base> Session_endpoint_factory_impl::create_cert_session(
    std::shared_ptr<qzg::tls::IOStream> stream, Owned_channel channel) const
{
    if (!stream) {
        return nullptr;
    }
    return std::make_shared<Cert_session_endpoint_impl>(std::move(stream), *m_handler_factory, std::move(channel));
}

Cert_session_params::Cert_session_params(std::string host_name, std::string store_id, std::string cert_set_id,
                                         const std::string&, const std::vector<std::vector<std::uint8_t>>& pins,
                                         bool revocation_check)
    : m_host_name(std::move(host_name)), m_store_id(std::move(store_id)), m_cert_set_id(std::move(cert_set_id))
{
    using nx::tls_manager::Cipher_suite_id;
    // Zeroing first gives a defined value to whatever is not set below, such as unfilled pin slots
    // and the tail of a pin shorter than pinning_hash_length.
    std::memset(&m_config, 0, sizeof m_config);
    const Cipher_suite_id suites[] = {
        Cipher_suite_id::ECDHE_RSA_AES128_GCM_SHA256,   Cipher_suite_id::ECDHE_ECDSA_AES128_GCM_SHA256,
        Cipher_suite_id::DHE_RSA_AES128_GCM_SHA256,     Cipher_suite_id::ECDHE_RSA_AES128_SHA256,
        Cipher_suite_id::ECDHE_ECDSA_AES128_SHA256,     Cipher_suite_id::DHE_RSA_AES128_SHA256,
        Cipher_suite_id::DHE_RSA_AES256_SHA256,         Cipher_suite_id::ECDHE_RSA_CHACHA20_POLY1305,
        Cipher_suite_id::ECDHE_ECDSA_CHACHA20_POLY1305};
    std::copy(std::begin(suites), std::end(suites), m_config.cipher_suites);
    // Must match the number of entries in suites; the copy above does not update it.
    m_config.cipher_suite_count = 9;
    std::size_t count = 0;
    for (const auto& pin : pins) {
        // Pins beyond the fixed array are left out and not written past its end.
        if (count == nx::tls_manager::Cert_config::max_pinning_hashes) {
            break;
        }
        // Bounded on both sides, so the copy neither reads past the pin nor writes past its slot.
        const std::size_t length =
            std::min<std::size_t>(pin.size(), nx::tls_manager::Cert_config::pinning_hash_length);
        std::memcpy(m_config.pinning_hashes[count], pin.data(), length);
        ++count;
    }
    m_config.pinning_hash_count = count;
    m_config.revocation_check = revocation_check;
    // The store gets bare pointers into this object's strings. They hold only while the object
    // lives and the strings stay unchanged.
    m_store.store_id = m_store_id.c_str();
    m_store.cert_set_id = m_cert_set_id.c_str();
}

// Only the host name and the store id are required; the third argument is ignored. The constructor
// does not run this check, so it has to be called separately.
TLSReturnCodes Cert_session_params::validate_params(const std::string& host_name, const std::string& store_id,
                                                    const std::string&)
{
    return host_name.empty() || store_id.empty() ? TLSRC_INVALID_PARAMETER : TLSRC_SUCCESS;
}

} // namespace nx::tls
