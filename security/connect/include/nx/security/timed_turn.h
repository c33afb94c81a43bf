#pragma once

// One caller at a time, with a wait for the turn that can end at a
// deadline: a caller whose own bound has passed leaves the line instead of
// waiting for everyone ahead of it. Lockable as a mutex (std::lock_guard,
// std::unique_lock with a time point). Built on condition variables: the
// timed lock of std::timed_mutex on the steady clock is a call that this
// toolchain's ThreadSanitizer does not see.
//
// Turns go in the order the callers came: the one that lets go hands the
// turn to the caller that has waited longest, and wakes that one only. A
// mutex or one shared condition variable lets the holder that at once asks
// again take the turn back before the woken waiter runs; a thread that
// calls again and again would then hold every other caller out until each
// one's deadline, for as long as it goes on.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace nx::security {

class Timed_turn {
public:
    // True with the turn taken; false once `deadline` passed first (the
    // caller has then left the line).
    template <typename Clock, typename Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline)
    {
        std::unique_lock lock(m_mutex);
        if (!m_taken) {
            m_taken = true;
            return true;
        }
        Waiter self;
        m_waiting.push_back(&self);
        while (!self.granted) {
            if (self.wake.wait_until(lock, deadline) == std::cv_status::timeout && !self.granted) {
                m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), &self));
                return false;
            }
        }
        return true;
    }

    // Without a bound: only for callers whose holders each keep the turn
    // for a bounded time.
    void lock()
    {
        std::unique_lock lock(m_mutex);
        if (!m_taken) {
            m_taken = true;
            return;
        }
        Waiter self;
        m_waiting.push_back(&self);
        self.wake.wait(lock, [&] { return self.granted; });
    }

    void unlock()
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty()) {
            m_taken = false;
            return;
        }
        // Handed over: the turn stays taken, now by the next caller. Woken
        // under the mutex, since the waiter's condition variable is its own
        // and goes as soon as the waiter returns.
        Waiter* next = m_waiting.front();
        m_waiting.pop_front();
        next->granted = true;
        next->wake.notify_one();
    }

private:
    struct Waiter {
        std::condition_variable wake;
        bool granted = false;
    };

    std::mutex m_mutex;
    bool m_taken = false;
    // The callers waiting, the longest first; each entry lives on its
    // caller's stack until it has the turn or has left.
    std::deque<Waiter*> m_waiting;
};

} // namespace nx::security
