#pragma once

#include <string>

#include "oz/com/identity.h"

namespace oz::com::utils {

// A local server's peer as its shares count it: a UNIX peer by its user and
// its process (SO_PEERCRED; the group takes no part), an IP peer by its
// address without the port, and every peer whose credentials could not be
// read as one and the same.
struct Peer {
    // Equal for connections of the same peer; a key for hash maps.
    std::string key;
    // For incidents: "uid 1000 pid 42", "127.0.0.1", "unknown peer".
    std::string text;
};

Peer peer_of(const Identity& identity);

} // namespace oz::com::utils
