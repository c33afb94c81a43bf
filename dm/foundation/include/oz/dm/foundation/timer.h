#pragma once

// The timer's thread holds `mutex` except while it waits and while it calls
// the handler; the handler is called as a copy taken under the mutex, so a
// handler installed meanwhile from another thread never destroys the one that
// runs. Cyclic expiries fall on start + k * timeout: the start time is not
// advanced, so time spent in the handler does not add up as drift, and
// boundaries missed while the handler ran are skipped, not made up.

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

    std::atomic<bool> terminate_flag{false};
    std::atomic<bool> user{false};
    std::atomic<bool> running{false};
    std::atomic<bool> cyclic{false};
    std::mutex mutex;
    std::condition_variable condition;
    std::function<void()> handler;
    std::int64_t timeout_ms = 0;
    Clock::time_point start_time{};
    // Last, so that every member it uses exists when it starts.
    std::thread thread;
};

} // namespace oz::dm::foundation
