#pragma once

// The lock of a header's fields and of each object-graph node. These are
// taken many times per request and nearly always by one thread, often by
// code that holds no other: an uncontended take is one compare-exchange and
// a release one exchange, inline, where a std::mutex costs two calls into
// the thread library. A contended take sleeps in the kernel until the holder
// lets go. Not recursive; Lockable, for std::lock_guard and std::scoped_lock.

#include <atomic>

namespace ara::rest::util {

class LightLock {
public:
    LightLock() = default;
    LightLock(const LightLock&) = delete;
    LightLock& operator=(const LightLock&) = delete;

    void lock() noexcept
    {
        int seen = 0;
        if (!m_state.compare_exchange_strong(seen, 1, std::memory_order_acquire)) {
            wait_for(seen);
        }
    }
    bool try_lock() noexcept
    {
        int seen = 0;
        return m_state.compare_exchange_strong(seen, 1, std::memory_order_acquire);
    }
    void unlock() noexcept
    {
        if (m_state.exchange(0, std::memory_order_release) == 2) {
            m_state.notify_one();
        }
    }

private:
    [[gnu::noinline]] void wait_for(int seen) noexcept
    {
        // Marked as wanted before sleeping, so that the release wakes us.
        if (seen != 2) {
            seen = m_state.exchange(2, std::memory_order_acquire);
        }
        while (seen != 0) {
            m_state.wait(2, std::memory_order_relaxed);
            seen = m_state.exchange(2, std::memory_order_acquire);
        }
    }

    // 0 free, 1 held, 2 held and someone may be asleep on it.
    std::atomic<int> m_state{0};
};

} // namespace ara::rest::util
