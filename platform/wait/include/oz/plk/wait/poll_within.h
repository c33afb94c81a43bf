#pragma once

// A poll whose time-out is a point in time. A wait that a signal ends early
// (EINTR: a program's handler installed without SA_RESTART) polls again for
// what is left until that point, never for the whole time afresh, so that
// signals every few milliseconds cannot make a wait endless; and a signal is
// never taken for readiness. The deadline is kept on the steady clock, which
// the kernel's poll time-out also follows, so a change of the wall clock
// neither stretches nor cuts a wait.
//
// The poll to call is a parameter, so that a system-call wrapper (which
// tests replace) or a test's fake takes the place of ::poll; the clock is
// one too, so that a test can run the wait on a clock of its own. Header
// only; no state, no thread.

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>

namespace oz::plk::wait {

// The longest wait handed to one poll; a deadline further away than this is
// waited for in several polls.
inline constexpr std::int64_t longest_poll_ms = std::numeric_limits<int>::max();

// The deadline of a wait without limit.
template <typename Clock = std::chrono::steady_clock>
constexpr typename Clock::time_point no_deadline()
{
    return Clock::time_point::max();
}

// Polls `entries` until one is ready or `deadline` (no_deadline(): no
// limit) has come, calling `poll(entries, count, wait_ms)` as poll(2): a
// count above 0 when ready, 0 when `wait_ms` ran out, -1 with errno set on a
// failure. A wrapper that keeps its error elsewhere sets errno from it.
//
// Returns as poll(2): the count of ready entries (their `revents` are those
// of the poll that found them), 0 once the deadline has come, -1 on a
// failure other than EINTR, errno telling it. Every poll waits for the time
// left rounded up to a whole millisecond, so the wait never ends before the
// deadline; a deadline already past polls once without waiting. A poll that
// answers 0 is taken at its word, unless its wait was cut to
// longest_poll_ms.
template <typename Poll, typename Clock = std::chrono::steady_clock>
int poll_until(Poll&& poll, pollfd* entries, nfds_t count, typename Clock::time_point deadline,
               const Clock& clock = Clock{})
{
    for (;;) {
        int wait_ms = -1;
        bool whole_time = true;
        if (deadline != no_deadline<Clock>()) {
            const std::int64_t left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now()).count();
            whole_time = left <= longest_poll_ms;
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, longest_poll_ms));
        }
        for (nfds_t i = 0; i < count; ++i) {
            entries[i].revents = 0;
        }
        const int result = poll(entries, count, wait_ms);
        if (result > 0) {
            return result;
        }
        if (result == 0) {
            if (whole_time) {
                return 0;
            }
            continue;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

// The same for `timeout_ms` from now; a negative time-out has no limit.
template <typename Poll, typename Clock = std::chrono::steady_clock>
int poll_within(Poll&& poll, pollfd* entries, nfds_t count, int timeout_ms, const Clock& clock = Clock{})
{
    const auto deadline = timeout_ms < 0 ? no_deadline<Clock>() : clock.now() + std::chrono::milliseconds(timeout_ms);
    return poll_until(poll, entries, count, deadline, clock);
}

// Both through ::poll itself.
inline int poll_until(pollfd* entries, nfds_t count, std::chrono::steady_clock::time_point deadline)
{
    return poll_until([](pollfd* all, nfds_t n, int wait_ms) { return ::poll(all, n, wait_ms); }, entries, count,
                      deadline);
}

inline int poll_within(pollfd* entries, nfds_t count, int timeout_ms)
{
    return poll_within([](pollfd* all, nfds_t n, int wait_ms) { return ::poll(all, n, wait_ms); }, entries, count,
                       timeout_ms);
}

} // namespace oz::plk::wait
