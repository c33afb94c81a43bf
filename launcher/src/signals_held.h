#pragma once

// The signals procstarter handles (stop requests, its children's ends) are
// handled on its main thread only. They are held back on the calling thread
// while an object of this class lives; a thread started meanwhile (the log
// library's, the communication runtime's, a child's waiter) keeps them held
// for good. A handler run on such a thread meets that thread's own end: the
// log library joins its threads among the exit handlers, and a sanitizer's
// bookkeeping of threads hangs that exit when one of them ran the handler.

#include <pthread.h>
#include <signal.h>

namespace oz::plk::launcher {

class Stop_signals_held {
public:
    Stop_signals_held()
    {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGCHLD);
        ::pthread_sigmask(SIG_BLOCK, &held, &m_before);
    }
    ~Stop_signals_held() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    Stop_signals_held(const Stop_signals_held&) = delete;
    Stop_signals_held& operator=(const Stop_signals_held&) = delete;

private:
    sigset_t m_before{};
};

} // namespace oz::plk::launcher
