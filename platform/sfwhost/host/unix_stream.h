#pragma once

// Thin wrappers of the UNIX stream socket calls the host's vehicle-bus link
// makes, each with a time bound; none throws.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sfwhost {

// A connected stream socket to `path`, retried until `wait` is over (the
// bus may come up a moment after the host, or have its backlog full); never
// blocks past `wait`; -1 with the reason in `why`.
int connect_unix(const std::string& path, std::chrono::milliseconds wait, std::string& why);

// Writes all `length` bytes, waiting at most `wait` for room in all; false
// when the peer is gone or does not read in time.
bool write_all(int fd, const uint8_t* data, std::size_t length, std::chrono::milliseconds wait);

// One read of up to `capacity` bytes, retried on EINTR: bytes read, 0 at the
// end of the stream, -1 on an error.
long read_some(int fd, uint8_t* data, std::size_t capacity);

}  // namespace sfwhost
