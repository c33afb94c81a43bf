#include "proxy/notification_worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ara/log/logger.h"
#include "ara/log/logging.h"

namespace wexa::detail {

namespace {

thread_local bool t_on_worker = false;

constexpr std::size_t kThreads = 4;

class NotificationWorker {
public:
    NotificationWorker() : m_logger(ara::log::CreateLogger("WEXA", "NX WEXA"))
    {
        for (std::size_t i = 0; i < kThreads; ++i) {
            std::thread([this] { Run(); }).detach();
        }
    }

    void Post(const NotificationKey& key, std::function<void()> task)
    {
        std::function<void()> replaced;
        bool refused = false;
        {
            std::lock_guard lock(m_mutex);
            ++m_posted;
            const auto found = m_slots.find(key);
            if (found != m_slots.end() && found->second.waiting) {
                // The older data of this key was not applied yet: the newer
                // takes its place, the older counts as done.
                replaced = std::exchange(found->second.waiting, std::move(task));
                ++m_done;
            } else if (std::size_t& waiting = m_waiting[key.proxy]; waiting >= kMostWaitingPerProxy) {
                // The keys come from the server (the Uris of unknown
                // events): one that names ever new ones must not fill the
                // memory while the proxy's tasks run one at a time.
                replaced = std::move(task);
                ++m_done;
                refused = m_refusing.insert(key.proxy).second;
            } else {
                ++waiting;
                Slot& slot = found != m_slots.end() ? found->second : m_slots[key];
                if (!slot.running) {
                    m_ready.push_back(key);
                }
                slot.waiting = std::move(task);
            }
        }
        m_wake.notify_one();
        if (refused) {
            m_logger.LogWarn() << "Notifications dropped: " << static_cast<std::uint64_t>(kMostWaitingPerProxy)
                               << " events of one object wait already";
        }
        // What the replaced task captured goes outside the lock.
    }

    bool Drain(long timeout_ms)
    {
        std::unique_lock lock(m_mutex);
        const std::uint64_t target = m_posted;
        return m_done_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                       [&] { return m_done >= target; });
    }

private:
    struct Slot {
        std::function<void()> waiting;
        bool running = false;
    };

    void Run()
    {
        t_on_worker = true;
        std::unique_lock lock(m_mutex);
        while (true) {
            // The first ready key whose proxy no other thread serves: one
            // proxy's tasks never run at the same time.
            auto next = m_ready.end();
            m_wake.wait(lock, [&] {
                next = std::find_if(m_ready.begin(), m_ready.end(),
                                    [&](const NotificationKey& key) { return m_busy.count(key.proxy) == 0; });
                return next != m_ready.end();
            });
            const NotificationKey key = std::move(*next);
            m_ready.erase(next);
            m_busy.insert(key.proxy);
            auto slot = m_slots.find(key);
            auto task = std::move(slot->second.waiting);
            slot->second.waiting = nullptr;
            slot->second.running = true;
            if (const auto waiting = m_waiting.find(key.proxy); --waiting->second == 0) {
                m_waiting.erase(waiting);
                m_refusing.erase(key.proxy);
            }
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
            slot = m_slots.find(key);
            slot->second.running = false;
            m_busy.erase(key.proxy);
            if (slot->second.waiting) {
                m_ready.push_back(key);
            } else {
                m_slots.erase(slot);
            }
            // Keys of this proxy may wait for it.
            m_wake.notify_all();
            ++m_done;
            m_done_changed.notify_all();
        }
    }

    ara::log::Logger& m_logger;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done_changed;
    std::map<NotificationKey, Slot> m_slots;
    std::deque<NotificationKey> m_ready;
    std::set<const void*> m_busy;
    // How many keys of each proxy hold a waiting task (no entry: none), and
    // the proxies that refused a task since they last had none waiting.
    std::map<const void*, std::size_t> m_waiting;
    std::set<const void*> m_refusing;
    std::uint64_t m_posted = 0;
    std::uint64_t m_done = 0;
};

NotificationWorker& worker()
{
    // Never destroyed: clients going at exit may post after every static
    // destructor of this library has run.
    static NotificationWorker* instance = new NotificationWorker;
    return *instance;
}

} // namespace

void PostNotificationTask(const NotificationKey& key, std::function<void()> task)
{
    worker().Post(key, std::move(task));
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
