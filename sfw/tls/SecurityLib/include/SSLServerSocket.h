#pragma once

// The listening socket of the framework's HTTPS servers. Each accepted
// connection is identified through the client connection manager: a
// system-internal client (types 1 to 4) gets a plain connection socket, any
// other known type a TLS connection socket whose first receive runs the
// PSK handshake. A client the host cannot be asked about, or that it names
// with a type outside the enumeration, is refused and its descriptor closed.

#include <string>

#include <Poco/AutoPtr.h>

#include "ClientConnectionManager.h"
#include "SSLManager.h"
#include "ServerSocket.h"

namespace Wexa::Sec {

class SSLServerSocket : public Wexa::Net::ServerSocket {
public:
    // Listening implementation without descriptor; complete it with initialise.
    SSLServerSocket();
    // Takes both managers from the service locator: Poco::NotFoundException
    // "No SSLServerManager available" / "No ClientConnectionManager available".
    SSLServerSocket(const std::string& address, Poco::UInt16 port, int backlog);
    ~SSLServerSocket() override;

    // Binds with address reuse and listens; Poco::NullPointerException
    // "SSLServerManager is nullptr" for an empty manager.
    void initialise(const SSLServerManager::Ptr& sslMgr, const Wexa::Net::ClientConnectionManager::Ptr& connMgr,
                    const std::string& address, Poco::UInt16 port, int backlog);
};

} // namespace Wexa::Sec
