#pragma once

// The listening socket that the HTTP server factory hands to each server.

#include <string>

#include <Poco/Net/ServerSocket.h>

#include "ClientConnectionManager.h"
#include "ServerSocketImpl.h"

namespace Wexa::Net {

class ServerSocket : public Poco::Net::ServerSocket {
public:
    // Wraps `impl` (a TLS server socket passes its own); then call init.
    explicit ServerSocket(ServerSocketImpl* impl);
    ServerSocket(const ClientConnectionManager::Ptr& connMgr, const std::string& ip, Poco::UInt16 port, int backlog);
    ~ServerSocket() override = default;

    // Binds to ip:port with address reuse and listens; Poco exceptions on
    // bad addresses, bind and listen errors.
    void init(const ClientConnectionManager::Ptr& connMgr, const std::string& ip, Poco::UInt16 port, int backlog);
};

} // namespace Wexa::Net
