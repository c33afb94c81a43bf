/*
 * Judges a service with two cyclic timers: one calls check_api and stamps the time of a success,
 * the other compares the age of that stamp with the interval and counts failed judgements until
 * the retries are used up. The stamp and its flag pass between them under a mutex. Verdicts go
 * through notify_listener, which drops them while muted or when nothing changed.
 */
#include "observable.h"

#include "log.h"

namespace platwatch {

void ObservableBase::mute()
{
    std::lock_guard lock(m_mutex);
    m_muted = true;
}

void ObservableBase::unmute()
{
    std::lock_guard lock(m_mutex);
    m_muted = false;
}

void ObservableBase::notify_listener(const std::string& name, bool alive)
{
    log_info() << "Process " << name << " alive: " << alive;
    {
        std::lock_guard lock(m_mutex);
        // A muted verdict leaves m_last_reported_alive as it was, so a change that lasts is
        // reported by the first call after unmute. The field starts true, so a first success
        // reaches no listener.
        if (m_muted || alive == m_last_reported_alive) {
            return;
        }
        m_last_reported_alive = alive;
    }
    // Called after the lock is released, so that a listener may mute or unmute this observable
    // without deadlocking.
    if (m_listener != nullptr) {
        m_listener->on_observable_state(*this, name, alive);
    }
}

TimeDrivenObservable::TimeDrivenObservable(ObservableListener* listener, std::uint32_t interval_ms,
                                           std::uint32_t retry_count, std::string name,
                                           std::shared_ptr<SystemCallAPI> system_call)
    : ObservableBase(listener), m_name(std::move(name)), m_interval_ms(interval_ms), m_retry_count(retry_count),
      m_last_success(Clock::now()), m_system_call(std::move(system_call)),
      m_external_timer(make_cyclic_timer("ExternalTimerFor_" + m_name)),
      m_internal_timer(make_cyclic_timer("InternalTimerFor_" + m_name)), m_now([] { return Clock::now(); })
{}

TimeDrivenObservable::~TimeDrivenObservable()
{
    m_stopping.store(true);
    m_pause_wake.notify_all();
    m_internal_timer->timer_stop();
    m_external_timer->timer_stop();
}

void TimeDrivenObservable::set_clock(Now_function now)
{
    m_now = std::move(now);
    std::lock_guard lock(m_mutex);
    m_last_success = m_now();
}

void TimeDrivenObservable::start()
{
    m_stopping.store(false);
    init_api();
    {
        std::lock_guard lock(m_mutex);
        // Time spent stopped must not count as silence of the service.
        m_last_success = m_now();
    }
    m_external_timer->timer_start([this] { run_api_check(); }, m_interval_ms);
    m_internal_timer->timer_start([this] { evaluate_api_check(); }, m_interval_ms);
}

void TimeDrivenObservable::stop()
{
    {
        // Without this mutex the flag could change between a waiter's test and its sleep, and the
        // notification would be lost.
        std::lock_guard lock(m_pause_mutex);
        m_stopping.store(true);
    }
    m_pause_wake.notify_all();
    m_internal_timer->timer_stop();
    m_external_timer->timer_stop();
}

bool TimeDrivenObservable::pause_unless_stopped(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_pause_mutex);
    return !m_pause_wake.wait_for(lock, duration, [this] { return m_stopping.load(); });
}

void TimeDrivenObservable::run_api_check()
{
    if (check_api()) {
        std::lock_guard lock(m_mutex);
        m_last_success = m_now();
        m_success_since_restart = true;
    }
}

namespace {
std::int64_t in_ms(TimeDrivenObservable::Clock::time_point point)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
}
} // namespace

void TimeDrivenObservable::evaluate_api_check()
{
    const auto now = m_now();
    Clock::time_point last;
    bool answered = true;
    {
        std::lock_guard lock(m_mutex);
        last = m_last_success;
        answered = m_success_since_restart;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();

    // With an interval of 1000 ms, a gap above 100000 ms counts as a clock jump, not a failure.
    // The cleared flag makes the next judgement fail unless check_api has succeeded by then.
    if (m_interval_ms * m_jump_factor < static_cast<std::uint32_t>(elapsed)) {
        log_debug() << "Network time got changed from the last check";
        std::lock_guard lock(m_mutex);
        m_last_success = now;
        m_success_since_restart = false;
        return;
    }
    if (answered && static_cast<float>(elapsed) <= static_cast<float>(m_interval_ms) * m_tolerance_factor) {
        log_info() << "API Check succeeded for " << m_name << " (now = " << in_ms(now) << ", last = " << in_ms(last)
                   << ").";
        notify_listener(m_name, true);
        m_failure_count = 0;
        return;
    }
    const bool active = m_system_call->is_unit_active(m_name);
    if (active) {
        log_error() << m_name << " not responding";
    }
    log_error() << "API Check failed for " << m_name << " (now = " << in_ms(now) << ", last = " << in_ms(last)
                << "). Retry count " << m_failure_count;
    // With a retry count of 2, two failed judgements only raise the counter and the third goes on
    // to the report; a success in between resets it to 0.
    if (m_failure_count < m_retry_count) {
        ++m_failure_count;
        return;
    }
    if (active) {
        notify_listener(m_name, false);
    } else {
        log_info() << m_name << " died. Error reaction triggerd by PRM";
    }
    init_api();
    m_failure_count = 0;
    // Holds this callback for two intervals after init_api before it returns; stop() cuts the wait
    // short.
    pause_unless_stopped(std::chrono::milliseconds(2ULL * m_interval_ms));
}

} // namespace platwatch
