#pragma once

// What the registry socket lets the processes connected to it make the
// daemon hold, and for how long. A process is told apart by its credentials
// (oz::com::utils::Peer: user and process id); the daemon's own process is
// not counted. Each figure is far above what a process that works asks for.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "oz/com/service/net/connection.h"

namespace oz::com::registry::limits {

// A process holds one registry connection; a few more cover one that is
// still being torn down, and a process that runs several runtimes.
inline constexpr std::size_t connections = 512;
inline constexpr std::size_t connections_per_process = 8;
// All processes of one user together: a quarter (see per_user below).
inline constexpr std::size_t connections_per_user = connections / 4;
// From the accept until the first message (connect) is whole.
inline constexpr std::chrono::seconds opening_time{5};
// A registry message carries a few names.
inline constexpr std::uint32_t max_message_bytes = 64 * 1024;
// Answers and notifications waiting for a process that does not read.
inline constexpr oz::com::service::net::Send_limits sending{1024 * 1024, 16384};

// Finds and registrations kept for the processes, and the bytes of their
// names (service id and instance id).
struct Holdings {
    std::size_t finds;
    std::size_t registrations;
    std::size_t name_bytes;
};
inline constexpr Holdings per_process{1024, 1024, 256 * 1024};
// All processes of one user together: a quarter of all, so that the
// processes of one user (a fork loop, an application its supervisor starts
// again and again) leave room for everybody else. User 0 and the daemons'
// own users are users like any other; only the daemon's own process, which
// reaches the registry without a connection, is not counted.
inline constexpr Holdings per_user{4096, 4096, 1024 * 1024};
// Registration ids are 16 bits wide; far fewer live at once.
inline constexpr Holdings in_all{16384, 16384, 4 * 1024 * 1024};

} // namespace oz::com::registry::limits
