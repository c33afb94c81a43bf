#pragma once

// A socket object over an anonymous pipe, so that a socket reactor can be
// woken by writing one byte: the descriptor the reactor waits on is the
// pipe's read end. Each end is closed exactly once, by close() or by the
// destructor, whichever comes first. Both ends are non-blocking: a write
// to a full pipe sends nothing (0; a wake-up already waits), a read of an
// empty one returns 0.

#include <Poco/Net/SocketImpl.h>

class PipeSocketImpl : public Poco::Net::SocketImpl {
public:
    // Throws Poco::CreateFileException "anonymous pipe".
    PipeSocketImpl();

    void close() override;
    void shutdownReceive() override;
    void shutdownSend() override;
    using Poco::Net::SocketImpl::receiveBytes;
    using Poco::Net::SocketImpl::receiveFrom;
    using Poco::Net::SocketImpl::sendBytes;
    using Poco::Net::SocketImpl::sendTo;
    int sendBytes(const void* buffer, int length, int flags = 0) override;
    int receiveBytes(void* buffer, int length, int flags = 0) override;
    int sendTo(const void* buffer, int length, const Poco::Net::SocketAddress& address, int flags = 0) override;
    int receiveFrom(void* buffer, int length, Poco::Net::SocketAddress& address, int flags = 0) override;
    int available() override;

    void ioctl(int request, int& arg);
    void ioctl(int request, void* arg);

protected:
    ~PipeSocketImpl() override;
    void init(int af) override;

private:
    int _readfd = -1;
    int _writefd = -1;
};
