#include "service/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <iterator>
#include <memory>
#include <vector>

#include "ara/log/logging.h"

namespace ara::ucm::mt {

void Thread_pool::start(unsigned char count)
{
    if (!stopped.load()) {
        return;
    }
    {
        const std::lock_guard guard(mutex);
        stop_requested = false;
    }
    stopped.store(false);
    worker_count = count;
    for (unsigned char index = 0; index < count; ++index) {
        workers.emplace_back([this] { work(); });
    }
}

void Thread_pool::stop()
{
    if (stopped.load()) {
        return;
    }
    auto marker = std::make_shared<std::promise<void>>();
    auto taken = marker->get_future();
    {
        // Behind every task queued so far, whatever the bound.
        const std::lock_guard guard(mutex);
        push(0, [marker] { marker->set_value(); });
    }
    wake.notify_one();
    taken.wait_for(std::chrono::seconds(5));
    stopped.store(true);
    {
        const std::lock_guard guard(mutex);
        stop_requested = true;
    }
    wake.notify_all();
    // Each worker ends after its running task, which waits at most for the
    // installation step under way (the operation mutex).
    for (auto& worker : workers) {
        worker.join();
    }
    workers.clear();
    std::deque<Task> left;
    {
        const std::lock_guard guard(mutex);
        left.swap(queue);
    }
}

void Thread_pool::push(std::uint64_t owner, std::function<void()> task)
{
    queue.push_back(Task{owner, std::move(task)});
}

bool Thread_pool::post(std::uint64_t owner, std::function<void()> task)
{
    {
        const std::lock_guard guard(mutex);
        // Counted and queued in one step: posts at once never pass the
        // bound together.
        if (stop_requested || stopped.load() || queue.size() >= queue_bound) {
            // The task, a parameter, goes after the lock, as a dropped one.
            return false;
        }
        push(owner, std::move(task));
    }
    wake.notify_one();
    return true;
}

std::size_t Thread_pool::drop(std::uint64_t owner)
{
    if (owner == 0) {
        return 0;
    }
    std::vector<Task> dropped;
    {
        const std::lock_guard guard(mutex);
        const auto kept = std::stable_partition(queue.begin(), queue.end(),
                                                [owner](const Task& task) { return task.owner != owner; });
        std::move(kept, queue.end(), std::back_inserter(dropped));
        queue.erase(kept, queue.end());
    }
    // What a task holds (a promise whose continuation answers the runtime)
    // goes without the queue's lock.
    return dropped.size();
}

std::size_t Thread_pool::queued()
{
    const std::lock_guard guard(mutex);
    return queue.size();
}

void Thread_pool::work()
{
    while (!stopped.load()) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex);
            // Until a task comes or the stop: both notify.
            wake.wait(lock, [this] { return stop_requested || !queue.empty(); });
            if (stop_requested) {
                continue;
            }
            task = std::move(queue.front().run);
            queue.pop_front();
        }
        try {
            task();
        } catch (const std::exception& error) {
            ara::log::LogFatal() << "Task caught exception in thread pool: " << error.what();
        } catch (...) {
            ara::log::LogFatal() << "Task caught exception in thread pool";
        }
    }
}

} // namespace ara::ucm::mt
