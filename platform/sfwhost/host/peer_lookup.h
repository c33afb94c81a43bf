#pragma once

// Who is behind a local TCP connection: the process that holds the client's
// socket, found by the client's address and port and the server's port in
// the kernel's TCP tables, then among the processes' open files.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sfwhost {

struct Peer_process {
    pid_t pid;
    uid_t uid;
    gid_t gid;
};

// `proc` is the process file system's root (tests point it elsewhere).
std::optional<Peer_process> find_peer_process(const std::string& peer_address, std::uint16_t peer_port,
                                              std::uint16_t host_port, const std::string& proc = "/proc");

} // namespace sfwhost
