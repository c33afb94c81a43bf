#pragma once

// A fixed set of worker threads running queued tasks in queue order.
//
// Lock discipline: `queue_mutex` guards `tasks` and `stopping`; tasks run
// without any lock of the pool held, so a task may post further tasks.
// `stop_requested` is atomic so that a worker can leave between two tasks
// without the lock; `stopping` is set under the lock so that no worker can
// fall asleep after the stop notification. Tasks still queued when the pool
// stops are never run: they are destroyed with the pool, which breaks the
// promises they own.
//
// `stop()` joins the workers and must not be called from one of them.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::foundation {

template <typename F>
class Thread_pool {
public:
    Thread_pool() = default;
    ~Thread_pool()
    {
        if (!stop_requested.load()) {
            stop();
        }
    }
    Thread_pool(const Thread_pool&) = delete;
    Thread_pool& operator=(const Thread_pool&) = delete;

    // Starts `n` workers; a pool that has workers keeps them and logs.
    void start(unsigned int n)
    {
        if (!workers.empty()) {
            OZ_DM_LOG_ERROR("Thread pool is already started");
            return;
        }
        stop_requested.store(false);
        for (unsigned int i = 0; i < n; ++i) {
            workers.emplace_back([this] { work(); });
        }
    }

    // Never fails: on a pool without workers the task waits in the queue.
    void post_task(F task)
    {
        {
            std::lock_guard lock(queue_mutex);
            tasks.push_back(std::move(task));
        }
        // After the lock: a worker woken under it would block on it at once.
        queue_condition.notify_one();
    }

    // Returns when no worker is left; a task that runs completes first.
    void stop()
    {
        stop_requested.store(true);
        {
            std::lock_guard lock(queue_mutex);
            stopping = true;
            queue_condition.notify_all();
        }
        for (auto& worker : workers) {
            if (worker.joinable()) {
                worker.join();
            }
        }
        workers.clear();
    }

private:
    void work()
    {
        while (!stop_requested.load()) {
            F task{};
            {
                std::unique_lock lock(queue_mutex);
                if (!stopping) {
                    // One wait per pass: a spurious wake-up just ends the
                    // pass, and the next one checks the stop flag again.
                    if (tasks.empty()) {
                        queue_condition.wait(lock);
                    }
                    if (!tasks.empty()) {
                        task = std::move(tasks.front());
                        tasks.pop_front();
                    }
                }
            }
            if (task) {
                task();
            }
        }
    }

    std::atomic<bool> stop_requested{false};
    std::vector<std::thread> workers;
    bool stopping = false;
    std::mutex queue_mutex;
    std::condition_variable queue_condition;
    std::deque<F> tasks;
};

} // namespace oz::dm::foundation
