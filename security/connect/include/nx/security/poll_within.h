#pragma once

// A poll whose time-out is a deadline: a wait interrupted by a signal goes on
// for the time left, so that signals (a program's handler installed without
// SA_RESTART, every few milliseconds) never make the time-out endless.

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace nx::security {

// As poll(2) with `timeout_ms` (negative: no limit) for the whole wait: above
// 0 when ready, 0 once the time ran out, -1 on any failure but EINTR.
inline int poll_within(pollfd* entries, nfds_t count, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int wait_ms = timeout_ms;
    for (;;) {
        const int result = ::poll(entries, count, wait_ms);
        if (result >= 0 || errno != EINTR) {
            return result;
        }
        if (timeout_ms >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, timeout_ms));
        }
    }
}

} // namespace nx::security
