/*
 * Runs a callback once on the event loop after a delay, through one asio timer that each start
 * reuses. A start replaces the liveness token, cancels the former wait and arms a new one; the
 * completion calls back only if its own token still lives. No lock protects the timer or the
 * token, so calls on one timer must not run concurrently.
 */
#include "timer_impl.h"

#include <limits>
#include <utility>

namespace oz::com::service::chrono {

namespace {

using Clock = std::chrono::steady_clock;

// Duration in nanoseconds, clamped to what a signed 64-bit count can hold.
template <typename Duration>
std::chrono::nanoseconds saturating_nanoseconds(Duration duration) noexcept
{
    using Nanos = std::chrono::nanoseconds;
    constexpr auto factor = std::chrono::duration_cast<Nanos>(Duration(1)).count();
    constexpr auto max = std::numeric_limits<Nanos::rep>::max();
    constexpr auto min = std::numeric_limits<Nanos::rep>::min();
    const auto count = duration.count();
    // Compares before multiplying, since signed overflow is undefined: for seconds the factor is
    // 1000000000, so 9223372036 still converts and 9223372037 gives the maximum.
    if (count > max / factor) {
        return Nanos(max);
    }
    if (count < min / factor) {
        return Nanos(min);
    }
    return Nanos(count * factor);
}

// now + duration without wrapping past the clock's ends.
Clock::time_point saturating_expiry(Clock::time_point now, std::chrono::nanoseconds duration) noexcept
{
    const auto since_epoch = now.time_since_epoch().count();
    const auto delta = std::chrono::duration_cast<Clock::duration>(duration).count();
    Clock::rep sum;
    if (__builtin_add_overflow(since_epoch, delta, &sum)) {
        // The sign of delta tells which end was passed: only a positive one can overflow upwards.
        return delta > 0 ? Clock::time_point::max() : Clock::time_point::min();
    }
    return Clock::time_point(Clock::duration(sum));
}

} // namespace

Timer_impl::Timer_impl(std::shared_ptr<oz::com::service::logging::Logger> logger,
                       std::shared_ptr<asio::io_context> io_service)
    : m_logger(std::move(logger)), m_io_service(std::move(io_service)), m_timer(*m_io_service)
{}

Timer_impl::~Timer_impl()
{
    m_liveness_token.reset();
    cancel_pending_wait();
}

void Timer_impl::start(std::chrono::milliseconds duration, std::function<void()>&& callback)
{
    start_int(duration, std::move(callback));
}

void Timer_impl::start(std::chrono::seconds duration, std::function<void()>&& callback)
{
    start_int(duration, std::move(callback));
}

template <typename Duration>
void Timer_impl::start_int(Duration duration, std::function<void()>&& callback)
{
    // Only the token's lifetime counts; the bool is never read.
    auto token = std::make_shared<bool>(false);
    m_liveness_token = token;

    const Clock::time_point expiry = saturating_expiry(Clock::now(), saturating_nanoseconds(duration));
    cancel_pending_wait();
    m_timer.expires_at(expiry);
    // The completion holds its token weakly, because a strong reference would keep the token alive
    // and make the check pass after a cancel.
    m_timer.async_wait(
        [callback = std::move(callback), alive = std::weak_ptr<bool>(token)](const asio::error_code& error) {
            if (!error && alive.lock()) {
                callback();
            }
        });
    m_wait_pending = true;
}

void Timer_impl::cancel()
{
    m_liveness_token.reset();
    cancel_pending_wait();
}

void Timer_impl::cancel_pending_wait() noexcept
{
    // The flag can still be set after the timer has fired; the cancel then finds no wait and
    // changes nothing.
    if (m_wait_pending) {
        asio::error_code ignored;
        m_timer.cancel(ignored);
        m_wait_pending = false;
    }
}

} // namespace oz::com::service::chrono
