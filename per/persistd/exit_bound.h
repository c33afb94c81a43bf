#pragma once

#include <chrono>

namespace persistency {

// How long the exit's handlers (static destructors, the libraries' at-exit
// teardowns, a sanitizer's checks) may take once the daemon's own stop is
// done. Those that end take far less: the log's flush waits 2 s at most for
// a stuck writer, the log daemon's library 100 ms for its resend.
inline constexpr std::chrono::milliseconds exit_handlers_limit{3000};

// Ends the process with `code` the ordinary way, but at most `limit` later
// whatever the exit's handlers wait for: the log daemon's library joins its
// own threads at exit, and under the thread sanitizer that join has been
// seen to wait for ever. By then everything the daemon promised is on disk
// (its databases closed, the statistics written), so what a handler still
// held is all that is lost.
[[noreturn]] void exit_within(int code, std::chrono::milliseconds limit);

} // namespace persistency
