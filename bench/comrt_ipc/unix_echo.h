#pragma once

// Length-prefixed frames over a connected UNIX stream socket: a u32 byte
// count in host order, then the bytes. The reference transport of the
// cross-process call benchmark.

#include <cstdint>
#include <string>
#include <vector>

namespace nx::bench::ipc {

// A listening socket at `path` (a stale file there is removed first);
// -1 on failure.
int listen_unix(const std::string& path);
// A socket connected to `path`; -1 on failure.
int connect_unix(const std::string& path);

// Writes one frame; false when the peer has gone.
bool write_frame(int fd, const std::vector<std::uint8_t>& bytes);
// Reads one frame into `bytes`; false at end of stream or on error.
bool read_frame(int fd, std::vector<std::uint8_t>& bytes);

// Answers every frame on the one connection accepted on `listener` with the
// same bytes, until the peer closes it.
void serve_echo(int listener);
// Answers every connection accepted on `listener`, each on a thread of its
// own, until accepting fails (the listener was shut down).
void serve_echo_each(int listener);

} // namespace nx::bench::ipc
