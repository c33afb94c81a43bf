#include "proxy/notification_worker.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "ara/log/logger.h"
#include "ara/log/logging.h"

namespace wexa::detail {

namespace {

thread_local bool t_on_worker = false;

class NotificationWorker {
public:
    NotificationWorker() : m_logger(ara::log::CreateLogger("WEXA", "NX WEXA")), m_thread([this] { Run(); }) {}
    ~NotificationWorker()
    {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            dropped.swap(m_tasks);
        }
        m_wake.notify_all();
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
    NotificationWorker(const NotificationWorker&) = delete;
    NotificationWorker& operator=(const NotificationWorker&) = delete;

    void Post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
            m_tasks.push_back(std::move(task));
            ++m_posted;
        }
        m_wake.notify_all();
    }

    bool Drain(long timeout_ms)
    {
        std::unique_lock lock(m_mutex);
        const std::uint64_t target = m_posted;
        return m_done_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                       [&] { return m_done >= target || m_stopping; });
    }

private:
    void Run()
    {
        t_on_worker = true;
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
            if (m_stopping) {
                return;
            }
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            try {
                task();
            } catch (const std::exception& error) {
                m_logger.LogError() << "Notification task throws: " << error.what();
            } catch (...) {
                m_logger.LogError() << "Notification task throws: unknown exception";
            }
            // The task (and what it captured, maybe the last owner of a
            // proxy) is released before the next one starts.
            task = nullptr;
            lock.lock();
            ++m_done;
            m_done_changed.notify_all();
        }
    }

    ara::log::Logger& m_logger;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done_changed;
    std::deque<std::function<void()>> m_tasks;
    std::uint64_t m_posted = 0;
    std::uint64_t m_done = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

NotificationWorker& worker()
{
    static NotificationWorker instance;
    return instance;
}

} // namespace

void PostNotificationTask(std::function<void()> task)
{
    worker().Post(std::move(task));
}

bool OnNotificationWorker()
{
    return t_on_worker;
}

bool DrainNotificationTasks(long timeout_ms)
{
    if (t_on_worker) {
        return false;
    }
    return worker().Drain(timeout_ms);
}

} // namespace wexa::detail
