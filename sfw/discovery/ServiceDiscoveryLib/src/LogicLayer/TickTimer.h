#ifndef SFW_DISCOVERY_LOGICLAYER_TICKTIMER_H
#define SFW_DISCOVERY_LOGICLAYER_TICKTIMER_H

// A fixed-rate timer on a thread of its own, for the discovery workers.
//
// Ticks come one interval after the due moment of the previous one; due
// moments that passed while a tick ran late are skipped and counted
// (`skipped`, read inside the tick). `restart(ms)` makes ms the interval and
// the next tick due ms from now, from any thread, also from inside a tick;
// values below 1 ms are raised to 1 ms, so a re-arm never spins.
//
// `stop` wakes the thread and joins it, so it waits for a running tick: it
// must not be called while holding a lock that the tick takes. Called from
// inside a tick it only marks the stop (a thread cannot join itself); the
// next `start`, `stop` or the destructor joins.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Wexa {
namespace ServiceDiscovery {

class TickTimer {
public:
    using Callback = std::function<void(TickTimer&)>;

    TickTimer(long initialDelayMs, long intervalMs);
    ~TickTimer();
    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;

    // Starts the thread unless it runs; the first tick comes after the
    // initial delay.
    void start(Callback callback);
    void stop();
    void setPeriodicInterval(long intervalMs);
    void restart(long intervalMs);
    // Due moments skipped before the tick that is running.
    long skipped() const;

private:
    void run();
    void joinIfDone(std::unique_lock<std::mutex>& lock);

    using Clock = std::chrono::steady_clock;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    Callback m_callback;
    long m_initialDelayMs;
    long m_intervalMs;
    Clock::time_point m_next;
    long m_skipped = 0;
    bool m_running = false;
    bool m_stopping = false;
    bool m_rearmed = false;
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
