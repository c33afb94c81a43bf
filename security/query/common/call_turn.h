#pragma once

// One caller at a time on a query connection, each caller within one
// deadline for its wait for the turn and its dialog together: a caller
// queued behind slow ones leaves at its own deadline, instead of waiting one
// more dialog for every caller ahead of it.

#include <mutex>

#include "nx/security/timed_turn.h"
#include "stream_socket.h"

namespace mbrt_socket {

// `turn`, held unless `deadline` passed first; the caller then answers as a
// dialog that timed out, and starts no work. Without a deadline (no read
// time-out) it waits as long as the dialogs ahead take, which is what such
// a client asked for.
inline std::unique_lock<nx::security::Timed_turn> TurnBy(nx::security::Timed_turn& turn, const Deadline& deadline)
{
    if (!deadline) {
        return std::unique_lock(turn);
    }
    std::unique_lock held(turn, *deadline);
    // A turn that fell free just as the deadline passed is no use either:
    // it goes on to the next caller.
    if (held && std::chrono::steady_clock::now() >= *deadline) {
        held.unlock();
    }
    return held;
}

} // namespace mbrt_socket
