#include "dem/thread_pools/dem_thread_pool.h"

#include <algorithm>
#include <exception>
#include <string>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem {

Dem_thread_pool::~Dem_thread_pool()
{
    if (!stop_flag.load()) {
        stop();
    }
}

void Dem_thread_pool::set_references(Counted_tasks* counted_tasks, std::atomic<Dem_state>* dem_state)
{
    counted = counted_tasks;
    state = dem_state;
}

void Dem_thread_pool::post_task(Dem_task task) { post_task(std::move(task), {}); }

void Dem_thread_pool::post_task(Dem_task task, const std::function<void()>& while_counting)
{
    // A task that a stopped pool will never run goes here, after both locks
    // are let go: its destructor breaks the promises it owns, and whoever
    // waits on them may act at once.
    Dem_task dropped;
    // Counter mutex before pool mutex: the count covers the task from the
    // moment it is visible to a worker.
    std::unique_lock counter_lock = counted ? std::unique_lock(counted->mutex) : std::unique_lock<std::mutex>();
    const bool is_counted = task.counted;
    bool queued = false;
    {
        std::lock_guard lock(mutex);
        if (!stopping) {
            queue.push_back(std::move(task));
            wake_up.notify_one();
            queued = true;
        }
    }
    if (!queued) {
        dropped = std::move(task);
    }
    if (is_counted && counted) {
        ++counted->count;
    }
    if (while_counting) {
        while_counting();
    }
    // A dropped counted task is done at once, as one that ran would be.
    if (!queued && is_counted && counted && --counted->count == 0 && counted->drained) {
        counted->drained();
    }
}

void Dem_thread_pool::start(unsigned count)
{
    if (!workers.empty()) {
        OZ_DM_LOG_ERROR("Thread pool is already started");
        return;
    }
    stop_flag.store(false);
    for (unsigned i = 0; i < count; ++i) {
        workers.emplace_back([this] { worker_loop(); });
    }
}

void Dem_thread_pool::stop()
{
    stop_flag.store(true);
    {
        std::lock_guard lock(mutex);
        stopping = true;
        wake_up.notify_all();
    }
    for (auto& worker : workers) {
        worker.join();
    }
    workers.clear();
    // Nothing runs what is left: it goes now, not with the pool, so that
    // no requester waits for a task that can no longer run.
    std::deque<Dem_task> left;
    {
        std::lock_guard lock(mutex);
        left.swap(queue);
    }
    const auto counted_left =
        std::count_if(left.begin(), left.end(), [](const Dem_task& task) { return task.counted; });
    left.clear();
    if (counted != nullptr && counted_left > 0) {
        std::lock_guard lock(counted->mutex);
        counted->count -= static_cast<std::uint32_t>(counted_left);
        if (counted->count == 0 && counted->drained) {
            counted->drained();
        }
    }
}

void Dem_thread_pool::worker_loop()
{
    while (!stop_flag.load()) {
        Dem_task task;
        bool taken = false;
        {
            std::unique_lock lock(mutex);
            if (!stopping) {
                if (queue.empty()) {
                    wake_up.wait(lock);
                }
                if (!stopping && !queue.empty()) {
                    task = std::move(queue.front());
                    queue.pop_front();
                    taken = true;
                }
            }
        }
        if (!taken) {
            continue;
        }
        if (task.function) {
            try {
                task.function();
            } catch (...) {
                OZ_DM_LOG_ERROR("!!! Task that failed has id = " + std::to_string(task.id));
            }
        }
        finish(task);
    }
}

void Dem_thread_pool::finish(const Dem_task& task)
{
    if (!task.counted || counted == nullptr) {
        return;
    }
    std::lock_guard lock(counted->mutex);
    if (--counted->count == 0 && counted->drained) {
        counted->drained();
    }
}

} // namespace oz::dm::dem
