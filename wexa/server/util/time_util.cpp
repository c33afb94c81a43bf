#include "wexa/util/time_util.h"

#include <ctime>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>

#include "ara/time/resource_proxy.h"
#include "util/expiry_format.h"
#include "util/system_uptime.h"

namespace wexa::util {

namespace {

constexpr std::int64_t kExpiryNanosPerSecond = 1'000'000'000;
constexpr std::uint64_t kTimestampMillisPerSecond = 1000;

std::optional<std::uint64_t> UptimeSecondsFromFile(const std::string& path)
{
    std::ifstream file(path);
    if (!file.is_open()) {
        return std::nullopt;
    }
    // "12345.67 ...": extraction stops at the point, so only whole seconds
    // are read; the end of the file right after the digits is no failure.
    std::uint64_t seconds = 0;
    file >> seconds;
    if (file.fail() || file.bad()) {
        return std::nullopt;
    }
    return seconds;
}

} // namespace

namespace detail {

std::string FormatExpiry(std::int64_t now_ns, std::int64_t offset_s)
{
    // Seconds first, so that a large offset cannot overflow a nanosecond
    // sum; the fraction of the current second is dropped the way a
    // truncating division of that sum would drop it.
    std::int64_t expiry_s = 0;
    if (__builtin_add_overflow(now_ns / kExpiryNanosPerSecond, offset_s, &expiry_s)) {
        return {};
    }
    const std::int64_t fraction = now_ns % kExpiryNanosPerSecond;
    if (expiry_s < 0 && fraction > 0) {
        expiry_s += 1;
    } else if (expiry_s > 0 && fraction < 0) {
        expiry_s -= 1;
    }

    const auto when = static_cast<std::time_t>(expiry_s);
    std::tm broken_down {};
    if (::gmtime_r(&when, &broken_down) == nullptr) {
        return {};
    }
    std::ostringstream text;
    // English day and month names whatever the process's locale.
    text.imbue(std::locale::classic());
    text << std::put_time(&broken_down, "%a, %d %b %Y %H:%M:%S GMT");
    return text.str();
}

} // namespace detail

std::uint64_t TimeUtil::GetResponseTimestamp(const std::string& uptime_path)
{
    std::optional<std::uint64_t> seconds;
    try {
        seconds = UptimeSecondsFromFile(uptime_path);
    } catch (...) {
        seconds.reset();
    }
    if (!seconds) {
        seconds = detail::SystemUptimeSeconds();
    }
    if (!seconds) {
        return 0;
    }
    // A counter this far past any real uptime would wrap; saturate instead.
    if (*seconds > std::numeric_limits<std::uint64_t>::max() / kTimestampMillisPerSecond) {
        return (std::numeric_limits<std::uint64_t>::max() / kTimestampMillisPerSecond) * kTimestampMillisPerSecond;
    }
    return *seconds * kTimestampMillisPerSecond;
}

std::string TimeUtil::GetExpiresHeader(const std::chrono::duration<std::int64_t>& offset,
                                       const std::string& time_base_name)
{
    try {
        const ara::time::InstanceIdentifier identifier(time_base_name);
        const auto handle = ara::time::SlaveTimeBaseResourceProxy::FindResource(identifier);
        ara::time::SlaveTimeBaseResourceProxy proxy(handle);
        const std::int64_t now_ns = proxy.asPureLocal().now().time_since_epoch().count();

        return detail::FormatExpiry(now_ns, offset.count());
    } catch (...) {
        return {};
    }
}

} // namespace wexa::util
