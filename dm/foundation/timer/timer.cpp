/*
 * Calls a handler on a thread that the timer owns, once or on whole periods counted from the
 * moment of arming. Arming changes the shared state under the mutex and wakes the thread only if
 * its present wait would end too late; run() then works out afresh from start_time what is left.
 * stop() and reset() merely clear the running flag, while terminate() ends the thread and joins
 * it.
 */
#include "oz/dm/foundation/timer.h"

namespace oz::dm::foundation {

Timer::Timer() : thread([this] { run(); }) {}

Timer::~Timer() { Timer::terminate(); }

bool Timer::user_flag() const { return user.load(); }
void Timer::set_user_flag(bool flag) { user.store(flag); }
bool Timer::is_running() const { return running.load(); }

void Timer::set_handler(std::function<void()> new_handler, std::uint32_t timeout)
{
    set_handler(std::move(new_handler), timeout, false);
}

void Timer::set_handler(std::function<void()> new_handler, std::uint32_t timeout, bool cyclic_mode)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex);
        handler = std::move(new_handler);
        timeout_ms = timeout;
        cyclic.store(cyclic_mode);
        running.store(true);
        start_time = Clock::now();
        ++armings;
        wake = wakes_too_late();
    }
    if (wake) {
        condition.notify_one();
    }
}

void Timer::start()
{
    bool wake = false;
    {
        std::lock_guard lock(mutex);
        running.store(true);
        start_time = Clock::now();
        ++armings;
        wake = wakes_too_late();
    }
    if (wake) {
        condition.notify_one();
    }
}

// The thread is not woken: it finds the timer stopped when its wait ends.
void Timer::stop()
{
    std::lock_guard lock(mutex);
    running.store(false);
}

// Needs the mutex. wake_at is max() in an open-ended wait, so any arming notifies, and min() while
// the thread is not waiting and will see the new state by itself. If the wait ends at 5000 ms, an
// expiry at 50 ms gives true.
bool Timer::wakes_too_late() const { return start_time + std::chrono::milliseconds(timeout_ms) < wake_at; }

void Timer::reset() { running.store(false); }

void Timer::terminate()
{
    terminate_flag.store(true);
    {
        // Without the mutex the notification could fall between the thread's look at the flags and
        // its sleep, and the join would wait on.
        std::lock_guard lock(mutex);
        running.store(false);
        condition.notify_one();
    }
    if (thread.joinable()) {
        thread.join();
    }
}

std::int64_t Timer::elapsed_ms() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_time).count();
}

void Timer::run()
{
    std::unique_lock lock(mutex);
    while (!terminate_flag.load()) {
        if (!running.load()) {
            wake_at = Clock::time_point::max();
            condition.wait(lock, [this] { return running.load() || terminate_flag.load(); });
            wake_at = Clock::time_point::min();
            continue;
        }
        // A timeout of 0 expires at once; the modulo would divide by zero.
        const std::int64_t elapsed = elapsed_ms();
        // Time left to the next whole period: with a period of 100 and 250 elapsed, 100 - 50 = 50,
        // so the expiry falls on 300 and the one at 200 is not made up.
        const std::int64_t remaining = timeout_ms > 0 ? timeout_ms - (elapsed % timeout_ms) : 0;
        if (remaining > 0) {
            wake_at = Clock::now() + std::chrono::milliseconds(remaining);
            condition.wait_for(lock, std::chrono::milliseconds(remaining));
            wake_at = Clock::time_point::min();
        }
        if (!running.load() || elapsed_ms() < timeout_ms) {
            continue;
        }
        if (!cyclic.load()) {
            running.store(false);
        }
        if (!handler) {
            if (timeout_ms == 0 && running.load()) {
                // A cyclic period of 0 without a handler would expire again
                // at once, for ever, with the mutex held: each expiry calls
                // nothing, so the thread waits for the next operation.
                const std::uint64_t seen = armings;
                wake_at = Clock::time_point::max();
                condition.wait(lock, [&] { return !running.load() || terminate_flag.load() || armings != seen; });
                wake_at = Clock::time_point::min();
            }
            continue;
        }
        // A copy, called unlocked: the handler may itself call stop() or set_handler(), which take
        // the mutex and may replace the stored function while it runs.
        auto call = handler;
        lock.unlock();
        call();
        lock.lock();
    }
}

} // namespace oz::dm::foundation
