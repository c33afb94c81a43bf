/*
 * Gives a PipeSocketImpl the form of a Poco socket handle, and refuses by exception to take over a
 * socket with another implementation.
 */
#include "PipeSocket.h"

#include <Poco/Exception.h>

namespace {

Poco::Net::SocketImpl* checked(Poco::Net::SocketImpl* impl)
{
    if (dynamic_cast<PipeSocketImpl*>(impl) == nullptr) {
        throw Poco::InvalidArgumentException("Cannot assign incompatible socket");
    }
    return impl;
}

} // namespace

PipeSocket::PipeSocket() : Poco::Net::Socket(new PipeSocketImpl) {}

PipeSocket::PipeSocket(const Poco::Net::Socket& socket) : Poco::Net::Socket(socket) { checked(impl()); }

PipeSocket::PipeSocket(Poco::Net::SocketImpl* impl) : Poco::Net::Socket(checked(impl)) {}

PipeSocket& PipeSocket::operator=(const Poco::Net::Socket& socket)
{
    // Checked before the base assignment, so a throw leaves this handle unchanged.
    checked(socket.impl());
    Poco::Net::Socket::operator=(socket);
    return *this;
}
