#pragma once

// Signals falling on one thread at a steady pace, for the tests of a wait
// with a deadline: every blocking call of that thread (poll, a read under a
// receive time-out, a connect, a sleep) is interrupted again and again, so a
// wait that starts its time-out afresh after EINTR never ends while the
// rain lasts. The handler does nothing, or works for a given time as a
// program's own handler may (then a wait resumed with the time it had left
// when the signal came loses that much at every signal), and is installed
// without SA_RESTART, as a program's own handler often is; the signal's
// earlier disposition is put back when the rain stops. One rain at a time
// in a process. Declare it after what the target thread uses, so that the
// rain stops first (header only).
//
// Handlers that work most of each period need the pace `while_asleep`: on
// a loaded machine the next signal is otherwise already pending whenever a
// handler returns, and the target runs nothing but handlers, however its
// wait is written. With it, each signal waits, past its period, until the
// one before was handled and the target sleeps in the kernel again (waits
// for something), so the signals fall on the wait and never on the code
// around it.

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "nx/testing/blocked_signals.h"
#include "nx/testing/thread_state.h"

namespace nx::testing {

class Signal_rain {
public:
    enum class Pace {
        // A signal every period.
        steady,
        // A period after the one before, once that one was handled and the
        // target sleeps again (see the top).
        while_asleep,
    };

    // Signals `target` with `signal` every `period` until stop() or the end
    // of the object; each signal's handler runs for `handler_time`.
    Signal_rain(pthread_t target, std::chrono::milliseconds period, int signal = SIGUSR2,
                std::chrono::microseconds handler_time = {}, Pace pace = Pace::steady)
        : m_signal(signal)
    {
        handler_nanoseconds().store(std::chrono::nanoseconds(handler_time).count());
        handled().store(0);
        handled_on().store(0);
        struct sigaction quiet {};
        quiet.sa_handler = [](int) {
            handled_on().store(static_cast<pid_t>(::gettid()));
            work_for(handler_nanoseconds().load());
            ++handled();
        };
        sigemptyset(&quiet.sa_mask);
        quiet.sa_flags = 0; // no SA_RESTART: the interrupted call returns EINTR
        ::sigaction(m_signal, &quiet, &m_previous);
        // A handler of the test's (the target's own, for one) must not run
        // on the thread that sends the signals.
        m_thread = without_signals([&] { return std::thread([this, target, period, pace] { rain(target, period, pace); }); });
    }

    ~Signal_rain() { stop(); }
    Signal_rain(const Signal_rain&) = delete;
    Signal_rain& operator=(const Signal_rain&) = delete;

    // Ends the rain; the signal's earlier disposition is back on return.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped) {
                return;
            }
            m_stopped = true;
        }
        m_stop.notify_all();
        m_thread.join();
        // A signal sent but not yet delivered (the target blocks it for a
        // while) would meet the earlier disposition, often the default that
        // ends the process: ignoring the signal first discards it.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(m_signal, &ignore, nullptr);
        ::sigaction(m_signal, &m_previous, nullptr);
    }

    // How many signals were sent so far.
    int sent() const { return m_sent.load(); }

private:
    void rain(pthread_t target, std::chrono::milliseconds period, Pace pace)
    {
        ::pthread_setname_np(::pthread_self(), "nx_signal_rain");
        std::unique_lock lock(m_mutex);
        while (!m_stopped) {
            if (m_stop.wait_for(lock, period, [this] { return m_stopped; })) {
                break;
            }
            // Looked at every millisecond; the target is known once it
            // handled the first signal.
            while (pace == Pace::while_asleep && m_sent > 0 &&
                   !(handled().load() >= m_sent.load() && thread_sleeps(handled_on().load()))) {
                if (m_stop.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_stopped; })) {
                    return;
                }
            }
            if (::pthread_kill(target, m_signal) != 0) {
                break; // the thread has ended
            }
            ++m_sent;
        }
    }

    static std::atomic<long long>& handler_nanoseconds()
    {
        static std::atomic<long long> nanoseconds{0};
        return nanoseconds;
    }

    // Handlers run to their end, and the thread they ran on.
    static std::atomic<int>& handled()
    {
        static std::atomic<int> count{0};
        return count;
    }
    static std::atomic<pid_t>& handled_on()
    {
        static std::atomic<pid_t> thread{0};
        return thread;
    }

    // Busy for that long on the monotonic clock; safe in a signal handler.
    static void work_for(long long nanoseconds)
    {
        if (nanoseconds <= 0) {
            return;
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long until = now.tv_sec * 1'000'000'000LL + now.tv_nsec + nanoseconds;
        do {
            ::clock_gettime(CLOCK_MONOTONIC, &now);
        } while (now.tv_sec * 1'000'000'000LL + now.tv_nsec < until);
    }

    int m_signal;
    struct sigaction m_previous {};
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopped = false;
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

} // namespace nx::testing
