#include "wexa/scheduled_task_executor.h"

#include <exception>
#include <sstream>
#include <string>

#include "ara/log/logger.h"
#include "ara/log/logging.h"
#include "executor/task_queue.h"
#include "wexa/util/log_level.h"

namespace wexa {
namespace {

// The queue whose worker this thread is, so that Stop called from a task
// recognises its own thread.
thread_local const impl::TaskQueue* t_worker_of = nullptr;

const char* const kRejected = "Scheduling rejected, ScheduledTaskExecutor is already at maximum capacity";

void RunTasks(impl::TaskQueue& queue, std::vector<impl::TaskQueue::Item>& due)
{
    for (auto& item : due) {
        // What was taken before a Stop from one of these tasks is dropped
        // like the rest of the queue.
        if (!queue.IsRunning()) {
            return;
        }
        // A packaged task keeps its task's exception for its future.
        item.task();
    }
}

void WorkerLoop(const std::shared_ptr<impl::TaskQueue>& queue)
{
    t_worker_of = queue.get();
    auto& logger = queue->Logger();
    try {
        while (queue->IsRunning()) {
            auto due = queue->TakeDue();
            RunTasks(*queue, due);
        }
        // Stopped between two passes: the same end as an interrupted wait.
        throw InterruptionError("Interrupted");
    } catch (const InterruptionError&) {
        if (util::LogLevel::IsVerboseEnabled(logger)) {
            logger.LogVerbose() << "ScheduledTaskExecutor has been interrupted";
        }
    } catch (const std::exception& e) {
        logger.LogError() << "ScheduledTaskExecutor worker died. Reason:" << e.what();
    } catch (...) {
        logger.LogError() << "ScheduledTaskExecutor worker died. Reason: unknown";
    }
}

// One run of a fixed-delay task, then the next one queued into the slot the
// task kept while it ran.
void RunPeriodic(std::function<void()> task, const std::weak_ptr<impl::TaskQueue>& weak,
                 std::chrono::microseconds delay)
{
    const auto queue = weak.lock();
    if (!queue) {
        return;
    }
    auto& logger = queue->Logger();
    try {
        task();
    } catch (const std::exception& e) {
        logger.LogError() << "ScheduledTaskExecutor periodic task failed, next run as scheduled. Reason:" << e.what();
    } catch (...) {
        logger.LogError() << "ScheduledTaskExecutor periodic task failed, next run as scheduled. Reason: unknown";
    }
    if (!queue->IsRunning()) {
        queue->Release();
        return;
    }
    try {
        std::packaged_task<void()> next(
            [task = std::move(task), weak, delay]() mutable { RunPeriodic(std::move(task), weak, delay); });
        (void)queue->Requeue(std::move(next), delay);
    } catch (const std::exception& e) {
        queue->Release();
        logger.LogError() << "ScheduledTaskExecutor periodic task could not be queued again. Reason:" << e.what();
    }
}

std::string IdText(std::thread::id id)
{
    std::ostringstream out;
    out << id;
    return out.str();
}

} // namespace

ScheduledTaskExecutor<void>::ScheduledTaskExecutor(std::size_t capacity, std::size_t workers)
    : m_queue(std::make_shared<impl::TaskQueue>(capacity, ara::log::CreateLogger("WEXA", "NX WEXA"))),
      m_workers(ara::rest::StdAllocator<std::thread>(ara::rest::GetDefaultAllocator())),
      m_worker_count(workers),
      m_logger(m_queue->Logger())
{
    m_workers.reserve(workers);
}

ScheduledTaskExecutor<void>::~ScheduledTaskExecutor()
{
    try {
        Stop();
    } catch (const std::exception& e) {
        m_logger.LogError() << "ScheduledTaskExecutor stop failed. Reason:" << e.what();
    }
}

void ScheduledTaskExecutor<void>::Start()
{
    if (t_worker_of == m_queue.get()) {
        // A task of this executor, which therefore was started: it must not
        // wait for the lock, which a Stop on another thread holds while it
        // joins this very thread.
        throw std::domain_error(m_queue->IsInterrupted() ? "ScheduledTaskExecutor cannot start again after Stop"
                                                         : "ScheduledTaskExecutor is already running");
    }
    std::lock_guard lock(m_start_stop_mutex);
    if (m_queue->IsRunning()) {
        throw std::domain_error("ScheduledTaskExecutor is already running");
    }
    // The queue stays interrupted after Stop: workers started now would end
    // at once and every schedule would fail.
    if (m_queue->IsInterrupted()) {
        throw std::domain_error("ScheduledTaskExecutor cannot start again after Stop");
    }
    m_queue->SetRunning(true);
    try {
        while (m_workers.size() < m_worker_count) {
            m_workers.emplace_back(&WorkerLoop, m_queue);
        }
    } catch (...) {
        m_queue->SetRunning(false);
        m_queue->Interrupt();
        for (auto& worker : m_workers) {
            worker.join();
        }
        m_workers.clear();
        throw;
    }
}

void ScheduledTaskExecutor<void>::Stop()
{
    const bool own_thread = t_worker_of == m_queue.get();
    std::unique_lock lock(m_start_stop_mutex, std::defer_lock);
    if (own_thread) {
        // A task must not wait for the Stop or Start of another thread,
        // which may be joining this very thread.
        if (!lock.try_lock()) {
            m_queue->SetRunning(false);
            m_queue->Interrupt();
            return;
        }
    } else {
        lock.lock();
    }
    if (!m_queue->IsRunning() && m_workers.empty()) {
        return;
    }
    m_queue->SetRunning(false);
    m_queue->Interrupt();

    const auto self = std::this_thread::get_id();
    for (auto& worker : m_workers) {
        if (!worker.joinable()) {
            continue;
        }
        if (worker.get_id() == self) {
            // It holds the queue itself and ends when the task returns.
            worker.detach();
            continue;
        }
        if (util::LogLevel::IsVerboseEnabled(m_logger)) {
            m_logger.LogVerbose() << "Waiting for ScheduledTaskExecutor worker to close";
        }
        const std::string id = IdText(worker.get_id());
        try {
            worker.join();
            if (util::LogLevel::IsDebugEnabled(m_logger)) {
                m_logger.LogDebug() << "ScheduledTaskExecutor worker closed";
            }
        } catch (const std::exception& e) {
            m_logger.LogError() << "ScheduledTaskExecutor worker join failed for " << id << ". Reason:" << e.what();
        } catch (...) {
            m_logger.LogError() << "ScheduledTaskExecutor worker join failed for " << id << ". Reason: unspecified";
        }
    }
    m_workers.clear();
    auto dropped = m_queue->Drain();
    lock.unlock();
    // The dropped tasks (and what they hold) go here, with no lock held.
    dropped.clear();
}

bool ScheduledTaskExecutor<void>::IsRunning() const
{
    return m_queue->IsRunning();
}

std::future<void> ScheduledTaskExecutor<void>::Schedule(std::function<void()>&& task, Microseconds delay)
{
    if (!m_queue->IsRunning()) {
        throw std::domain_error("ScheduledTaskExecutor is not running");
    }
    if (!task) {
        throw std::invalid_argument("ScheduledTaskExecutor task is empty");
    }
    if (delay.count() < 0) {
        throw std::invalid_argument("ScheduledTaskExecutor delay is negative");
    }
    std::packaged_task<void()> packaged(std::move(task));
    auto future = packaged.get_future();
    Schedule(std::move(packaged), delay);
    return future;
}

void ScheduledTaskExecutor<void>::Schedule(std::packaged_task<void()>&& task, Microseconds delay)
{
    if (!m_queue->IsRunning()) {
        throw std::domain_error("ScheduledTaskExecutor is not running");
    }
    if (!task.valid()) {
        throw std::invalid_argument("ScheduledTaskExecutor task is empty");
    }
    if (delay.count() < 0) {
        throw std::invalid_argument("ScheduledTaskExecutor delay is negative");
    }
    try {
        m_queue->Offer(std::move(task), std::chrono::microseconds(delay.count()), false);
    } catch (const TimeoutError&) {
        throw RejectExecutionError(kRejected);
    }
}

void ScheduledTaskExecutor<void>::ScheduleWithFixedDelay(std::function<void()>&& task, Microseconds delay)
{
    if (!m_queue->IsRunning()) {
        throw std::domain_error("ScheduledTaskExecutor is not running");
    }
    if (!task) {
        throw std::invalid_argument("ScheduledTaskExecutor task is empty");
    }
    if (delay.count() < 0) {
        throw std::invalid_argument("ScheduledTaskExecutor delay is negative");
    }
    const std::chrono::microseconds period(delay.count());
    std::weak_ptr<impl::TaskQueue> weak = m_queue;
    std::packaged_task<void()> first(
        [task = std::move(task), weak, period]() mutable { RunPeriodic(std::move(task), weak, period); });
    try {
        m_queue->Offer(std::move(first), period, true);
    } catch (const TimeoutError&) {
        throw RejectExecutionError(kRejected);
    }
}

} // namespace wexa
