#pragma once

// The implementation under SSLSocket. Reads and writes go through the TLS
// session; poll and available see the session's queued plaintext as well as
// the descriptor. The scatter/gather and Poco::Buffer overloads of the
// socket library are refused rather than let cleartext past the session.

#include <memory>

#include <Poco/Net/StreamSocketImpl.h>

#include "SSLEventSource.h"
#include "StreamTransport.h"

namespace Botan {
class BotanContext;
class BotanClientSocket;
} // namespace Botan

namespace Wexa::Sec {

class SSLManager;

class SSLSocketImpl : public Poco::Net::StreamSocketImpl, public SSLEventSource, public Wexa::Net::IStreamTransport {
public:
    SSLSocketImpl();

    // Connects (bounded by the client manager's connect time-out) and runs
    // the handshake (bounded by its handshake time-out); true when
    // established.
    bool initialise(const Poco::Net::SocketAddress& address, const SSLManager* manager);

    void close() override;
    int sendBytes(const void* buffer, int length, int flags = 0) override;
    int sendBytes(const Poco::Net::SocketBufVec& buffers, int flags = 0) override;
    int receiveBytes(void* buffer, int length, int flags = 0) override;
    int receiveBytes(Poco::Net::SocketBufVec& buffers, int flags = 0) override;
    int receiveBytes(Poco::Buffer<char>& buffer, int flags = 0, const Poco::Timespan& timeout = 100000) override;
    void sendUrgent(unsigned char data) override;
    int available() override;
    bool poll(const Poco::Timespan& timeout, int mode) override;
    bool secure() const override { return true; }

    // The websocket reactor's way through the session (after the handshake).
    int readAvailable(void* buffer, std::size_t size) override;
    int writeAvailable(const void* buffer, std::size_t size) override;
    int flushAvailable() override;
    bool hasBufferedInput() const override;
    bool hasBufferedOutput() const override;

protected:
    ~SSLSocketImpl() override;

private:
    Botan::BotanContext* m_sslObject = nullptr;
    std::shared_ptr<Botan::BotanClientSocket> m_clientSocket;
};

} // namespace Wexa::Sec
