#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "oz/com/static_thread_pool.h"
#include "oz/com/task_dispatcher.h"

namespace oz::com {

// Hands its tasks straight to the pool, so they may run in parallel, but
// keeps count of them so that the owner can drain them as a unit. Destroying
// a view waits until every task posted to it has run.
//
// A view may be owned through std::shared_ptr: its queued jobs then keep it
// alive, which lets a task release the view it runs on.
class Thread_pool_view : public Task_dispatcher, public std::enable_shared_from_this<Thread_pool_view> {
public:
    explicit Thread_pool_view(static_thread_pool& pool);
    ~Thread_pool_view() override;

    template <typename Task>
    void internal_post(Task&& task);

    bool running_in_this_thread() const override;

private:
    bool running_elsewhere_locked() const override;
    // Ends one task on a pool thread, which run_one began; also when the
    // task throws.
    void leave() noexcept;
    // Runs the oldest task posted to the view; one pool job per task.
    void run_one();

    class Task_scope {
    public:
        explicit Task_scope(Thread_pool_view& view) noexcept : m_view(view) {}
        ~Task_scope() { m_view.leave(); }
        Task_scope(const Task_scope&) = delete;
        Task_scope& operator=(const Task_scope&) = delete;

    private:
        Thread_pool_view& m_view;
    };

    std::vector<std::thread::id> m_running_threads;
    // Tasks whose pool job has not taken them yet, oldest first.
    std::deque<std::move_only_function<void()>> m_jobs;
};

template <typename Task>
void Thread_pool_view::internal_post(Task&& task)
{
    // The woken pool thread takes m_mutex first thing: it is woken once the
    // lock is free.
    static_thread_pool::Deferred_wakeups deferred;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == state_stopped) {
        return;
    }
    m_jobs.emplace_back(std::forward<Task>(task));
    ++m_count;
    try {
        // The pool's job carries only the view, which hands it its oldest
        // task when it runs: the pool's job needs no allocation of its own.
        m_pool->post([this, keep_alive = weak_from_this().lock()] { run_one(); });
    } catch (...) {
        m_jobs.pop_back();
        --m_count;
        throw;
    }
}

} // namespace oz::com
