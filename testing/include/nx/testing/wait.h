#pragma once

// Waiting in tests. A wait ends as soon as its condition holds, so the
// time-out is generous: only broken code ever waits that long, and a slow,
// sanitized build on a loaded machine must not fail a correct test.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace nx::testing {

inline constexpr std::chrono::milliseconds default_timeout = std::chrono::seconds(30);

// Polls `condition` every millisecond until it holds; false when it still
// does not after `timeout`.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds timeout = default_timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits on `changed` until `predicate` holds under `mutex`; for recorders
// that notify when they record.
template <typename Predicate>
bool wait_until(std::mutex& mutex, std::condition_variable& changed, Predicate predicate,
                std::chrono::milliseconds timeout = default_timeout)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, predicate);
}

} // namespace nx::testing
