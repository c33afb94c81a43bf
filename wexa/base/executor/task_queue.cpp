#include "executor/task_queue.h"

#include <algorithm>
#include <iterator>

#include "wexa/scheduled_task_executor.h"

namespace wexa::impl {

namespace {

// now + delay, saturated: a delay beyond the clock's range is due never.
std::chrono::steady_clock::time_point due_after(std::chrono::steady_clock::time_point now,
                                                std::chrono::microseconds delay)
{
    const auto room = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::time_point::max() - now);
    return delay >= room ? std::chrono::steady_clock::time_point::max() : now + delay;
}

} // namespace

TaskQueue::TaskQueue(std::size_t capacity, ara::log::Logger& logger)
    : m_capacity(capacity),
      m_items(ara::rest::StdAllocator<Item>(ara::rest::GetDefaultAllocator())),
      m_logger(logger)
{
    // The capacity is the limit: no put below it allocates.
    m_items.reserve(capacity);
}

void TaskQueue::Offer(std::packaged_task<void()>&& task, std::chrono::microseconds delay, bool periodic)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_interrupted) {
            throw InterruptionError("Interrupted");
        }
        // Nobody waits for room: a producer on an I/O or timer thread must
        // never stall behind the workers.
        if (Full()) {
            throw TimeoutError("BlockingQueue timed out while waiting for capacity to become available");
        }
        const auto now = std::chrono::steady_clock::now();
        m_items.push_back(Item{std::move(task), delay, now, due_after(now, delay), m_sequence++, periodic});
    }
    m_not_empty.notify_one();
}

bool TaskQueue::Requeue(std::packaged_task<void()>&& task, std::chrono::microseconds delay)
{
    {
        std::lock_guard lock(m_mutex);
        --m_reserved;
        if (m_interrupted) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        m_items.push_back(Item{std::move(task), delay, now, due_after(now, delay), m_sequence++, true});
    }
    m_not_empty.notify_one();
    return true;
}

void TaskQueue::Release()
{
    std::lock_guard lock(m_mutex);
    --m_reserved;
}

std::vector<TaskQueue::Item> TaskQueue::TakeDue()
{
    std::unique_lock lock(m_mutex);
    const auto limit = std::chrono::steady_clock::now() + kMaxWait;
    for (;;) {
        if (m_interrupted) {
            throw InterruptionError("Interrupted");
        }
        const auto now = std::chrono::steady_clock::now();
        auto wake = limit;
        bool any_due = false;
        for (const auto& item : m_items) {
            if (item.due_at <= now) {
                any_due = true;
                break;
            }
            wake = std::min(wake, item.due_at);
        }
        if (any_due) {
            break;
        }
        if (now >= limit) {
            return {};
        }
        // The steady clock: a wall-clock jump neither stalls nor hurries.
        m_not_empty.wait_until(lock, wake);
    }

    const auto now = std::chrono::steady_clock::now();
    const auto first_due = std::stable_partition(m_items.begin(), m_items.end(),
                                                 [now](const Item& item) { return item.due_at > now; });
    std::vector<Item> due(std::make_move_iterator(first_due), std::make_move_iterator(m_items.end()));
    m_items.erase(first_due, m_items.end());
    std::stable_sort(due.begin(), due.end(), [](const Item& a, const Item& b) {
        return a.due_at != b.due_at ? a.due_at < b.due_at : a.sequence < b.sequence;
    });
    for (const auto& item : due) {
        if (item.periodic) {
            ++m_reserved;
        }
    }
    return due;
}

bool TaskQueue::Interrupt()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_interrupted) {
            return false;
        }
        m_interrupted = true;
    }
    m_not_empty.notify_all();
    return true;
}

bool TaskQueue::IsInterrupted() const
{
    std::lock_guard lock(m_mutex);
    return m_interrupted;
}

std::vector<TaskQueue::Item> TaskQueue::Drain()
{
    std::lock_guard lock(m_mutex);
    std::vector<Item> items(std::make_move_iterator(m_items.begin()), std::make_move_iterator(m_items.end()));
    m_items.clear();
    return items;
}

} // namespace wexa::impl
