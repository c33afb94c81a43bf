#pragma once

#include <chrono>

namespace persistency {

// How long the exit's handlers (static destructors, the libraries' at-exit
// teardowns, a sanitizer's checks) may take once the daemon's own stop is
// done. Those that end take far less, a sanitized build's too on a loaded
// machine (the log daemon's library resends for 100 ms at most); only a
// log writer stuck in its sink (the flush waits 2 s for it) loses its last
// lines.
inline constexpr std::chrono::milliseconds exit_handlers_limit{1000};

// Ends the process with `code` the ordinary way, but at most `limit` later
// whatever the exit's handlers wait for: the log daemon's library joins its
// own threads at exit, and under the thread sanitizer that join has been
// seen to wait for ever. By then everything the daemon promised is on disk
// (its databases closed, the statistics written), so what a handler still
// held is all that is lost.
[[noreturn]] void exit_within(int code, std::chrono::milliseconds limit);

} // namespace persistency
