/*
 * A handle with no data of its own: connect, bind, send and receive go straight to the
 * implementation object that the Poco base class holds. Copies of a handle share that
 * reference-counted object, so closing the socket through one copy closes it for the others too.
 */
#pragma once

#include <Poco/Net/Socket.h>

#include "PipeSocketImpl.h"

class PipeSocket : public Poco::Net::Socket {
public:
    PipeSocket();
    // Only a socket over a PipeSocketImpl: otherwise
    // Poco::InvalidArgumentException "Cannot assign incompatible socket".
    explicit PipeSocket(const Poco::Net::Socket& socket);
    explicit PipeSocket(Poco::Net::SocketImpl* impl);
    PipeSocket& operator=(const Poco::Net::Socket& socket);
    ~PipeSocket() override = default;

    void connect(const Poco::Net::SocketAddress& address) { impl()->connect(address); }
    void bind(const Poco::Net::SocketAddress& address, bool reuseAddress = false) { impl()->bind(address, reuseAddress); }
    // The flags have no defaults here, so a call with one or two arguments can only mean the
    // overload above; a default for reusePort would make two-argument calls ambiguous.
    void bind(const Poco::Net::SocketAddress& address, bool reuseAddress, bool reusePort)
    {
        impl()->bind(address, reuseAddress, reusePort);
    }
    int sendBytes(const void* buffer, int length, int flags = 0) { return impl()->sendBytes(buffer, length, flags); }
    int receiveBytes(void* buffer, int length, int flags = 0) { return impl()->receiveBytes(buffer, length, flags); }
    int sendTo(const void* buffer, int length, const Poco::Net::SocketAddress& address, int flags = 0)
    {
        return impl()->sendTo(buffer, length, address, flags);
    }
    int receiveFrom(void* buffer, int length, Poco::Net::SocketAddress& address, int flags = 0)
    {
        return impl()->receiveFrom(buffer, length, address, flags);
    }
};
