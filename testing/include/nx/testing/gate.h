#pragma once

// A gate that holds the threads which wait at it until the test opens it:
// a fake or a hook waits there at the point where two threads are to meet.
// It opens when it goes, so that a failed assertion leaves no thread held;
// declare it after whatever joins the held threads (futures, jthreads), so
// that it goes first.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "nx/testing/wait.h"

namespace nx::testing {

class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { open(); }

    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    // Returns once the gate is open (at most `timeout`: false then), and
    // counts the thread as having arrived meanwhile.
    bool wait(std::chrono::milliseconds timeout = default_timeout)
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        return m_changed.wait_for(lock, timeout, [&] { return m_open; });
    }

    // True once `count` threads have come to the gate (within `timeout`).
    bool wait_for_arrivals(int count, std::chrono::milliseconds timeout = default_timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_arrived >= count; });
    }

    bool is_open() const
    {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_arrived = 0;
};

} // namespace nx::testing
