#pragma once

// What the consumer processes connected to this process's inter-process
// endpoint may make it hold, and for how long. A process is told apart by
// its credentials (oz::com::utils::Peer: user and process id). Each figure
// is far above what a consumer that works asks for: it opens one connection
// to each provider process it uses, and asks there once for each instance.

#include <chrono>
#include <cstddef>

namespace oz::com::bridge::ipc::limits {

inline constexpr std::size_t connections = 256;
inline constexpr std::size_t connections_per_process = 16;
// From the accept until the consumer's first message (a connect) is whole.
inline constexpr std::chrono::seconds opening_time{5};
// Service instances one connection holds: those found and those still
// looked for. A repeated connect for one handle and instance is the first.
inline constexpr std::size_t services_per_connection = 1024;

} // namespace oz::com::bridge::ipc::limits
