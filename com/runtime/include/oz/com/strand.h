#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "oz/com/static_thread_pool.h"
#include "oz/com/task_dispatcher.h"

namespace oz::com {

// Runs its tasks one at a time in posting order on a shared pool. Each task is
// one pool job, so strands sharing a pool take turns.
//
// Destroying a strand discards the tasks that have not started and waits for
// the running one, unless it is destroyed from inside that task.
class Strand : public Task_dispatcher {
public:
    explicit Strand(static_thread_pool& pool) noexcept : Task_dispatcher(pool) {}
    ~Strand() override;

    template <typename Task>
    void internal_post(Task&& task);

    // Executed by the pool: runs exactly one queued task.
    void run();

    bool running_in_this_thread() const override;

private:
    bool running_elsewhere_locked() const override;

    std::atomic<std::thread::id> m_running_thread{};
    std::deque<std::move_only_function<void()>> m_tasks;
};

template <typename Task>
void Strand::internal_post(Task&& task)
{
    // The woken pool thread takes m_mutex first thing: it is woken once the
    // lock is free.
    static_thread_pool::Deferred_wakeups deferred;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == state_stopped) {
        return;
    }
    m_tasks.emplace_back(std::forward<Task>(task));
    if (m_count++ == 0) {
        try {
            m_pool->post([this] { run(); });
        } catch (...) {
            m_tasks.pop_back();
            --m_count;
            throw;
        }
    }
}

} // namespace oz::com
