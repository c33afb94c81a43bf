#include "nx/testing/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>

namespace nx::testing {

namespace {

std::uint16_t free_port(int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!bound) {
        throw std::runtime_error("no free loopback port");
    }
    return ntohs(address.sin_port);
}

} // namespace

std::uint16_t free_tcp_port() { return free_port(SOCK_STREAM); }

std::uint16_t free_udp_port() { return free_port(SOCK_DGRAM); }

std::string socket_path(const Temp_dir& folder, const std::string& name)
{
    auto path = folder.file(name);
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        throw std::length_error("socket path too long for sun_path: " + path);
    }
    return path;
}

} // namespace nx::testing
