#pragma once

// The kit's own threads (a child's output reader, the case watchdog, the
// sender of a signal rain, a usage watcher) must never run a handler that
// a test or the code under test installs: the kernel hands a signal sent
// to the process (SIGCHLD, a kill of the program) to any thread that does
// not block it, and a handler run there meets state its owner never
// expected on that thread (a child's end told while its manager closes a
// pipe). `without_signals(start)` calls `start`, which makes the thread,
// with every signal blocked on the calling thread: the new thread inherits
// that mask and so blocks them all from its first instruction, and the
// caller's mask is back on return (header only).

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace nx::testing {

template <typename Start>
auto without_signals(Start&& start)
{
    struct Masked {
        Masked()
        {
            sigset_t all;
            ::sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, &previous);
        }
        ~Masked() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
        Masked(const Masked&) = delete;
        Masked& operator=(const Masked&) = delete;
        sigset_t previous;
    } const masked;
    return std::forward<Start>(start)();
}

} // namespace nx::testing
