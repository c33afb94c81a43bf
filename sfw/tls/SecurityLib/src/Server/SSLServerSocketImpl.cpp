// The accept side and the close of the TLS server socket.

#include "SSLServerSocketImpl.h"

#include <Poco/Exception.h>

#include "CryptoLib/botanssl/BotanContext.h"
#include "TlsLog.h"

namespace Wexa::Sec {
namespace {

bool knownClientType(uint32_t type) { return type <= static_cast<uint32_t>(SystemExternalClient); }

// Of every server of the process; trivially destructible, so no thread
// meets it destroyed at exit.
Wexa::Util::LogPace missingContexts;

} // namespace

void SSLServerSocketImpl::setSSLManager(const SSLServerManager::Ptr& manager)
{
    if (&manager != &m_sslMgr) {
        m_sslMgr = manager;
    }
}

Wexa::Net::ServerSocketImpl* SSLServerSocketImpl::createConnectionSocket(
    int sd, Wexa::Net::ClientConnectionInformation& info) const
{
    if (!info.isInitialised()) {
        poco_check_ptr(m_connectionMgr);
        // Throws when there is no host to ask; the accept path then closes
        // the descriptor.
        info.clientData = Wexa::Net::ClientConnectionManager::requestClientData(
            info.clientAddr.port(), info.clientAddr.host().toString(), info.serverPort);
        // Its answer is the record's: a client the host did not identify is not asked again.
        info.hostAsked = true;
    }
    if (!knownClientType(static_cast<uint32_t>(info.clientData.clientType))) {
        SFW_TLS_ERROR("SSLServerSocketImpl: the host names client type "
                      << static_cast<uint32_t>(info.clientData.clientType) << " for " << info.clientAddr.toString()
                      << ", connection refused");
        return nullptr;
    }
    if (info.isSystemInternal()) {
        // As the host decided for this client; each of its connections.
        SFW_TLS_DEBUG("SSLServerSocketImpl: " << info.clientAddr.toString() << " (client type "
                                              << static_cast<uint32_t>(info.clientData.clientType)
                                              << ") is served without TLS");
        return Wexa::Net::ServerSocketImpl::createConnectionSocket(sd, info);
    }
    if (m_sslMgr.isNull() || m_sslMgr->getContext() == nullptr || m_sslMgr->getContext()->getSSL().isNull()) {
        // Each connection of every peer meets it, as often as they connect.
        SFW_TLS_PACED(missingContexts, Poco::Message::PRIO_ERROR,
                      "SSLServerSocketImpl: no TLS context for " << info.clientAddr.toString());
        return nullptr;
    }
    info.connectionState = Wexa::Net::SECURE_CONNECTING;
    auto* connection = new SSLServerSocketImpl(sd, m_sslMgr.get());
    // Held by the connection too: the lines of its failed handshake keep
    // the pace that all the manager's connections share.
    connection->setSSLManager(m_sslMgr);
    connection->enableEventLog();
    return connection;
}

void SSLServerSocketImpl::close()
{
    if (sockfd() == POCO_INVALID_SOCKET) {
        return;
    }
    ConnectionInfo info;
    try {
        info = ConnectionInfo(address(), peerAddress());
    } catch (const Poco::Exception&) {
    }
    Wexa::Net::IStreamTransport::unregisterTransport(sockfd(), this);
    sendCloseNotify();
    Wexa::Net::ServerSocketImpl::close();
    notifyConnectionStatus(info, CONNECTION_CLOSED);
}

} // namespace Wexa::Sec
