#pragma once

// The two time values of web-service answers: the "timestamp" field (time
// since system start, whole seconds, in milliseconds) and the HTTP date of
// the "Expires" header (wall clock of a time base). They come from
// different clocks on purpose: the timestamp must not jump with the wall
// clock, the expiry date is read by clients as a calendar date.

#include <chrono>
#include <cstdint>
#include <string>

namespace wexa::util {

class TimeUtil {
public:
    TimeUtil() = delete;

    // Milliseconds since system start, always a multiple of 1000: the whole
    // seconds at the start of `uptime_path` (callers pass "/proc/uptime"),
    // else the kernel's uptime counter, else 0. Never throws.
    static std::uint64_t GetResponseTimestamp(const std::string& uptime_path);

    // The time base's now() plus `offset`, truncated to the second, as
    // "Wed, 16 Dec 2026 01:30:08 GMT"; empty when the time base cannot be
    // found or is not a pure local one. Never throws.
    static std::string GetExpiresHeader(const std::chrono::duration<std::int64_t>& offset,
                                        const std::string& time_base_name);
};

} // namespace wexa::util
