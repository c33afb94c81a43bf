#include "oz/com/reachability/daemon_reachability.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "oz/com/service/net/endpoint.h"

namespace oz::com::reachability {

namespace {

// As the runtime's connect to its registry: tried again every 10 ms while
// the backlog is full, for 10 s at most.
constexpr std::chrono::milliseconds backlog_retry{10};
constexpr std::chrono::seconds backlog_time_limit{10};

// The socket as a user reads it: an abstract name with its leading '@'.
std::string printable(std::string_view path)
{
    if (!path.empty() && path.front() == '\0') {
        return "@" + std::string(path.substr(1));
    }
    return std::string(path);
}

} // namespace

std::string registry_endpoint_from_environment()
{
    const char* path = std::getenv("NX_ARASVCBROKERD");
    if (path == nullptr) {
        return "";
    }
    return std::string(std::getenv("NX_ARACOM_ABSTRACT_UDS") != nullptr ? "auds://" : "uds://") + path;
}

std::string registry_unreachable(const std::string& endpoint)
{
    const std::string text = endpoint.empty() ? std::string("uds://") + default_registry_path : endpoint;
    oz::com::service::net::Endpoint parsed;
    try {
        parsed = oz::com::service::net::Endpoint::from_string(text);
    } catch (const std::exception& error) {
        return "the communication daemon's endpoint \"" + text + "\" is not valid: " + error.what();
    }
    if (!parsed.is_local()) {
        return "";
    }
    const std::string_view path = parsed.path();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());

    // Non-blocking: a connect that the listener's full backlog turns away is
    // made again, as the runtime's own is, until one deadline passes; a
    // signal that falls meanwhile neither ends the probe nor starts its time
    // again.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return std::string("cannot create a socket to reach the communication daemon: ") + std::strerror(errno);
    }
    const auto give_up = std::chrono::steady_clock::now() + backlog_time_limit;
    int result = 0;
    int error = 0;
    for (;;) {
        result = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), length);
        error = errno;
        if (result == 0 || (error != EAGAIN && error != EINTR) || std::chrono::steady_clock::now() >= give_up) {
            break;
        }
        std::this_thread::sleep_for(backlog_retry);
    }
    ::close(descriptor);
    if (result == 0) {
        return "";
    }
    return "the communication daemon (svcbrokerd) is not reachable at " + printable(path) + ": " +
           std::strerror(error);
}

} // namespace oz::com::reachability
