/*
 * Puts a TLS implementation under the framework's server socket: both constructors hand the base a
 * new SSLServerSocketImpl. The one with an address also looks up the two managers and goes on to
 * initialise(), while a default-constructed socket stays without them until initialise() is
 * called.
 */
#include "SSLServerSocket.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>

#include <sfw/util/ApplicationServices.h>

#include "SSLServerSocketImpl.h"

namespace Wexa::Sec {

SSLServerSocket::SSLServerSocket() : Wexa::Net::ServerSocket(new SSLServerSocketImpl) {}

SSLServerSocket::SSLServerSocket(const std::string& address, Poco::UInt16 port, int backlog)
    : Wexa::Net::ServerSocket(new SSLServerSocketImpl)
{
    Poco::SharedPtr<SSLServerManager::Ptr> sslMgr = ApplicationServices::getService<SSLServerManager::Ptr>();
    // The service is a pointer to a pointer: this tests the outer one, and initialise() tests the
    // manager inside it.
    if (sslMgr.isNull()) {
        throw Poco::NotFoundException("No SSLServerManager available");
    }
    Wexa::Net::ClientConnectionManager::Ptr connMgr =
        ApplicationServices::getService<Wexa::Net::ClientConnectionManager>();
    if (connMgr.isNull()) {
        throw Poco::NotFoundException("No ClientConnectionManager available");
    }
    initialise(*sslMgr, connMgr, address, port, backlog);
}

SSLServerSocket::~SSLServerSocket() = default;

void SSLServerSocket::initialise(const SSLServerManager::Ptr& sslMgr,
                                 const Wexa::Net::ClientConnectionManager::Ptr& connMgr, const std::string& address,
                                 Poco::UInt16 port, int backlog)
{
    auto* socketImpl = dynamic_cast<SSLServerSocketImpl*>(impl());
    if (socketImpl == nullptr) {
        Poco::Bugcheck::bugcheck("SSLServerSocket::initialise: the implementation is no SSLServerSocketImpl",
                                 __FILE__, __LINE__);
    }
    if (sslMgr.isNull()) {
        throw Poco::NullPointerException("SSLServerManager is nullptr");
    }
    // Set before init(), as connections accepted for TLS take their context from this manager and
    // are refused without it.
    socketImpl->setSSLManager(sslMgr);
    init(connMgr, address, port, backlog);
}

} // namespace Wexa::Sec
