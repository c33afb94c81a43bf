/*
 * Produces the prefix of the per-instance log lines. An enabled level takes a stamp from
 * wall_now(), which adds the monotonic time elapsed to one wall-clock reading, and
 * format_time_stamp() turns it into local time.
 */
#include "logging.h"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace nx::tls_manager_botan {
namespace {

std::int64_t now(clockid_t clock)
{
    timespec value{};
    ::clock_gettime(clock, &value);
    return static_cast<std::int64_t>(value.tv_sec) * 1'000'000'000 + value.tv_nsec;
}

// Captured together once; later stamps advance by the monotonic clock only.
struct Time_base {
    std::int64_t wall = now(CLOCK_REALTIME);
    std::int64_t monotonic = now(CLOCK_MONOTONIC);
};

std::int64_t wall_now()
{
    const std::int64_t monotonic = now(CLOCK_MONOTONIC);
    static const Time_base base;
    // With a base of wall 1000 and monotonic 200, a monotonic reading of 250 gives 1050, even if
    // the system clock was set back meanwhile.
    return base.wall + (monotonic - base.monotonic);
}

} // namespace

std::string format_time_stamp(std::int64_t wall_nanoseconds)
{
    const time_t seconds = static_cast<time_t>(wall_nanoseconds / 1'000'000'000);
    tm calendar{};
    if (::localtime_r(&seconds, &calendar) == nullptr) {
        return {};
    }
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%H:%M:%S", &calendar);
    const auto milliseconds = static_cast<int>((wall_nanoseconds / 1'000'000) % 1000);
    // Appends behind the eight characters from strftime: 1'045'000'000 ns is second 1 and ".045".
    std::snprintf(text + length, sizeof text - length, ".%03d", milliseconds);
    return text;
}

ara::log::LogStream Instance_logger::prefixed(ara::log::LogLevel level) const
{
    auto& logger = Plugin_log::get_instance();
    ara::log::LogStream stream(level, logger);
    if (logger.IsLogEnabled(level)) {
        stream << "#" << m_instance_id << "| " << format_time_stamp(wall_now()) << " | ";
    }
    return stream;
}

} // namespace nx::tls_manager_botan
