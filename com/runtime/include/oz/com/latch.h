#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace oz::com {

// One-shot count-down latch. The destructor waits for the release, so no
// waiter can be left on a destroyed latch.
class latch {
public:
    explicit latch(std::int64_t count);
    ~latch();

    latch(const latch&) = delete;
    latch& operator=(const latch&) = delete;

    void count_down(std::int64_t amount);
    void wait();

private:
    void release();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::atomic<std::int64_t> m_count;
    bool m_released;
};

} // namespace oz::com
