#pragma once

#include <cstdint>

namespace oz::plk::log {

// Waits (a couple of seconds at most) until every message logged before the
// call has reached the sinks: messages below the error levels are written by
// the log layer's own thread a moment after they are logged. A process's
// exit does the same by itself.
void flush();

// Messages dropped so far because the queue to the log's thread was full
// (the log itself says so too); for benchmarks and tests.
std::uint64_t dropped_messages();

} // namespace oz::plk::log
