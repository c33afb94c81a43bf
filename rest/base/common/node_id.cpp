/*
 * Reads the address with an ioctl on a socket that is opened for this one question; any failure
 * gives an empty optional.
 */
#include "node_id.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace ara::rest::impl {

std::optional<std::array<std::uint8_t, 6>> read_hardware_address(const char* interface_name)
{
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    ifreq request{};
    // Stops one short of the zeroed field, so the name stays terminated; a longer name is cut.
    std::strncpy(request.ifr_name, interface_name, IFNAMSIZ - 1);
    const int result = ::ioctl(fd, SIOCGIFHWADDR, &request);
    ::close(fd);
    if (result != 0) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 6> address{};
    std::memcpy(address.data(), request.ifr_hwaddr.sa_data, address.size());
    return address;
}

} // namespace ara::rest::impl
