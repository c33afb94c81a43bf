#pragma once

// The timer's thread holds `mutex` except while it waits and while it calls
// the handler; the handler is called as a copy taken under the mutex, so a
// handler installed meanwhile from another thread never destroys the one that
// runs. Cyclic expiries fall on start + k * timeout: the start time is not
// advanced, so time spent in the handler does not add up as drift, and
// boundaries missed while the handler ran are skipped, not made up. A cyclic
// timer of 0 ms calls its handler back to back, the mutex let go for each
// call; without a handler it has nothing to call and waits, armed, for the
// next operation instead of expiring again and again under the mutex.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "oz/dm/foundation/timer_if.h"

namespace oz::dm::foundation {

class Timer final : public Timer_if {
public:
    Timer();
    ~Timer() override;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    bool user_flag() const override;
    void set_user_flag(bool flag) override;
    bool is_running() const override;
    void set_handler(std::function<void()> handler, std::uint32_t timeout_ms) override;
    void set_handler(std::function<void()> handler, std::uint32_t timeout_ms, bool cyclic) override;
    void start() override;
    void stop() override;
    void reset() override;
    void terminate() override;

private:
    using Clock = std::chrono::steady_clock;

    void run();
    std::int64_t elapsed_ms() const;
    // Under the mutex: whether the thread's wait ends after the expiry just
    // set, so that it must be woken to wait again for the earlier time.
    bool wakes_too_late() const;

    std::atomic<bool> terminate_flag{false};
    std::atomic<bool> user{false};
    std::atomic<bool> running{false};
    std::atomic<bool> cyclic{false};
    std::mutex mutex;
    std::condition_variable condition;
    std::function<void()> handler;
    std::int64_t timeout_ms = 0;
    Clock::time_point start_time{};
    // Counts set_handler and start: what a cyclic timer of 0 ms without a
    // handler waits for, besides a stop and the end.
    std::uint64_t armings = 0;
    // When the thread's current wait ends: max while it waits for a start,
    // min while it is awake (it looks at the timer again before it waits).
    // Arming and stopping wake it only for an expiry earlier than this, so a
    // timer armed and stopped once a request costs its thread no wake-up.
    Clock::time_point wake_at = Clock::time_point::min();
    // Last, so that every member it uses exists when it starts.
    std::thread thread;
};

} // namespace oz::dm::foundation
