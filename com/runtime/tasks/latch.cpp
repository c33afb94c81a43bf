#include "oz/com/latch.h"

namespace oz::com {

latch::latch(std::int64_t count) : m_count(count), m_released(false)
{
    // Nothing to count down: waiting on it must not block forever.
    if (count <= 0) {
        m_released = true;
    }
}

latch::~latch() { wait(); }

void latch::count_down(std::int64_t amount)
{
    const std::int64_t before = m_count.fetch_sub(amount, std::memory_order_acq_rel);
    // Only the step that reaches (or jumps over) zero releases; steps taken
    // after that find the counter already at or below zero.
    if (before > 0 && before <= amount) {
        release();
    }
}

void latch::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Ends once the counts down have reached zero: the owner of the latch
    // sees to it that they do.
    m_cv.wait(lock, [this] { return m_released; });
}

void latch::release()
{
    // Notified under the lock: a waiter in the destructor cannot finish and
    // free the latch before notify_all() is done with it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
}

} // namespace oz::com
