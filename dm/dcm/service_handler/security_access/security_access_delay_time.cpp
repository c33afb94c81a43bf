#include "dcm/service_handler/security_access/security_access_delay_time.h"

namespace oz::dm::dcm::service_handler {

bool Security_access_delay_time::is_elapsed()
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>((*clock)() - start_time).count();
    if (static_cast<std::int64_t>(delay_time) > elapsed) {
        return false;
    }
    reset();
    return true;
}

void Security_access_delay_time_factory::create_delay_time(std::uint8_t level, std::uint32_t delay_ms)
{
    timers.insert_or_assign(level, Security_access_delay_time(delay_ms, clock));
}

void Security_access_delay_time_factory::create_shared_delay_time(std::uint32_t delay_ms)
{
    shared_timer = std::make_unique<Security_access_delay_time>(delay_ms, clock);
}

interfaces::Security_access_delay_time_if* Security_access_delay_time_factory::get_delay_time(std::uint8_t level)
{
    const auto entry = timers.find(level);
    return entry != timers.end() && entry->second.is_active() ? &entry->second : nullptr;
}

interfaces::Security_access_delay_time_if* Security_access_delay_time_factory::get_shared_delay_time()
{
    return shared_timer != nullptr && shared_timer->is_active() ? shared_timer.get() : nullptr;
}

} // namespace oz::dm::dcm::service_handler
