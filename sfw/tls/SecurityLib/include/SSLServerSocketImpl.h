#pragma once

// One class in two roles: the listening socket under an HTTPS server, and
// each accepted TLS connection. A connection's first receive runs the
// handshake (bounded by the socket's receive time-out, 60 s without one)
// and reports the outcome to the connection manager and the connection
// event. Afterwards every byte goes through the TLS session; poll and
// available see queued plaintext, so keep-alive and pipelined requests are
// not stranded in the session, and an established connection offers the
// session to the websocket reactor (Wexa::Net::IStreamTransport). Closing
// sends close_notify.

#include <cstdint>
#include <memory>

#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/SharedPtr.h>

#include "SSLEventSource.h"
#include "SSLManager.h"
#include "ServerSocketImpl.h"
#include "StreamTransport.h"

namespace Botan {
class BotanContext;
class BotanServerSocket;
} // namespace Botan

namespace Wexa::Sec {

class SSLServerSocketImpl : public Wexa::Net::ServerSocketImpl,
                            public SSLEventSource,
                            public Wexa::Net::IStreamTransport {
public:
    enum SocketFunctionType : uint32_t { SEND = 0, RECEIVE = 1 };

    // Listening implementation.
    SSLServerSocketImpl();
    // TLS connection over an accepted descriptor:
    // Poco::AssertionViolationException "SSLManager not available",
    // Poco::NotFoundException "BotanContext is not available".
    SSLServerSocketImpl(int sd, const SSLManager* manager);

    void setSSLManager(const SSLServerManager::Ptr& manager);
    bool secure() const override { return true; }
    Wexa::Net::ServerSocketImpl* createConnectionSocket(int sd,
                                                        Wexa::Net::ClientConnectionInformation& info) const override;

    bool doHandshake();
    bool reportEstablishedConnection();
    bool handshakeDone() const { return m_handshakeOK; }

    int receiveBytes(void* buffer, int length, int flags = 0) override;
    int receiveBytes(Poco::Net::SocketBufVec& buffers, int flags = 0) override;
    int receiveBytes(Poco::Buffer<char>& buffer, int flags = 0, const Poco::Timespan& timeout = 100000) override;
    int sendBytes(const void* buffer, int length, int flags = 0) override;
    int sendBytes(const Poco::Net::SocketBufVec& buffers, int flags = 0) override;
    void sendUrgent(unsigned char data) override;
    int available() override;
    bool poll(const Poco::Timespan& timeout, int mode) override;
    void close() override;
    void checkPocoTimeouts(SocketFunctionType type) const;

    // The websocket reactor's way through the session (after the handshake).
    int readAvailable(void* buffer, std::size_t size) override;
    int writeAvailable(const void* buffer, std::size_t size) override;
    int flushAvailable() override;
    bool hasBufferedInput() const override;
    bool hasBufferedOutput() const override;

protected:
    ~SSLServerSocketImpl() override;
    // Held back only until its first byte: the handshake reads it.
    bool readsHeadWhenHeldBack() const override { return false; }

private:
    void sendCloseNotify();
    // Its manager's, else those of sockets made without one.
    const SSLServerManager::FailurePaces& paces() const;
    // All `length` bytes through the session; throws when they cannot be
    // delivered, and the connection then ends after its request.
    int sendThroughSession(const void* buffer, int length);

    SSLServerManager::Ptr m_sslMgr;
    bool m_handshakeOK = false;
    Poco::SharedPtr<Botan::BotanContext> m_sslObject;
    std::shared_ptr<Botan::BotanServerSocket> m_serverSocket;
};

} // namespace Wexa::Sec
