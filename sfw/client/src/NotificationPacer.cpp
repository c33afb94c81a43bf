#include "NotificationPacer.h"

#include "ClientLog.h"

#include <vector>

namespace Wexa::Client {

NotificationPacer::NotificationPacer(std::chrono::milliseconds limit, Flush flush)
    : m_limit(limit), m_flush(std::move(flush))
{
}

NotificationPacer::~NotificationPacer()
{
    stop();
}

void NotificationPacer::stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        thread = std::move(m_thread);
    }
    m_changed.notify_all();
    // The thread holds no lock of ours while it hands a flush to the
    // application's queue, which takes it without waiting.
    if (thread.joinable()) {
        thread.join();
    }
}

void NotificationPacer::offer(const std::string& event, const Poco::JSON::Object::Ptr& notification)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_slots.size() >= sweepAbove && m_slots.count(event) == 0) {
            forgetQuiet(Clock::now());
        }
        Slot& slot = m_slots[event];
        slot.newest = notification;
        if (slot.flushQueued || slot.deferred) {
            return; // replaces the waiting one
        }
        const Clock::time_point now = Clock::now();
        if (slot.lastFlush != Clock::time_point{} && now - slot.lastFlush < m_limit) {
            if (m_stopping) {
                return;
            }
            slot.deferred = true;
            if (!m_thread.joinable()) {
                m_thread = std::thread([this] { run(); });
            }
            m_changed.notify_all();
            return;
        }
        slot.flushQueued = true;
        slot.lastFlush = now;
    }
    flushOrForget(event);
}

void NotificationPacer::forgetQuiet(Clock::time_point now)
{
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        const Slot& slot = it->second;
        if (!slot.flushQueued && !slot.deferred && !slot.newest && slot.lastFlush + m_limit <= now) {
            it = m_slots.erase(it);
        } else {
            ++it;
        }
    }
}

void NotificationPacer::flushOrForget(const std::string& event)
{
    if (m_flush(event)) {
        return;
    }
    // Refused: the notification stays, the next one of the subscription tries again.
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto slot = m_slots.find(event);
    if (slot != m_slots.end()) {
        slot->second.flushQueued = false;
    }
}

Poco::JSON::Object::Ptr NotificationPacer::take(const std::string& event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto slot = m_slots.find(event);
    if (slot == m_slots.end()) {
        return nullptr;
    }
    Poco::JSON::Object::Ptr newest;
    newest.swap(slot->second.newest);
    slot->second.flushQueued = false;
    return newest;
}

void NotificationPacer::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        const Clock::time_point now = Clock::now();
        std::vector<std::string> due;
        Clock::time_point next = Clock::time_point::max();
        for (auto it = m_slots.begin(); it != m_slots.end();) {
            Slot& slot = it->second;
            const Clock::time_point ready = slot.lastFlush + m_limit;
            if (slot.deferred && ready <= now) {
                slot.deferred = false;
                if (!slot.flushQueued && slot.newest) {
                    slot.flushQueued = true;
                    slot.lastFlush = now;
                    due.push_back(it->first);
                    next = std::min(next, now + m_limit); // forgotten once quiet
                }
            } else if (slot.deferred) {
                next = std::min(next, ready);
            } else if (!slot.flushQueued && !slot.newest && ready <= now) {
                // Quiet for a whole limit: the next notification goes at once anyway.
                it = m_slots.erase(it);
                continue;
            } else {
                next = std::min(next, ready > now ? ready : now + m_limit);
            }
            ++it;
        }
        if (!due.empty()) {
            lock.unlock();
            for (const std::string& event : due) {
                flushOrForget(event);
            }
            lock.lock();
            continue;
        }
        // Nothing deferred: woken by the next offer that defers or by the stop.
        if (next == Clock::time_point::max()) {
            m_changed.wait(lock);
        } else {
            m_changed.wait_until(lock, next);
        }
    }
}

} // namespace Wexa::Client
