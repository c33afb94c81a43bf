/*
 * Reads seconds since boot with sysinfo, giving nullopt on failure or a negative count, before the
 * unsigned cast.
 */
#include "util/system_uptime.h"

#include <sys/sysinfo.h>

namespace wexa::util::detail {

std::optional<std::uint64_t> SystemUptimeSeconds() noexcept
{
    struct sysinfo info {};
    if (::sysinfo(&info) != 0 || info.uptime < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.uptime);
}

} // namespace wexa::util::detail
