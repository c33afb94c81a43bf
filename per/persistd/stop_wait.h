#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace persistency {

// A pause that another thread can cut short for good: the daemon's stop
// ends the waits of its start-up task at once. Thread-safe.
class Stop_wait {
public:
    // Waits `time`; false (at once) once stop() was called.
    bool pause(std::chrono::milliseconds time);
    void stop();
    bool stopped() const;

private:
    mutable std::mutex mutex;
    std::condition_variable stopped_changed;
    bool stop_called = false;
};

} // namespace persistency
