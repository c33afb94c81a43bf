#pragma once

// An observable watches one platform service. The concrete kinds only know
// how to call their service once (check_api) and how to reach it
// (init_api); the periodic check, the judgement and the report of a death
// live here.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "system_call.h"
#include "timer.h"

namespace platwatch {

class Observable;

class ObservableListener {
public:
    virtual ~ObservableListener() = default;
    virtual void on_observable_state(Observable& observable, const std::string& name, bool alive) = 0;
};

class Observable {
public:
    virtual ~Observable() = default;
    virtual void mute() = 0;
    virtual void unmute() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool check_api() = 0;
    virtual void init_api() = 0;
};

// Reports to the listener only when the judgement changes.
class ObservableBase : public Observable {
public:
    explicit ObservableBase(ObservableListener* listener) : m_listener(listener) {}
    void mute() override;
    void unmute() override;

protected:
    void notify_listener(const std::string& name, bool alive);

private:
    std::mutex m_mutex;
    ObservableListener* m_listener;
    bool m_muted = false;
    bool m_last_reported_alive = true;
};

class TimeDrivenObservable : public ObservableBase {
public:
    using Clock = std::chrono::steady_clock;
    using Now_function = std::function<Clock::time_point()>;

    TimeDrivenObservable(ObservableListener* listener, std::uint32_t interval_ms, std::uint32_t retry_count,
                         std::string name, std::shared_ptr<SystemCallAPI> system_call);
    ~TimeDrivenObservable() override;

    void start() override;
    void stop() override;

    // One cycle of each timer; public so that a test drives them on its own
    // clock without the timers.
    void run_api_check();
    void evaluate_api_check();

    // Replaces the clock (tests) and restarts the measurement on it. Only
    // before start.
    void set_clock(Now_function now);
    const std::string& name() const { return m_name; }
    std::uint32_t failure_count() const { return m_failure_count; }

protected:
    // Sleeps up to `duration`; false when stop() interrupted it.
    bool pause_unless_stopped(std::chrono::milliseconds duration);
    bool stop_requested() const { return m_stopping.load(); }
    std::uint32_t interval_ms() const { return m_interval_ms; }

private:
    const std::string m_name;
    const std::uint32_t m_interval_ms;
    const std::uint32_t m_retry_count;
    const float m_tolerance_factor = 1.5F;
    const std::uint32_t m_jump_factor = 100;
    std::uint32_t m_failure_count = 0;
    std::mutex m_mutex; // guards m_last_success and m_success_since_restart
    Clock::time_point m_last_success;
    // False after the measurement was restarted without an answer from the
    // service (a clock jump): a short time since then proves nothing.
    bool m_success_since_restart = true;
    std::shared_ptr<SystemCallAPI> m_system_call;
    std::shared_ptr<CyclicTimer> m_external_timer;
    std::shared_ptr<CyclicTimer> m_internal_timer;
    Now_function m_now;
    std::atomic<bool> m_stopping{false};
    std::mutex m_pause_mutex;
    std::condition_variable m_pause_wake;
};

} // namespace platwatch
