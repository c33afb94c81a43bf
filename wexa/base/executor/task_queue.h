#pragma once

// The executor's queue and running state, shared by the executor and its
// worker threads. Items wait in a vector reserved to the capacity; a
// fixed-delay item that is running keeps its slot (counted in m_reserved)
// until it is queued again or ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "ara/rest/allocator.h"

namespace ara::log {
class Logger;
}

namespace wexa::impl {

template <typename T>
struct ScheduledItem {
    T task;
    std::chrono::microseconds delay;
    std::chrono::steady_clock::time_point enqueued_at;
    // When it is due; equal due times keep their order of scheduling.
    std::chrono::steady_clock::time_point due_at;
    std::uint64_t sequence;
    bool periodic;
};

class TaskQueue {
public:
    using Item = ScheduledItem<std::packaged_task<void()>>;

    TaskQueue(std::size_t capacity, ara::log::Logger& logger);

    // Throws TimeoutError when the queue is full, InterruptionError
    // "Interrupted" once interrupted.
    void Offer(std::packaged_task<void()>&& task, std::chrono::microseconds delay, bool periodic);
    // A running fixed-delay task queues itself again into its own slot.
    // False (the slot given back) once the queue is interrupted.
    bool Requeue(std::packaged_task<void()>&& task, std::chrono::microseconds delay);
    // A running fixed-delay task that will not come back gives its slot up.
    void Release();

    // A worker's wait for due items: the due tasks in order, empty when
    // none came due within the wait; InterruptionError once interrupted.
    std::vector<Item> TakeDue();

    // First call: true, and every waiter is woken. Later calls: false.
    bool Interrupt();
    bool IsInterrupted() const;
    // What is queued, to be destroyed by the caller outside the lock.
    std::vector<Item> Drain();

    void SetRunning(bool running) { m_running.store(running); }
    bool IsRunning() const { return m_running.load(); }
    ara::log::Logger& Logger() const { return m_logger; }

    // The longest a worker sleeps between two looks at the queue.
    static constexpr std::chrono::milliseconds kMaxWait{100};

private:
    bool Full() const { return m_items.size() + m_reserved >= m_capacity; }

    const std::size_t m_capacity;
    std::vector<Item, ara::rest::StdAllocator<Item>> m_items;
    std::size_t m_reserved = 0;
    std::uint64_t m_sequence = 0;
    bool m_interrupted = false;
    std::atomic<bool> m_running{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_not_empty;
    ara::log::Logger& m_logger;
};

} // namespace wexa::impl
