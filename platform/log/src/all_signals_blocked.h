#pragma once

#include <pthread.h>
#include <signal.h>

namespace oz::plk::log {

// Every signal blocked on this thread while it lives: a thread started
// meanwhile takes the mask and never runs a program's handler (a stop that
// ends the process there would have that very thread joined at exit).
class All_signals_blocked {
public:
    All_signals_blocked()
    {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &m_before);
    }
    ~All_signals_blocked() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    All_signals_blocked(const All_signals_blocked&) = delete;
    All_signals_blocked& operator=(const All_signals_blocked&) = delete;

private:
    sigset_t m_before{};
};

} // namespace oz::plk::log
