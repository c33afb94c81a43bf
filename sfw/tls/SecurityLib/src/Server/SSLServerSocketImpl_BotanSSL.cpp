// Construction, handshake and data transfer of a TLS connection socket
// over its Botan server session.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>

#include <Poco/Clock.h>
#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include "CryptoLib/botanssl/BotanContext.h"
#include "SSLServerSocketImpl.h"
#include "Timeouts.h"
#include "TlsLog.h"

namespace Wexa::Sec {

SSLServerSocketImpl::SSLServerSocketImpl() = default;

SSLServerSocketImpl::SSLServerSocketImpl(int sd, const SSLManager* manager) : Wexa::Net::ServerSocketImpl(sd)
{
    try {
        if (manager == nullptr) {
            throw Poco::AssertionViolationException("SSLManager not available");
        }
        m_sslObject = manager->getContext()->getSSL();
        if (m_sslObject.isNull()) {
            throw Poco::NotFoundException("BotanContext is not available");
        }
        m_serverSocket = m_sslObject->initServer(sd);
        // A peer that stops reading must not hold the serving thread for ever.
        if (getSendTimeout().totalMicroseconds() == 0) {
            setSendTimeout(Poco::Timespan(0, Botan::BotanSocket::defaultTimeoutMs * 1000));
        }
    } catch (...) {
        // The caller closes the descriptor it handed over; the base must not
        // close it a second time.
        reset();
        throw;
    }
}

SSLServerSocketImpl::~SSLServerSocketImpl()
{
    try {
        if (sockfd() != POCO_INVALID_SOCKET) {
            Wexa::Net::IStreamTransport::unregisterTransport(sockfd(), this);
            sendCloseNotify();
        }
    } catch (...) {
    }
    m_serverSocket.reset();
    m_sslObject = nullptr;
    m_sslMgr = nullptr;
}

void SSLServerSocketImpl::sendCloseNotify()
{
    if (m_serverSocket && m_handshakeOK) {
        m_serverSocket->closeNotify();
    }
}

void SSLServerSocketImpl::checkPocoTimeouts(SocketFunctionType) const {}

const SSLServerManager::FailurePaces& SSLServerSocketImpl::paces() const
{
    // Trivially destructible: no thread meets it destroyed at exit.
    static const SSLServerManager::FailurePaces withoutManager;
    return m_sslMgr.isNull() ? withoutManager : m_sslMgr->failurePaces();
}

bool SSLServerSocketImpl::doHandshake()
{
    if (m_handshakeOK) {
        SFW_TLS_TRACE("SSL Handshake already done");
        return true;
    }
    ConnectionInfo info;
    try {
        info = ConnectionInfo(address(), peerAddress());
    } catch (const Poco::Exception&) {
    }
    notifyConnectionStatus(info, HANDSHAKE_STARTED);
    // A peer that starts a handshake and stops gets the time left of the
    // deadline its server gave it, not the socket's whole receive time-out.
    long handshakeMs = detail::boundMs(getReceiveTimeout());
    if (handshakeTimeoutMs() > 0 && handshakeTimeoutMs() < handshakeMs) {
        handshakeMs = handshakeTimeoutMs();
    }
    if (!m_serverSocket->doServerHandshake(handshakeMs)) {
        // The peer's doing (a wrong key, an unknown identity, a silence): it
        // connects as often as it likes, so the lines go at the pace the
        // server's sockets share, the details of each at debug priority.
        SFW_TLS_PACED(paces().handshakeErrors, Poco::Message::PRIO_ERROR, "Error during SSL handshake");
        notifyAuthenticationFailed(info, &paces().authenticationFailures);
        return false;
    }
    if (!reportEstablishedConnection()) {
        close();
        error(ECONNREFUSED, "Connection was denied on application level");
    }
    notifyConnectionEstablished(info);
    m_handshakeOK = true;
    Wexa::Net::IStreamTransport::registerTransport(sockfd(), this);
    return true;
}

bool SSLServerSocketImpl::reportEstablishedConnection()
{
    if (m_connectionMgr.isNull()) {
        return false;
    }
    Wexa::Net::ClientConnectionInformation info;
    if (!m_connectionMgr->getClientInfo(m_peerAddress, m_localAddress, info)) {
        return false;
    }
    info.connectionState = Wexa::Net::SECURE_ESTABLISHED;
    return m_connectionMgr->updateClientData(info);
}

int SSLServerSocketImpl::receiveBytes(void* buffer, int length, int)
{
    checkPocoTimeouts(RECEIVE);
    if (sockfd() == POCO_INVALID_SOCKET || !m_serverSocket) {
        throw Poco::Net::InvalidSocketException();
    }
    if (!m_handshakeOK && !doHandshake()) {
        SFW_TLS_PACED(paces().notEstablished, Poco::Message::PRIO_ERROR, "Failed to establish SSL Connection.");
        return 0;
    }
    // A peer that brings no plaintext waits as a plain one does, also when
    // it sends records without any (alerts, empty records, a record in
    // pieces): each wait for its bytes is a wait in which the connection
    // can give way at a limit, and the records count against one deadline,
    // the receive time-out and at most the idle time-out, instead of each
    // starting the wait anew.
    const bool blocking = getBlocking();
    Poco::Timespan::TimeDiff budgetUs = getReceiveTimeout().totalMicroseconds();
    if (budgetUs <= 0) {
        budgetUs = std::numeric_limits<Poco::Timespan::TimeDiff>::max();
    }
    if (!m_connectionMgr.isNull()) {
        budgetUs = std::min<Poco::Timespan::TimeDiff>(budgetUs, m_connectionMgr->limits().idleTimeoutMs * 1000);
    }
    const Poco::Clock start;
    for (;;) {
        if (blocking && m_serverSocket->pendingPlaintext() == 0) {
            const Poco::Timespan::TimeDiff leftUs = budgetUs - start.elapsed();
            if (leftUs <= 0 || !waitForPeer(leftUs)) {
                throw Poco::TimeoutException();
            }
        }
        const int n = m_serverSocket->readPass(buffer, length);
        if (n >= 0) {
            noteReceived(n);
            return n;
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            if (!blocking) {
                return n;
            }
            continue; // nothing of the peer's was plaintext yet
        }
        if (err == ETIMEDOUT) {
            throw Poco::TimeoutException(err);
        }
        error(err);
        return n;
    }
}

int SSLServerSocketImpl::sendBytes(const void* buffer, int length, int)
{
    checkPocoTimeouts(SEND);
    if (sockfd() == POCO_INVALID_SOCKET || !m_serverSocket) {
        throw Poco::Net::InvalidSocketException();
    }
    if (!m_handshakeOK || length <= 0) {
        return 0;
    }
    return sendThroughSession(buffer, length);
}

int SSLServerSocketImpl::sendThroughSession(const void* buffer, int length)
{
    if (!getBlocking()) {
        // The session's write waits up to the send time-out itself: a
        // failure is an answer the peer did not take.
        const int n = m_serverSocket->write(buffer, static_cast<std::size_t>(length));
        if (n < 0) {
            const int err = errno;
            noteAnswerFailed();
            if (err == EAGAIN || err == EWOULDBLOCK) {
                throw Poco::TimeoutException(err);
            }
            error(err);
        }
        return n;
    }
    // As a plain connection does: each stretch in which the peer takes
    // nothing lasts at most the send time-out (and the idle time-out), the
    // whole answer has its deadline (a peer taking a little within each
    // stretch is cut there), and meanwhile the connection can give way. An
    // answer that cannot be delivered ends the connection after its
    // request: Poco's server would otherwise serve every request the peer
    // had pipelined, in vain.
    Poco::Timespan::TimeDiff stallUs = getSendTimeout().totalMicroseconds();
    if (stallUs <= 0) {
        stallUs = std::numeric_limits<Poco::Timespan::TimeDiff>::max();
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (!m_connectionMgr.isNull()) {
        deadline = answerDeadline(length);
    }
    const auto waitUs = [&] {
        if (!deadline) {
            return stallUs;
        }
        const auto leftUs =
            std::chrono::duration_cast<std::chrono::microseconds>(*deadline - std::chrono::steady_clock::now()).count();
        return std::min<Poco::Timespan::TimeDiff>(stallUs, leftUs);
    };
    if (m_serverSocket->writeAvailable(buffer, static_cast<std::size_t>(length)) < 0) {
        noteAnswerFailed();
        error(errno);
    }
    while (m_serverSocket->hasPendingOutput()) {
        const Poco::Timespan::TimeDiff leftUs = waitUs();
        if (leftUs <= 0 || !waitForPeer(leftUs, POLLOUT)) {
            noteAnswerFailed();
            // Every further send fails at once; what the peer sent before
            // stays readable (the handler's wrapper ends the connection).
            ::shutdown(sockfd(), SHUT_RDWR);
            throw Poco::TimeoutException("answer not taken by the peer");
        }
        if (m_serverSocket->flushAvailable() < 0) {
            noteAnswerFailed();
            error(errno);
        }
    }
    return length;
}

int SSLServerSocketImpl::sendBytes(const Poco::Net::SocketBufVec&, int)
{
    throw Poco::NotImplementedException("SSLServerSocketImpl: buffer vectors are not carried over TLS");
}

int SSLServerSocketImpl::receiveBytes(Poco::Net::SocketBufVec&, int)
{
    throw Poco::NotImplementedException("SSLServerSocketImpl: buffer vectors are not carried over TLS");
}

int SSLServerSocketImpl::receiveBytes(Poco::Buffer<char>&, int, const Poco::Timespan&)
{
    throw Poco::NotImplementedException("SSLServerSocketImpl: Poco::Buffer reads are not carried over TLS");
}

void SSLServerSocketImpl::sendUrgent(unsigned char data)
{
    if (sockfd() == POCO_INVALID_SOCKET || !m_serverSocket) {
        throw Poco::Net::InvalidSocketException();
    }
    if (m_handshakeOK) {
        sendThroughSession(&data, 1);
    }
}

int SSLServerSocketImpl::available()
{
    if (m_serverSocket && m_serverSocket->pendingPlaintext() > 0) {
        return static_cast<int>(m_serverSocket->pendingPlaintext());
    }
    return Wexa::Net::ServerSocketImpl::available();
}

int SSLServerSocketImpl::readAvailable(void* buffer, std::size_t size)
{
    if (!m_serverSocket || !m_handshakeOK) {
        return 0;
    }
    return m_serverSocket->readAvailable(buffer, size);
}

int SSLServerSocketImpl::writeAvailable(const void* buffer, std::size_t size)
{
    if (!m_serverSocket || !m_handshakeOK) {
        errno = EPIPE;
        return -1;
    }
    return m_serverSocket->writeAvailable(buffer, size);
}

int SSLServerSocketImpl::flushAvailable() { return m_serverSocket ? m_serverSocket->flushAvailable() : 0; }

bool SSLServerSocketImpl::hasBufferedInput() const { return m_serverSocket && m_serverSocket->pendingPlaintext() > 0; }

bool SSLServerSocketImpl::hasBufferedOutput() const { return m_serverSocket && m_serverSocket->hasPendingOutput(); }

bool SSLServerSocketImpl::poll(const Poco::Timespan& timeout, int mode)
{
    if ((mode & SELECT_READ) != 0 && m_serverSocket && m_serverSocket->pendingPlaintext() > 0) {
        return true;
    }
    return Wexa::Net::ServerSocketImpl::poll(timeout, mode);
}

} // namespace Wexa::Sec
