#pragma once

// The plain socket calls of this layer and the TLS layer, on raw
// descriptors, so that tests and subclasses see one narrow seam.

#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <utility>

namespace Wexa::Net {

class SocketFunctionImpl {
public:
    static int accept(int sd, sockaddr* addr, socklen_t* addrlen);
    static size_t recv(int sd, void* recvBuf, size_t len, int flags);
    static size_t send(int sd, const void* msg, size_t len, int flags);
    static int close(int sd);
    // The peer's address text and port. IPv4 peers give dotted decimal,
    // IPv6 peers their usual text; ("", 0) when the peer cannot be read.
    static std::pair<std::string, int> getPeerInformation(int sd);

private:
    SocketFunctionImpl() = delete;
};

} // namespace Wexa::Net
