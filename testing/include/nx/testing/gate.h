#pragma once

// One side of an interleaving held at the point that matters: the held
// thread calls pass() there and waits until the test opens the gate; the
// test waits until it is held (wait_held), makes the other side act, then
// opens it. All waits are bounded (a broken test ends instead of hanging),
// and the gate opens when it goes, so that a failing assertion leaves no
// thread held: declare it after whatever joins the held threads (futures,
// jthreads), so that it goes first.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "nx/testing/wait.h"

namespace nx::testing {

class Gate {
public:
    Gate() = default;
    ~Gate() { open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // On the held thread: counts it as held and waits until open() (at most
    // `timeout`: false then). Once open, passes at once.
    bool pass(std::chrono::milliseconds timeout = default_timeout)
    {
        std::unique_lock lock(m_mutex);
        ++m_held;
        m_changed.notify_all();
        return m_changed.wait_for(lock, timeout, [this] { return m_open; });
    }

    // True once `count` threads have reached pass(), waiting at most `timeout`.
    bool wait_held(int count = 1, std::chrono::milliseconds timeout = default_timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_held >= count; });
    }

    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    bool is_open() const
    {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_held = 0;
    bool m_open = false;
};

} // namespace nx::testing
