#include "nx/testing/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

namespace nx::testing {

namespace {

// Handed out from below the kernel's ephemeral range (32768 and up): a port
// the kernel picked for a bind to port 0 is also the next source port of
// any connect on the machine, and one of the suite's thousands of loopback
// connects could take it before the peer the port was meant for binds it.
constexpr std::uint16_t k_first_port = 21000;
constexpr std::uint16_t k_ports = 9000;

bool can_bind(int type, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The next port to try, from a counter that every test program of the
// machine shares (a file under the temporary folder, taken in turn with a
// lock): two programs running side by side get different ports until the
// range wraps. Where the file cannot be used, a random port.
int next_offset()
{
    static std::mt19937 pick{std::random_device{}()};
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/nx_testing_ports";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::fchmod(fd, 0666); // programs that dropped their privileges take turns too
        std::uint32_t counter = 0;
        if (::flock(fd, LOCK_EX) == 0) {
            if (::pread(fd, &counter, sizeof counter, 0) != static_cast<ssize_t>(sizeof counter)) {
                counter = static_cast<std::uint32_t>(pick());
            }
            ++counter;
            const bool kept = ::pwrite(fd, &counter, sizeof counter, 0) == static_cast<ssize_t>(sizeof counter);
            ::flock(fd, LOCK_UN);
            ::close(fd);
            if (kept) {
                return static_cast<int>(counter % k_ports);
            }
        } else {
            ::close(fd);
        }
    }
    return std::uniform_int_distribution<int>(0, k_ports - 1)(pick);
}

std::uint16_t free_port(int type)
{
    // Never one this process handed out lately, whose peer may not have
    // bound it yet.
    static std::mutex mutex;
    static std::deque<std::uint16_t> recent;
    const std::lock_guard lock(mutex);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<std::uint16_t>(k_first_port + next_offset());
        if (std::find(recent.begin(), recent.end(), port) == recent.end() && can_bind(type, port)) {
            recent.push_back(port);
            if (recent.size() > 512) {
                recent.pop_front();
            }
            return port;
        }
    }
    throw std::runtime_error("no free loopback port");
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
