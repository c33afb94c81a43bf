#pragma once

// The stream socket under every framework HTTP server. A listening one
// identifies each accepted client, refuses it when the process is not ready
// or the connection limit is reached, and records it with the client
// connection manager; each connection socket it makes removes its record
// when it is closed. Every refusal closes the accepted descriptor first.

#include <mutex>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocketImpl.h>

#include "ClientConnectionManager.h"

namespace Wexa::Net {

class ServerSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    ServerSocketImpl();
    explicit ServerSocketImpl(int sd);

    Poco::Net::SocketImpl* acceptConnection(Poco::Net::SocketAddress& clientAddr) override;
    void close() override;
    Poco::Net::SocketAddress peerAddress() override { return m_peerAddress; }
    bool secure() const override { return false; }
    // The socket object of an accepted descriptor; the TLS server socket
    // makes its own kind. Null: the connection is refused.
    virtual ServerSocketImpl* createConnectionSocket(int sd, ClientConnectionInformation& info) const;

    void setConnectionManager(const ClientConnectionManager::Ptr& manager) { m_connectionMgr = manager; }
    const ClientConnectionManager::Ptr& connectionManager() const { return m_connectionMgr; }

protected:
    ~ServerSocketImpl() override;

    ClientConnectionManager::Ptr m_connectionMgr;
    Poco::Net::SocketAddress m_peerAddress;
    // The local end of a connection socket; with the peer it names the record.
    Poco::Net::SocketAddress m_localAddress;

private:
    // A connection socket is closed by the thread that serves it and may be
    // released last by the acceptor thread: close() is one step, and the
    // destructor runs after any close() on another thread has returned.
    std::mutex m_closeMutex;
};

} // namespace Wexa::Net
