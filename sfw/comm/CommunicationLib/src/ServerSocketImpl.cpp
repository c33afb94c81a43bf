#include "ServerSocketImpl.h"

#include <sys/socket.h>

#include <cerrno>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <sfw/util/DebugUtils.h>

#include "CommLog.h"
#include "SocketFunctionImpl.h"

namespace Wexa::Net {
namespace {

Poco::Net::SocketAddress addressOf(const sockaddr_storage& storage, socklen_t length)
{
    return Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&storage),
                                    static_cast<poco_socklen_t>(length));
}

} // namespace

ServerSocketImpl::ServerSocketImpl() = default;

ServerSocketImpl::ServerSocketImpl(int sd) : Poco::Net::StreamSocketImpl(sd)
{
    // Kept so that the record can still be removed once the descriptor is gone.
    try {
        m_peerAddress = Poco::Net::StreamSocketImpl::peerAddress();
        m_localAddress = Poco::Net::StreamSocketImpl::address();
    } catch (const Poco::Exception& e) {
        SFW_COMM_WARNING("ServerSocketImpl: addresses of the connection not readable: " << e.displayText());
    }
}

ServerSocketImpl::~ServerSocketImpl()
{
    try {
        close();
    } catch (...) {
    }
}

ServerSocketImpl* ServerSocketImpl::createConnectionSocket(int sd, ClientConnectionInformation& info) const
{
    info.connectionState = UNSECURE;
    return new ServerSocketImpl(sd);
}

Poco::Net::SocketImpl* ServerSocketImpl::acceptConnection(Poco::Net::SocketAddress& clientAddr)
{
    const int listeningFd = sockfd();
    if (listeningFd == POCO_INVALID_SOCKET) {
        throw Poco::Net::InvalidSocketException();
    }
    const Poco::UInt16 localPort = address().port();
    DebugUtils::setThreadName("HttpSv" + std::to_string(localPort), "HTTP server acceptor");
    if (m_connectionMgr.isNull()) {
        throw Poco::NullPointerException("ClientConnectionManager is not available!");
    }

    sockaddr_storage storage{};
    socklen_t length = 0;
    int sd = -1;
    do {
        length = sizeof storage;
        sd = SocketFunctionImpl::accept(listeningFd, reinterpret_cast<sockaddr*>(&storage), &length);
    } while (sd < 0 && errno == EINTR);
    if (sd < 0) {
        error();
    }
    if (m_connectionMgr->isMaxConnectionCountReached()) {
        SFW_COMM_ERROR("Socket limit reached, no connections accepted anymore.");
        SocketFunctionImpl::close(sd);
        error(ECONNREFUSED, "Socket limit reached.");
    }

    ClientConnectionInformation info;
    try {
        clientAddr = addressOf(storage, length);
    } catch (...) {
        SocketFunctionImpl::close(sd);
        throw;
    }
    SFW_COMM_DEBUG("New connection from " << clientAddr.toString() << " to " << address().toString());
    info.clientAddr = clientAddr;
    info.serverPort = localPort;
    info.connectionState = UNSECURE;
    if (!clientAddr.host().isLoopback()) {
        info.clientData.clientType = SystemExternalClient;
        info.username = "unidentified external client";
    }
    if (!m_connectionMgr->isReadyForConnections()) {
        SocketFunctionImpl::close(sd);
        error(ECONNREFUSED, "Not ready for connections yet.");
    }

    ServerSocketImpl* connection = nullptr;
    try {
        connection = createConnectionSocket(sd, info);
    } catch (...) {
        SocketFunctionImpl::close(sd);
        throw;
    }
    if (connection == nullptr) {
        SocketFunctionImpl::close(sd);
        error(ECONNABORTED, "Failed to create connection socket");
    }
    // From here the socket object owns the descriptor.
    info.serverAddr = connection->m_localAddress;
    if (!m_connectionMgr->addConnection(info)) {
        connection->release();
        error(ECONNREFUSED, "New connection was denied.");
    }
    {
        std::lock_guard<std::mutex> lock(connection->m_closeMutex);
        connection->m_connectionMgr = m_connectionMgr;
    }
    return connection;
}

void ServerSocketImpl::close()
{
    std::lock_guard<std::mutex> lock(m_closeMutex);
    SFW_COMM_TRACE("close ServerSocketImpl");
    if (!m_connectionMgr.isNull()) {
        ClientConnectionManager::Ptr manager = m_connectionMgr;
        m_connectionMgr = nullptr;
        // A listening socket has no peer and holds no record.
        if (!(m_peerAddress.port() == 0 && m_peerAddress.host().isWildcard())) {
            manager->removeConnection(m_peerAddress, m_localAddress);
        }
    } else {
        SFW_COMM_TRACE("closed without connection manager");
    }
    if (sockfd() != POCO_INVALID_SOCKET) {
        try {
            shutdown();
        } catch (const Poco::Exception& e) {
            SFW_COMM_INFO("SSLServerSocket: shutdown caught \"" << e.name() << " - " << e.message()
                                                              << "\" (Socket probably already invalid.)");
        }
        Poco::Net::StreamSocketImpl::close();
    }
}

} // namespace Wexa::Net
