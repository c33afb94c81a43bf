#pragma once

// A local peer of a daemon's socket: the process at the other end, as the
// kernel names it (SO_PEERCRED: user and process id; many processes share a
// user, and one user may run many processes).

#include <sys/socket.h>
#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>

namespace oz::plk::peers {

struct Peer {
    uid_t uid = 0;
    pid_t pid = 0;
    auto operator<=>(const Peer&) const = default;
    // "uid=U pid=P", for log lines.
    std::string text() const;
};

// The credentials of a connected UNIX socket's other end; nothing when the
// kernel names none.
std::optional<ucred> credentials_of(int descriptor);
std::optional<Peer> peer_of(int descriptor);

// Appended to the full line of a peer's first failure.
std::string further_failures_note(const Peer& peer);

} // namespace oz::plk::peers
