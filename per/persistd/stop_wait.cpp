/*
 * A mutex-guarded flag that nothing clears again ends the current pause and later ones.
 */
#include "stop_wait.h"

namespace persistency {

bool Stop_wait::pause(std::chrono::milliseconds time)
{
    std::unique_lock lock(mutex);
    // The predicate is checked before waiting, so an earlier stop isn't missed.
    return !stopped_changed.wait_for(lock, time, [this] { return stop_called; });
}

void Stop_wait::stop()
{
    {
        const std::lock_guard guard(mutex);
        stop_called = true;
    }
    stopped_changed.notify_all();
}

bool Stop_wait::stopped() const
{
    const std::lock_guard guard(mutex);
    return stop_called;
}

} // namespace persistency
