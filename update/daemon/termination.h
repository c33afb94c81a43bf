#pragma once

// The end of the daemon: SIGINT and SIGTERM are blocked in every thread
// from the start and taken by the service thread alone with sigwait, so no
// handler ever runs inside an installation or a middleware thread.

#include <unordered_set>

namespace ara::ucm::daemon {

// Blocks the termination signals in the calling thread; threads started
// afterwards inherit the mask. Call first thing in main.
void block_termination_signals();

// The signals that end the wait; clears the termination flag.
void install_signal_handlers(const std::unordered_set<int>& signals);
// Returns once one of the installed signals has arrived (at once when one
// already did).
void wait_for_termination();
void remove_signal_handlers();

} // namespace ara::ucm::daemon
