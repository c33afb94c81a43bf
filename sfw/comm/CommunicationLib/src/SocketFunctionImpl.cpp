/*
 * Forwards socket calls to the system functions of the same name and turns a connected peer's
 * address into text and a port. It holds no state of its own; descriptors stay the caller's to
 * close.
 */
#include "SocketFunctionImpl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "CommLog.h"

namespace Wexa::Net {

int SocketFunctionImpl::accept(int sd, sockaddr* addr, socklen_t* addrlen) { return ::accept(sd, addr, addrlen); }

// A failed call's -1 comes back as the largest size_t value, not as a negative number.
size_t SocketFunctionImpl::recv(int sd, void* recvBuf, size_t len, int flags)
{
    return static_cast<size_t>(::recv(sd, recvBuf, len, flags));
}

size_t SocketFunctionImpl::send(int sd, const void* msg, size_t len, int flags)
{
    return static_cast<size_t>(::send(sd, msg, len, flags));
}

int SocketFunctionImpl::close(int sd) { return ::close(sd); }

std::pair<std::string, int> SocketFunctionImpl::getPeerInformation(int sd)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(sd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        // The peer went before it was asked for (as early as it likes).
        SFW_COMM_DEBUG("Could not get peer address.");
        return {std::string(), 0};
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        // The port is stored in network order: the bytes 0x1F 0x90 come back as 8080.
        return {text, ntohs(v4->sin_port)};
    }
    if (storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return {text, ntohs(v6->sin6_port)};
    }
    // Other families, such as AF_UNIX, give the same empty result as a failed lookup.
    return {std::string(), 0};
}

} // namespace Wexa::Net
