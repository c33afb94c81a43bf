/*
 * Moves bytes between one connected descriptor, a Botan TLS channel and the caller. Received
 * ciphertext is fed to the channel, whose callbacks only queue: plaintext waits in
 * m_pendingReceived, outgoing records in m_pendingSend, and sendQueued is the one place that
 * drains the latter. The blocking family (readData, write, the handshake) waits in poll under a
 * deadline, while the *Available methods take what the descriptor gives now. Results travel as a
 * return value plus errno, so errno has to survive logging and clean-up on the way out. The
 * constructor leaves the channel unset, and runHandshake needs one.
 */
#include "BotanSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include <botan/exceptn.h>
#include <botan/tls_ciphersuite.h>
#include <botan/tls_session.h>

#include "SocketFunctionImpl.h"
#include "TlsLog.h"
#include "oz/plk/wait/poll_within.h"

namespace Botan {
namespace {

// Bytes the reactor takes from one TLS descriptor per read that yields no plaintext.
constexpr std::size_t readBudgetBytes = 256 * 1024;

using Clock = BotanSocket::Clock;

// The send time-out of the descriptor in milliseconds, the default without one.
int sendTimeoutMs(int sd)
{
    timeval tv{};
    socklen_t length = sizeof tv;
    // A descriptor without a send time-out reports zero here, which would otherwise become a
    // deadline that has already passed. For example, 2 s and 500000 us give 2500 ms.
    if (::getsockopt(sd, SOL_SOCKET, SO_SNDTIMEO, &tv, &length) == 0 && (tv.tv_sec > 0 || tv.tv_usec > 0)) {
        return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    }
    return BotanSocket::defaultTimeoutMs;
}

} // namespace

// The buffer holds 16384 + 2048 = 18432 bytes, which caps a single receive; a longer run of
// records simply takes several.
BotanSocket::BotanSocket(int sd) : m_socket(sd), m_readBuffer(readChunk) {}

BotanSocket::~BotanSocket() = default;

bool BotanSocket::isActive() const { return m_channel && m_channel->is_active(); }

// Without a channel the session counts as closed; during a handshake neither isActive nor isClosed
// holds.
bool BotanSocket::isClosed() const { return !m_channel || m_channel->is_closed(); }

std::size_t BotanSocket::pendingPlaintext() const { return m_queuedPlaintext; }

void BotanSocket::tls_emit_data(const uint8_t data[], std::size_t size)
{
    // Copies the bytes, since the array belongs to the channel, and sends nothing: sending starts
    // only after the call into the channel has returned.
    m_pendingSend.emplace_back(data, data + size);
}

void BotanSocket::tls_record_received(uint64_t, const uint8_t data[], std::size_t size)
{
    // An empty record must not enter the queue: receiveAppData would hand it out as 0 bytes, which
    // a reader takes for the end of the stream.
    if (size == 0) {
        return;
    }
    m_pendingReceived.emplace_back(data, data + size);
    // Kept equal to the bytes in m_pendingReceived less m_receivePos; the read paths decide by
    // this count whether to touch the descriptor.
    m_queuedPlaintext += size;
}

void BotanSocket::tls_alert(TLS::Alert alert)
{
    if (m_alertFunc) {
        std::string text = std::string(roleName()) + "::tls_alert: " + alert.type_string();
        m_alertFunc(text);
    }
}

std::string BotanSocket::tls_server_choose_app_protocol(const std::vector<std::string>& clientProtos)
{
    const bool offered = std::find(clientProtos.begin(), clientProtos.end(), "tls1.2") != clientProtos.end();
    return offered ? "tls1.2" : std::string();
}

void BotanSocket::logEstablished(const TLS::Session& session) const
{
    const auto peer = Wexa::Net::SocketFunctionImpl::getPeerInformation(m_socket);
    SFW_TLS_TRACE("Establish successfully server connection to peer ( "
                  << peer.first << ":" << peer.second << ") TLS Version " << session.version().to_string()
                  << ", ciphersuit: " << TLS::Ciphersuite::by_id(session.ciphersuite_code()).to_string());
}

int BotanSocket::writeSocketImpl(const void* buffer, std::size_t size) const
{
    SFW_TLS_TRACE("writeSocketImpl");
    // Goes past both the channel and the queue, so bytes written here are not encrypted, and a
    // short send is left to the caller. MSG_NOSIGNAL makes a vanished peer an EPIPE instead of a
    // SIGPIPE that could end the process.
    return static_cast<int>(
        static_cast<ssize_t>(Wexa::Net::SocketFunctionImpl::send(m_socket, buffer, size, MSG_NOSIGNAL)));
}

// True once the queue is empty. On false the unsent bytes stay queued, with m_sendPos marking
// where the front record resumes, and errno tells a full descriptor (EAGAIN) from a failed one.
bool BotanSocket::sendQueued(bool wait)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait ? sendTimeoutMs(m_socket) : 0);
    // Only the unsent tail of the front record is copied, as repeated bytes would corrupt the
    // peer's record stream. With 40 of 100 bytes sent and a second record of 50, the merged buffer
    // holds 60 + 50 = 110 bytes and m_sendPos returns to 0.
    if (m_pendingSend.size() > 1) {
        // One send for a whole flight: record by record, Nagle would hold
        // each next record until the peer's delayed acknowledgement.
        std::vector<uint8_t> all(m_pendingSend.front().begin() + static_cast<std::ptrdiff_t>(m_sendPos),
                                 m_pendingSend.front().end());
        for (auto it = std::next(m_pendingSend.begin()); it != m_pendingSend.end(); ++it) {
            all.insert(all.end(), it->begin(), it->end());
        }
        m_pendingSend.clear();
        m_pendingSend.push_back(std::move(all));
        m_sendPos = 0;
    }
    while (!m_pendingSend.empty()) {
        const std::vector<uint8_t>& front = m_pendingSend.front();
        const ssize_t n = static_cast<ssize_t>(Wexa::Net::SocketFunctionImpl::send(
            m_socket, front.data() + m_sendPos, front.size() - m_sendPos, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT)));
        if (n > 0) {
            // A short send only moves the position: if 80 of 110 bytes go out, the next pass
            // offers the remaining 30.
            m_sendPos += static_cast<std::size_t>(n);
            if (m_sendPos == front.size()) {
                m_pendingSend.pop_front();
                m_sendPos = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait) {
            // Room until the one deadline of the flight, which no signal moves.
            pollfd pfd{m_socket, POLLOUT, 0};
            // The clock is tested first, so a descriptor that polls writable and still refuses the
            // bytes cannot hold the loop past the deadline.
            if (Clock::now() < deadline && oz::plk::wait::poll_until(&pfd, 1, deadline) > 0) {
                continue;
            }
            // The poll may have changed errno, and callers tell a full descriptor from a dead
            // connection by this value.
            errno = EAGAIN;
        }
        return false;
    }
    return true;
}

int BotanSocket::writeSocket()
{
    SFW_TLS_TRACE("writeSocket");
    std::size_t before = 0;
    for (const auto& record : m_pendingSend) {
        before += record.size();
    }
    // m_sendPos is 0 whenever the queue is empty, so this unsigned subtraction cannot wrap.
    before -= m_sendPos;
    if (before == 0) {
        return 0;
    }
    if (!sendQueued(true)) {
        // Saved before the log call, which may itself change errno.
        const int saved = errno;
        // The peer went (as early and as often as it likes).
        SFW_TLS_DEBUG("Can not write to socket - sd = " << m_socket << ", errno " << saved);
        errno = saved;
        return -1;
    }
    return static_cast<int>(before);
}

int BotanSocket::write(const void* buffer, std::size_t size)
{
    SFW_TLS_TRACE("write");
    if (!m_channel) {
        throw std::runtime_error("BotanSocket::write: socket is not available !");
    }
    if (!m_channel->is_active()) {
        return 0;
    }
    // Encrypts at once and queues the records through tls_emit_data. If the send below fails they
    // remain queued, so passing the same plaintext again would encrypt it a second time.
    m_channel->send(static_cast<const uint8_t*>(buffer), size);
    if (writeSocket() < 0) {
        return -1;
    }
    // Counts plaintext; writeSocket counts ciphertext, which is longer by headers, padding and
    // MAC.
    return static_cast<int>(size);
}

int BotanSocket::receiveAppData(void* buffer, std::size_t size)
{
    SFW_TLS_TRACE("receiveAppData");
    if (m_pendingReceived.empty()) {
        return 0;
    }
    const std::vector<uint8_t>& front = m_pendingReceived.front();
    // Never crosses into the next record. With a record of 100 bytes, 30 already read and room for
    // 50, this copies 50; the next call gets the last 20 and drops the record.
    const std::size_t count = std::min(front.size() - m_receivePos, size);
    std::memcpy(buffer, front.data() + m_receivePos, count);
    m_receivePos += count;
    m_queuedPlaintext -= count;
    if (m_receivePos == front.size()) {
        m_pendingReceived.pop_front();
        m_receivePos = 0;
    }
    return static_cast<int>(count);
}

bool BotanSocket::readFromSocket(uint8_t* buffer, std::size_t size, std::size_t& readBytes, int flags) const
{
    SFW_TLS_TRACE("start to read bytes from raw socket - sd = " << m_socket);
    readBytes = 0;
    if (buffer == nullptr) {
        SFW_TLS_ERROR("read buffer not valid");
        m_readErrno = EINVAL;
        return false;
    }
    ssize_t n = 0;
    do {
        n = static_cast<ssize_t>(Wexa::Net::SocketFunctionImpl::recv(m_socket, buffer, size, flags));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // Taken before any logging. Zero stands for an orderly end of the stream, which readOnce
        // reports as 0 instead of as an error.
        m_readErrno = n < 0 ? errno : 0;
        if (n == 0 || (m_readErrno != EAGAIN && m_readErrno != EWOULDBLOCK)) {
            // The peer closed or went: its doing, at debug priority.
            SFW_TLS_DEBUG("Can not read from socket - sd = " << m_socket);
        }
        return false;
    }
    readBytes = static_cast<std::size_t>(n);
    SFW_TLS_TRACE("read successfully " << readBytes << " from raw socket - sd = " << m_socket);
    return true;
}

int BotanSocket::triggerReadSocket(int bytesToRead, bool& error, int flags)
{
    SFW_TLS_TRACE("triggerReadSocket");
    error = false;
    if (!m_channel) {
        SFW_TLS_ERROR("botan channel is not present - can not decode data");
        error = true;
        return 0;
    }
    // At least 1, because a receive of zero bytes returns 0 and would look like the peer closing;
    // at most the buffer, so a request for 50000 becomes 18432.
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(std::max(bytesToRead, 1)),
                                                   m_readBuffer.size());
    std::size_t readBytes = 0;
    if (!readFromSocket(m_readBuffer.data(), size, readBytes, flags)) {
        error = true;
        return 0;
    }
    std::size_t needed = 0;
    try {
        // The callbacks run inside this call: plaintext and the channel's answers are already
        // queued when it returns, or when it throws at a later bad record.
        needed = m_channel->received_data(m_readBuffer.data(), readBytes);
    } catch (const Botan::Exception& e) {
        // The alert the channel queued for the peer still goes out.
        sendQueued(false);
        // What the peer sent: the socket above says the failure at its pace.
        SFW_TLS_DEBUG("Exception during reading from socket (botan): " << e.what());
        if (std::strcmp(e.what(), "Message authentication failure") == 0) {
            SFW_TLS_DEBUG("The given PSK does not match!");
        }
        // A refused record is no socket failure: with 0 here readOnce reports the end of the
        // stream, not a stale errno.
        m_readErrno = 0;
        error = true;
        return 0;
    }
    if (!sendQueued(true)) {
        m_readErrno = errno;
        error = true;
        return 0;
    }
    SFW_TLS_TRACE("socket sd = " << m_socket << " needs " << needed << " bytes to process");
    return static_cast<int>(needed);
}

int BotanSocket::readOnce(void* buffer, int bytesToRead, int flags, bool& nothingYet)
{
    nothingYet = false;
    if (bytesToRead <= 0) {
        return 0;
    }
    // Comes before the channel check, so plaintext that arrived just ahead of a close_notify is
    // still delivered.
    if (m_queuedPlaintext > 0) {
        return receiveAppData(buffer, static_cast<std::size_t>(bytesToRead));
    }
    if (!isActive()) {
        if (!m_channel || !m_channel->is_closed()) {
            SFW_TLS_ERROR("no active botan channel - handshake is not done");
        }
        return 0;
    }
    bool error = false;
    triggerReadSocket(readChunk, error, flags);
    // Looked at before `error`: one receive can carry a good record followed by a bad one, and the
    // good one's plaintext goes out first. The failure shows on a later read.
    if (m_queuedPlaintext > 0) {
        return receiveAppData(buffer, static_cast<std::size_t>(bytesToRead));
    }
    if (error) {
        if (m_readErrno != 0) {
            errno = m_readErrno;
            return -1;
        }
        SFW_TLS_DEBUG("Can not read data from socket");
        return 0;
    }
    // The bytes just processed may have closed the channel, for instance with a close_notify; that
    // is the end of the stream, not a reason to wait.
    if (!isActive()) {
        return 0;
    }
    nothingYet = true;
    return -1;
}

bool BotanSocket::waitReadable(Clock::time_point deadline) const
{
    pollfd pfd{m_socket, POLLIN, 0};
    // Above 0 readable; -1 a failure, which the receive meets and tells.
    return oz::plk::wait::poll_until(&pfd, 1, deadline) != 0;
}

int BotanSocket::readData(void* buffer, int bytesToRead, Clock::time_point deadline)
{
    SFW_TLS_TRACE("readData");
    for (;;) {
        // Waits only where readOnce would go on to receive; queued plaintext, an inactive channel
        // or a request for no bytes is answered without polling.
        if (m_queuedPlaintext == 0 && isActive() && bytesToRead > 0 && !waitReadable(deadline)) {
            errno = EAGAIN;
            return -1;
        }
        const int n = readPass(buffer, bytesToRead);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return n;
        }
        // Records without plaintext: what they took counts against the deadline.
        if (Clock::now() >= deadline) {
            errno = EAGAIN;
            return -1;
        }
    }
}

int BotanSocket::readPass(void* buffer, int bytesToRead)
{
    SFW_TLS_TRACE("readPass");
    bool nothingYet = false;
    const int n = readOnce(buffer, bytesToRead, MSG_DONTWAIT, nothingYet);
    if (nothingYet) {
        // readOnce leaves errno alone in this case, and readData decides by errno whether to go
        // round again.
        errno = EAGAIN;
    }
    return n;
}

int BotanSocket::readAvailable(void* buffer, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    if (m_queuedPlaintext > 0) {
        return receiveAppData(buffer, size);
    }
    // Records that carry no plaintext must not keep the reactor here for
    // as long as a peer sends them: past the budget it comes back later.
    std::size_t taken = 0;
    while (isActive()) {
        // Tested before each receive, so the last one may overshoot: 14 full reads of 18432 bytes
        // make 258048, below 262144, and a 15th brings 276480 before the loop stops.
        if (taken >= readBudgetBytes) {
            errno = EAGAIN;
            return -1;
        }
        ssize_t n = 0;
        do {
            n = static_cast<ssize_t>(
                Wexa::Net::SocketFunctionImpl::recv(m_socket, m_readBuffer.data(), m_readBuffer.size(), MSG_DONTWAIT));
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            errno = EAGAIN;
            return -1;
        }
        // A failed receive and a closed peer both end the stream for the reactor; no errno is
        // passed on.
        if (n <= 0) {
            return 0;
        }
        taken += static_cast<std::size_t>(n);
        try {
            m_channel->received_data(m_readBuffer.data(), static_cast<std::size_t>(n));
        } catch (const Botan::Exception& e) {
            sendQueued(false);
            // Records of the peer that do not decode: it ends the connection.
            SFW_TLS_DEBUG("Exception during reading from socket (botan): " << e.what());
            return 0;
        }
        // Answers of the channel (an alert, close_notify) go out as the
        // descriptor takes them; the rest waits for the next flush.
        if (!sendQueued(false) && errno != EAGAIN && errno != EWOULDBLOCK) {
            return 0;
        }
        if (m_queuedPlaintext > 0) {
            return receiveAppData(buffer, size);
        }
    }
    // Reached when the channel stopped being active without leaving plaintext, for instance after
    // a close_notify.
    return 0;
}

int BotanSocket::writeAvailable(const void* buffer, std::size_t size)
{
    if (!isActive()) {
        errno = EPIPE;
        return -1;
    }
    m_channel->send(static_cast<const uint8_t*>(buffer), size);
    if (flushAvailable() < 0) {
        return -1;
    }
    // The full size is returned even if records are still queued. The caller must not pass the
    // bytes again; hasPendingOutput tells whether flushAvailable has work left.
    return static_cast<int>(size);
}

int BotanSocket::flushAvailable()
{
    std::size_t before = 0;
    for (const auto& record : m_pendingSend) {
        before += record.size();
    }
    before -= m_sendPos;
    if (before == 0) {
        return 0;
    }
    // A full descriptor is not a failure: if it takes 80 of 110 queued bytes the result is 80, and
    // if it takes none the result is 0. Any other errno is reported as EPIPE.
    if (!sendQueued(false) && errno != EAGAIN && errno != EWOULDBLOCK) {
        errno = EPIPE;
        return -1;
    }
    std::size_t after = 0;
    for (const auto& record : m_pendingSend) {
        after += record.size();
    }
    after -= m_sendPos;
    return static_cast<int>(before - after);
}

bool BotanSocket::runHandshake(int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Sends what the channel queued when it was built, such as a client's hello, since the peer
    // answers only after receiving it.
    if (!sendQueued(true)) {
        return false;
    }
    while (!m_channel->is_active() && !m_channel->is_closed()) {
        if (Clock::now() >= deadline) {
            // A peer that stopped: the socket above says the failure at its pace.
            SFW_TLS_DEBUG("TLS handshake timed out after " << timeoutMs << " ms - sd = " << m_socket);
            return false;
        }
        // Records of a handshake in pieces and signals all count against
        // its one deadline.
        pollfd pfd{m_socket, POLLIN, 0};
        const int ready = oz::plk::wait::poll_until(&pfd, 1, deadline);
        if (ready < 0) {
            return false;
        }
        if (ready == 0) {
            // Back to the top, where the clock test reports the time-out.
            continue;
        }
        bool error = false;
        triggerReadSocket(readChunk, error);
        if (error) {
            break;
        }
    }
    return m_channel->is_active();
}

void BotanSocket::closeNotify()
{
    if (m_closeNotifySent || !m_channel || !m_channel->is_active()) {
        return;
    }
    // Set before close() so that a throw is not followed by a second attempt.
    m_closeNotifySent = true;
    try {
        m_channel->close();
    } catch (const Botan::Exception& e) {
        // The peer went first.
        SFW_TLS_DEBUG("close_notify not sent: " << e.what());
        return;
    }
    // The result is ignored: what the descriptor does not take stays queued for a later flush.
    sendQueued(false);
}

} // namespace Botan
