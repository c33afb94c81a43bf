#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <sys/types.h>

#include "configuration_helper/json_socket.h"
#include "configuration_helper/socket.h"

namespace persistency {

struct Accepted_connection {
    std::unique_ptr<configuration_helper::JsonSocket> socket;
    uid_t peer_uid = 0;
    gid_t peer_gid = 0;
    pid_t peer_pid = 0;
    // The socket's descriptor, owned by `socket`: looked at only while it
    // lives.
    int descriptor = -1;
};

// Whether the client has hung up (or shut its sending side): nothing it
// could still ask for. Never waits; false without a descriptor.
bool has_hung_up(const Accepted_connection& connection) noexcept;

// The daemon's listening UNIX socket. Accepting also reads the peer's
// credentials, so admission can check them against the claimed application.
class Listening_socket {
public:
    Listening_socket();

    void bind(const std::string& path);
    void listen(int backlog);
    // Empty socket when interrupted or after stop(). Out of descriptors or
    // memory for a moment, it waits a little and tries again (saying so
    // once per spell) rather than ending the daemon.
    Accepted_connection accept();
    // Async-signal-safe: a lock-free flag and a single shutdown(2).
    void stop() noexcept;
    bool stopped() const noexcept { return stop_requested.load(); }

private:
    configuration_helper::Socket socket;
    std::atomic<bool> stop_requested{false};
    bool short_of_resources = false;
};

} // namespace persistency
