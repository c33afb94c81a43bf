#pragma once

// A flag that is set once and that any number of threads can wait for, with
// or without a time limit. The waiter that wakes up holds no lock it must
// take back, and setting the flag costs a system call only when somebody
// sleeps on it.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "nx/com/futex.h"

namespace nx::com {

class One_shot_event {
public:
    bool is_set() const noexcept { return m_word.load(std::memory_order_acquire) == state_set; }

    // Sets the flag and wakes every waiter; what the setter wrote before is
    // seen by every thread that finds the flag set.
    void set() noexcept
    {
        if (m_word.exchange(state_set, std::memory_order_acq_rel) == state_waited_for) {
            futex::wake_all(m_word);
        }
    }

    void wait() const noexcept
    {
        std::uint32_t state = m_word.load(std::memory_order_acquire);
        while (state != state_set) {
            if (announce(state)) {
                futex::wait(m_word, state_waited_for);
                state = m_word.load(std::memory_order_acquire);
            }
        }
    }

    // False when the deadline passed with the flag still unset.
    template <typename Clock, typename Duration>
    bool wait_until(const std::chrono::time_point<Clock, Duration>& deadline) const
    {
        std::uint32_t state = m_word.load(std::memory_order_acquire);
        while (state != state_set) {
            const auto now = Clock::now();
            if (now >= deadline) {
                return false;
            }
            if (announce(state)) {
                futex::wait_for(m_word, state_waited_for, capped(deadline - now));
                state = m_word.load(std::memory_order_acquire);
            }
        }
        return true;
    }

    template <typename Rep, typename Period>
    bool wait_for(const std::chrono::duration<Rep, Period>& timeout) const
    {
        if (timeout <= timeout.zero()) {
            return is_set();
        }
        // A limit beyond any deadline the clock can hold is no limit.
        if (timeout >= std::chrono::hours(24 * 365 * 100)) {
            wait();
            return true;
        }
        return wait_until(std::chrono::steady_clock::now() +
                          std::chrono::ceil<std::chrono::steady_clock::duration>(timeout));
    }

private:
    static constexpr std::uint32_t state_unset = 0;
    static constexpr std::uint32_t state_waited_for = 1;
    static constexpr std::uint32_t state_set = 2;

    // Marks the flag as waited for, so that set() wakes the sleepers; false
    // when the flag changed meanwhile (`state` then holds what it is now).
    bool announce(std::uint32_t& state) const noexcept
    {
        return state == state_waited_for ||
            m_word.compare_exchange_weak(state, state_waited_for, std::memory_order_acquire);
    }

    // Each sleep lasts at most an hour: the loop looks at the clock again,
    // and no conversion of a far deadline overflows.
    template <typename Remaining>
    static std::chrono::nanoseconds capped(Remaining remaining) noexcept
    {
        constexpr std::chrono::hours longest{1};
        if (remaining >= longest) {
            return longest;
        }
        return std::chrono::ceil<std::chrono::nanoseconds>(remaining);
    }

    mutable std::atomic<std::uint32_t> m_word{state_unset};
};

} // namespace nx::com
