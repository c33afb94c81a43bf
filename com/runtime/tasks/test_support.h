#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "nx/testing/wait.h"

namespace oz::com::test {

// Generous bound for anything the tests wait on; only reached when the code
using nx::testing::default_timeout;
// How long the tests watch for something that must NOT happen.
inline constexpr auto short_watch = std::chrono::milliseconds(100);

// A flag that threads can block on until another thread opens it.
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

    bool wait_for(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return m_open; });
    }

    bool wait() { return wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(default_timeout)); }

    bool is_open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open{false};
};

} // namespace oz::com::test
