/*
 * Ties an SSL context to a client or server role and creates the sockets that use it. The role is
 * set in the constructors, before a socket can be made; the create methods turn exceptions into a
 * log entry and a null result.
 */
#include "SSLManager.h"

#include <Poco/Exception.h>

#include "SSLServerSocket.h"
#include "SSLSocket.h"
#include "TlsLog.h"

namespace Wexa::Sec {

SSLManager::SSLManager(ConnectionType type) : m_type(type), m_sslContext(new SSLContext) {}

// The manager alone owns this raw pointer.
SSLManager::~SSLManager() { delete m_sslContext; }

SSLClientManager::SSLClientManager(ClientType type) : SSLManager(CLIENT)
{
    switch (type) {
    case PSK_CLIENT_NULL: getContext()->setTLSType(SSLContext::PSKClient_NULL); break;
    case PSK_CLIENT_AES_128_CBC: getContext()->setTLSType(SSLContext::PSKClient_AES_128_CBC); break;
    default:
        SFW_TLS_CRITICAL("SSLManager::setClientType: unknown type " << static_cast<int32_t>(type));
        // The base class is already constructed, so its destructor still runs and frees the
        // context.
        throw Poco::InvalidArgumentException("Invalid SSL Client Type");
    }
}

SSLClientManager::~SSLClientManager() = default;

// The caller owns the socket returned and has to check for null.
SSLSocket* SSLClientManager::createClientSocket(const Poco::Net::SocketAddress& address)
{
    SSLSocket* socket = new SSLSocket;
    try {
        socket->init(address, this);
        return socket;
    } catch (const Poco::Exception& e) {
        SFW_TLS_ERROR("Failed to create client socket: " << e.displayText());
    } catch (const std::exception& e) {
        SFW_TLS_ERROR("Failed to create client socket: " << e.what());
    }
    delete socket;
    return nullptr;
}

SSLServerManager::SSLServerManager(const Wexa::Net::ClientConnectionManager::Ptr& connMgr)
    : SSLManager(SERVER), m_clientConnMgr(connMgr), m_commonName("USAGE=WeXa Server")
{
    getContext()->setTLSType(SSLContext::Server);
}

SSLServerManager::~SSLServerManager() = default;

SSLServerSocket* SSLServerManager::createServerSocket(const std::string& ip, Poco::UInt16 port)
{
    SSLServerSocket* socket = new SSLServerSocket;
    try {
        // The `true` makes Ptr add a reference of its own; without it the temporary would release
        // one it never took, and could destroy the manager.
        socket->initialise(Ptr(this, true), m_clientConnMgr, ip, port, 64);
        return socket;
    } catch (const Poco::Exception& e) {
        SFW_TLS_ERROR("Failed to create server socket: " << e.displayText());
    } catch (const std::exception& e) {
        SFW_TLS_ERROR("Failed to create server socket: " << e.what());
    }
    // Reached only after a caught exception, so a half-initialised socket does not leak.
    delete socket;
    return nullptr;
}

} // namespace Wexa::Sec
