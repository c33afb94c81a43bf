#include "ServerSocket.h"

#include <Poco/Bugcheck.h>
#include <Poco/Net/SocketAddress.h>

namespace Wexa::Net {

ServerSocket::ServerSocket(ServerSocketImpl* impl) : Poco::Net::ServerSocket(impl, true) {}

ServerSocket::ServerSocket(const ClientConnectionManager::Ptr& connMgr, const std::string& ip, Poco::UInt16 port,
                           int backlog)
    : Poco::Net::ServerSocket(new ServerSocketImpl, true)
{
    init(connMgr, ip, port, backlog);
}

void ServerSocket::init(const ClientConnectionManager::Ptr& connMgr, const std::string& ip, Poco::UInt16 port,
                        int backlog)
{
    auto* socketImpl = dynamic_cast<ServerSocketImpl*>(impl());
    if (socketImpl == nullptr) {
        Poco::Bugcheck::bugcheck("ServerSocket::init: the implementation is no Wexa::Net::ServerSocketImpl", __FILE__,
                                 __LINE__);
    }
    socketImpl->setConnectionManager(connMgr);
    const Poco::Net::SocketAddress address(ip, port);
    // SO_REUSEADDR only: Poco's shorter bind overloads set SO_REUSEPORT too,
    // which would let another process of this user bind the same port and
    // take a share of this server's connections.
    if (address.family() == Poco::Net::SocketAddress::IPv6) {
        // Only the one address: an IPv4-mapped peer is not this server's.
        bind6(address, true, false, true);
    } else {
        bind(address, true, false);
    }
    listen(backlog);
}

} // namespace Wexa::Net
