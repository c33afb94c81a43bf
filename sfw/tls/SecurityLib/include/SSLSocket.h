#pragma once

// The framework's TLS 1.2 PSK client socket: a stream socket whose every
// byte goes through a Botan client session. A constructed socket is
// connected and authenticated.

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

namespace Wexa::Sec {

class SSLClientManager;

class SSLSocket : public Poco::Net::StreamSocket {
public:
    // Unconnected; complete it with init.
    SSLSocket();
    // Connects with the client manager of the service locator:
    // Poco::NotFoundException "No SSLClientManager available" without one.
    explicit SSLSocket(const Poco::Net::SocketAddress& address);
    ~SSLSocket() override;

    // Returns only when the connection is established; otherwise the
    // connect exception, or Poco::Net::ConnectionAbortedException "Unable
    // to initialise SSL connection".
    void init(const Poco::Net::SocketAddress& address, SSLClientManager* manager) const;
};

} // namespace Wexa::Sec
