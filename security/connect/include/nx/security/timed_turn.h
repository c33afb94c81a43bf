#pragma once

// One caller at a time, with a wait for the turn that can end at a
// deadline: a caller whose own bound has passed leaves the line instead of
// waiting for everyone ahead of it. Lockable as a mutex (std::lock_guard,
// std::unique_lock with a time point). Built on a condition variable: the
// timed lock of std::timed_mutex on the steady clock is a call that this
// toolchain's ThreadSanitizer does not see.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nx::security {

class Timed_turn {
public:
    // True with the turn taken; false once `deadline` passed first.
    template <typename Clock, typename Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline)
    {
        std::unique_lock lock(m_mutex);
        if (!m_free.wait_until(lock, deadline, [this] { return !m_taken; })) {
            return false;
        }
        m_taken = true;
        return true;
    }

    // Without a bound: only for callers whose holders each keep the turn
    // for a bounded time.
    void lock()
    {
        std::unique_lock lock(m_mutex);
        m_free.wait(lock, [this] { return !m_taken; });
        m_taken = true;
    }

    void unlock()
    {
        {
            std::lock_guard lock(m_mutex);
            m_taken = false;
        }
        m_free.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_taken = false;
};

} // namespace nx::security
