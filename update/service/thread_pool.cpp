#include "service/thread_pool.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>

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
    post([marker] { marker->set_value(); });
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
    std::deque<std::function<void()>> left;
    {
        const std::lock_guard guard(mutex);
        left.swap(queue);
    }
}

void Thread_pool::post(std::function<void()> task)
{
    {
        const std::lock_guard guard(mutex);
        queue.push_back(std::move(task));
    }
    wake.notify_one();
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
            task = std::move(queue.front());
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
