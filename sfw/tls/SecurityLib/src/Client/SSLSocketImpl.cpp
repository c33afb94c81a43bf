/*
 * Connects a TCP socket, runs the client handshake over its descriptor and then carries reads and
 * writes through the resulting Botan session. initialise has to come first: without a session
 * sendBytes and receiveBytes throw, while poll and available fall back to the plain descriptor.
 * The blocking calls turn the session's negative result and errno into Poco exceptions; the calls
 * for the reactor hand both on as they are.
 */
#include "SSLSocketImpl.h"

#include <cerrno>
#include <chrono>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include "CryptoLib/botanssl/BotanContext.h"
#include "SSLManager.h"
#include "Timeouts.h"
#include "TlsLog.h"

namespace Wexa::Sec {

SSLSocketImpl::SSLSocketImpl() = default;

SSLSocketImpl::~SSLSocketImpl()
{
    // No exception may leave a destructor. After close() the descriptor is invalid and this block
    // is skipped, so close_notify is not sent a second time.
    try {
        if (m_clientSocket && sockfd() != POCO_INVALID_SOCKET) {
            Wexa::Net::IStreamTransport::unregisterTransport(sockfd(), this);
            m_clientSocket->closeNotify();
        }
    } catch (...) {
    }
    m_clientSocket.reset();
}

bool SSLSocketImpl::initialise(const Poco::Net::SocketAddress& address, const SSLManager* manager)
{
    // A manager of another type brings no time-outs, so connect and handshake get ten seconds
    // each.
    const auto* client = dynamic_cast<const SSLClientManager*>(manager);
    const Poco::Timespan connectTimeout = client != nullptr ? client->connectTimeout() : Poco::Timespan(10, 0);
    const Poco::Timespan handshakeTimeout = client != nullptr ? client->handshakeTimeout() : Poco::Timespan(10, 0);
    connect(address, connectTimeout);
    if (manager == nullptr) {
        throw Poco::AssertionViolationException("SSLManager not available!");
    }
    Poco::SharedPtr<Botan::BotanContext> context = manager->getContext()->getSSL();
    m_sslObject = context.get();
    if (m_sslObject == nullptr) {
        SFW_TLS_ERROR("No TLS context available (Botan)");
        return false;
    }
    const ConnectionInfo info(this->address(), peerAddress());
    m_clientSocket = m_sslObject->initClient(sockfd(), address.host().toString(), address.port());
    if (!m_clientSocket) {
        notifyConnectionStatus(info, INITIALIZATION_FAILED);
        SFW_TLS_ERROR("Can not init tls client (botan)");
        return false;
    }
    if (m_clientSocket->doClientHandshake(detail::boundMs(handshakeTimeout))) {
        SFW_TLS_INFO("TLS client handshake successfully done");
        notifyConnectionEstablished(info);
        // Registered only once the handshake is done, because the reactor's calls need an
        // established session; close and the destructor undo it.
        Wexa::Net::IStreamTransport::registerTransport(sockfd(), this);
        return true;
    }
    notifyAuthenticationFailed(info);
    return false;
}

int SSLSocketImpl::sendBytes(const void* buffer, int length, int)
{
    if (sockfd() == POCO_INVALID_SOCKET) {
        throw Poco::Net::InvalidSocketException();
    }
    if (!m_clientSocket) {
        throw Poco::Net::InvalidSocketException("BotanClientSocket is not available");
    }
    // Also keeps a negative length from becoming a huge size_t in the cast below.
    if (length <= 0) {
        return 0;
    }
    const int n = m_clientSocket->write(buffer, static_cast<std::size_t>(length));
    if (n < 0) {
        // Saved at once, since later calls may change errno. Would-block becomes a
        // TimeoutException here in either blocking mode, unlike in receiveBytes.
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            throw Poco::TimeoutException(err);
        }
        error(err);
    }
    return n;
}

int SSLSocketImpl::receiveBytes(void* buffer, int length, int)
{
    if (sockfd() == POCO_INVALID_SOCKET) {
        throw Poco::Net::InvalidSocketException();
    }
    if (!m_clientSocket) {
        throw Poco::Net::InvalidSocketException("BotanClientSocket is not available");
    }
    // The receive time-out bounds the whole read, as a point in time:
    // records that bring no plaintext (alerts, empty records, a record in
    // pieces) and signals count against it instead of starting it again.
    const bool blocking = getBlocking();
    // A non-blocking read keeps the present moment as its deadline and so has no time to wait. For
    // a blocking read, a time-out of 2 s adds 2,000,000 microseconds, and a time-out of zero gives
    // the latest possible point, which means no limit.
    Botan::BotanSocket::Clock::time_point deadline = Botan::BotanSocket::Clock::now();
    if (blocking) {
        const Poco::Timespan::TimeDiff timeoutUs = getReceiveTimeout().totalMicroseconds();
        deadline = timeoutUs > 0 ? deadline + std::chrono::microseconds(timeoutUs)
                                 : Botan::BotanSocket::Clock::time_point::max();
    }
    const int n = m_clientSocket->readData(buffer, length, deadline);
    if (n >= 0) {
        return n;
    }
    const int err = errno;
    // For a non-blocking caller would-block is an ordinary result, returned as a negative number;
    // a blocking caller gets a TimeoutException for the same errno.
    if ((err == EAGAIN || err == EWOULDBLOCK) && !blocking) {
        return n;
    }
    if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) {
        throw Poco::TimeoutException(err);
    }
    error(err);
    return n;
}

int SSLSocketImpl::sendBytes(const Poco::Net::SocketBufVec&, int)
{
    throw Poco::NotImplementedException("SSLSocketImpl: buffer vectors are not carried over TLS");
}

int SSLSocketImpl::receiveBytes(Poco::Net::SocketBufVec&, int)
{
    throw Poco::NotImplementedException("SSLSocketImpl: buffer vectors are not carried over TLS");
}

int SSLSocketImpl::receiveBytes(Poco::Buffer<char>&, int, const Poco::Timespan&)
{
    throw Poco::NotImplementedException("SSLSocketImpl: Poco::Buffer reads are not carried over TLS");
}

void SSLSocketImpl::sendUrgent(unsigned char data)
{
    if (sockfd() == POCO_INVALID_SOCKET || !m_clientSocket) {
        throw Poco::Net::InvalidSocketException();
    }
    // TLS has no out-of-band channel, so the byte travels as ordinary application data, in order
    // with the rest.
    if (m_clientSocket->write(&data, 1) < 0) {
        error(errno);
    }
}

int SSLSocketImpl::available()
{
    // Decrypted bytes have already left the descriptor, so they are counted in the session. The
    // fallback counts what is waiting on the descriptor, which is still encrypted.
    if (m_clientSocket && m_clientSocket->pendingPlaintext() > 0) {
        return static_cast<int>(m_clientSocket->pendingPlaintext());
    }
    return Poco::Net::StreamSocketImpl::available();
}

bool SSLSocketImpl::poll(const Poco::Timespan& timeout, int mode)
{
    // If a record of 500 bytes was decrypted and 100 were read, the other 400 sit in the session
    // while the descriptor may stay silent; waiting on it would then use up the whole time-out.
    if ((mode & SELECT_READ) != 0 && m_clientSocket && m_clientSocket->pendingPlaintext() > 0) {
        return true;
    }
    return Poco::Net::StreamSocketImpl::poll(timeout, mode);
}

int SSLSocketImpl::readAvailable(void* buffer, std::size_t size)
{
    return m_clientSocket ? m_clientSocket->readAvailable(buffer, size) : 0;
}

int SSLSocketImpl::writeAvailable(const void* buffer, std::size_t size)
{
    if (!m_clientSocket) {
        errno = EPIPE;
        return -1;
    }
    return m_clientSocket->writeAvailable(buffer, size);
}

int SSLSocketImpl::flushAvailable() { return m_clientSocket ? m_clientSocket->flushAvailable() : 0; }

bool SSLSocketImpl::hasBufferedInput() const { return m_clientSocket && m_clientSocket->pendingPlaintext() > 0; }

bool SSLSocketImpl::hasBufferedOutput() const { return m_clientSocket && m_clientSocket->hasPendingOutput(); }

void SSLSocketImpl::close()
{
    // A second close returns here, so CONNECTION_CLOSED is reported once.
    if (sockfd() == POCO_INVALID_SOCKET) {
        return;
    }
    // The addresses must be read while the descriptor is open. If the peer is already gone the
    // lookup can throw; info then stays empty and closing goes on.
    ConnectionInfo info;
    try {
        info = ConnectionInfo(address(), peerAddress());
    } catch (const Poco::Exception&) {
    }
    // Unregister and close_notify come before the close: the alert needs the open descriptor, and
    // the system may give a closed descriptor's number to another connection at once.
    Wexa::Net::IStreamTransport::unregisterTransport(sockfd(), this);
    if (m_clientSocket) {
        m_clientSocket->closeNotify();
    }
    Poco::Net::StreamSocketImpl::close();
    notifyConnectionStatus(info, CONNECTION_CLOSED);
}

} // namespace Wexa::Sec
