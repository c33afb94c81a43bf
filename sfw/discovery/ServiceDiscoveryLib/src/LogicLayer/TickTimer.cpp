/*
 * Runs a callback at a fixed rate on a thread of its own, with one mutex guarding the schedule and
 * the flags. start launches run, which sleeps on the condition variable until m_next; restart and
 * stop change the shared state and wake it. The mutex is released during the callback, so a tick
 * may call back into the timer.
 */
#include "LogicLayer/TickTimer.h"

#include "DataLayer/SdLog.h"

#include <Poco/Exception.h>

#include <algorithm>

namespace Wexa {
namespace ServiceDiscovery {

TickTimer::TickTimer(long initialDelayMs, long intervalMs)
    : m_initialDelayMs(std::max(0L, initialDelayMs)), m_intervalMs(std::max(1L, intervalMs))
{
}

TickTimer::~TickTimer()
{
    stop();
}

void TickTimer::joinIfDone(std::unique_lock<std::mutex>& lock)
{
    // A thread that was told to stop (perhaps from its own tick) is joined
    // before a new one may take its place.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        // run needs the mutex to leave its loop, so it is released for the join; holding it would
        // deadlock.
        std::thread done = std::move(m_thread);
        lock.unlock();
        done.join();
        lock.lock();
    }
}

void TickTimer::start(Callback callback)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_running && !m_stopping) {
        return;
    }
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        // Restarted from its own tick after a stop there: keep this thread.
        m_stopping = false;
        m_callback = std::move(callback);
        m_next = Clock::now() + std::chrono::milliseconds(m_initialDelayMs);
        m_rearmed = true;
        return;
    }
    joinIfDone(lock);
    m_callback = std::move(callback);
    m_stopping = false;
    m_rearmed = false;
    m_running = true;
    m_skipped = 0;
    m_next = Clock::now() + std::chrono::milliseconds(m_initialDelayMs);
    m_thread = std::thread([this] { run(); });
}

void TickTimer::stop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    joinIfDone(lock);
    // After a stop from inside a tick the thread is still joinable, and m_running stays true until
    // run ends.
    if (!m_thread.joinable()) {
        m_running = false;
    }
}

void TickTimer::setPeriodicInterval(long intervalMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_intervalMs = std::max(1L, intervalMs);
}

void TickTimer::restart(long intervalMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_intervalMs = std::max(1L, intervalMs);
    m_next = Clock::now() + std::chrono::milliseconds(m_intervalMs);
    m_rearmed = true;
    m_wake.notify_all();
}

long TickTimer::skipped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_skipped;
}

void TickTimer::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_rearmed = false;
        const Clock::time_point due = m_next;
        // True means stopped or re-armed, so the loop starts over with the new m_next; false means
        // the due moment was reached.
        if (m_wake.wait_until(lock, due, [this] { return m_stopping || m_rearmed; })) {
            continue;
        }
        const Clock::time_point now = Clock::now();
        const auto interval = std::chrono::milliseconds(m_intervalMs);
        long skipped = 0;
        // Set before the callback, so a restart inside the tick wins. Due at 100 with interval 10
        // and now 125: 110 and 120 are skipped, m_next becomes 130.
        m_next = due + interval;
        while (m_next <= now) {
            m_next += interval;
            ++skipped;
        }
        m_skipped = skipped;
        // A copy, because start called inside the tick may replace m_callback while it runs.
        Callback callback = m_callback;
        lock.unlock();
        try {
            callback(*this);
        } catch (const std::exception& e) {
            // A tick that throws must not end the timer: later ticks still
            // carry the discovery's timing.
            SD_ERROR("TickTimer - tick failed: " << e.what());
        } catch (...) {
            SD_ERROR("TickTimer - tick failed with an unknown exception");
        }
        lock.lock();
    }
    m_running = false;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
