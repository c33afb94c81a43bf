#pragma once

// What the consumer processes connected to this process's inter-process
// endpoint may make it hold, and for how long. A process is told apart by
// its credentials (oz::com::utils::Peer: user and process id). Each figure
// is far above what a consumer that works asks for: it opens one connection
// to each provider process it uses, and asks there once for each instance.

#include <chrono>
#include <cstddef>

#include "oz/com/service/net/connection.h"

namespace oz::com::bridge::ipc::limits {

// A consumer keeps one connection to a provider; a few more cover one that
// is still being torn down.
inline constexpr std::size_t connections = 256;
inline constexpr std::size_t connections_per_process = 4;
// From the accept until the consumer's first message (a connect) is whole.
inline constexpr std::chrono::seconds opening_time{5};
// What waits for a consumer that does not read: a payload of any size while
// nothing else waits, and beside it up to the largest the framed RPC takes.
inline constexpr oz::com::service::net::Send_limits sending{16 * 1024 * 1024, 65536};
// Service instances one connection holds: those found and those still
// looked for. A repeated connect for one handle and instance is the first.
inline constexpr std::size_t services_per_connection = 1024;

} // namespace oz::com::bridge::ipc::limits
