#include "dcm/service_handler/security_access/security_access_num_of_invalid_attempts.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::service_handler {

namespace {

std::string decimal(unsigned value) { return std::to_string(value); }

// N, then N pairs (level, counter); false for a record cut short, also
// one cut to nothing.
bool read_pairs(foundation::serialize::Serialized_data& record, std::vector<std::pair<std::uint8_t, std::uint8_t>>& pairs)
{
    try {
        std::uint8_t count = 0;
        record.deserialize(count);
        for (unsigned i = 0; i < count; ++i) {
            std::uint8_t level = 0;
            std::uint8_t counter = 0;
            record.deserialize(level);
            record.deserialize(counter);
            pairs.emplace_back(level, counter);
        }
    } catch (const std::out_of_range&) {
        return false;
    }
    return true;
}

} // namespace

Security_access_num_of_invalid_attempts::Security_access_num_of_invalid_attempts(
    foundation::persistency::Persistency_interface& persistency, services::Security_delay_config delay_config,
    std::unique_ptr<Security_access_delay_time_factory> factory, const Level_table& levels)
    : persistency(persistency), factory(std::move(factory)), levels(levels),
      shared_timer(delay_config.security_shared_timer), boot_delay_time(delay_config.security_delay_time_on_boot)
{
    if (shared_timer) {
        OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::ctor: Shared timer is used.");
    } else {
        OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::ctor: Per level timer is used.");
    }
}

void Security_access_num_of_invalid_attempts::init()
{
    for (const auto& [level, config] : levels) {
        counters.try_emplace(level, 0);
    }
    read_data_from_persistent_memory();
}

void Security_access_num_of_invalid_attempts::read_data_from_persistent_memory()
{
    // The persistency answers false both for a missing record and for a
    // storage that cannot be read; it clears the record's error flag only
    // once it found the key.
    foundation::serialize::Serialized_data record;
    record.error = true;
    const bool found = persistency.is_initialized() && persistency.get_data(invalid_attempts_key, record).get();
    if (!found && persistency.is_initialized() && record.error) {
        OZ_DM_LOG_WARN("Security_access_num_of_invalid_attempts::read_data_from_persistent_memory: No persistent data "
                       "available.");
        return;
    }
    // A record that cannot be read whole (the storage down, the record
    // unreadable or cut short; it is never written empty) may have held a
    // lockout: reading "no attempts" would forget it with every restart.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
    if (!found || !read_pairs(record, pairs)) {
        OZ_DM_LOG_ERROR("Security_access_num_of_invalid_attempts::read_data_from_persistent_memory: Persistent data "
                        "cannot be read: every level with persistent storage starts at its limit.");
        start_stored_levels_at_their_limit();
        return;
    }
    OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::read_data_from_persistent_memory: Persistent data "
                   "available for reading.");
    for (const auto& [level, counter] : pairs) {
        const auto entry = counters.find(level);
        if (entry == counters.end()) {
            OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::read_data_from_persistent_memory: security level " +
                           decimal(level) + " not configured any more. Counter ignored.");
            continue;
        }
        entry->second = counter;
        OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::read_data_from_persistent_memory: For level " +
                       decimal(level) + " the invalid attempts counter value is set to " + decimal(counter) +
                       " based on persistent data.");
    }
}

void Security_access_num_of_invalid_attempts::start_stored_levels_at_their_limit()
{
    // The boot delay then locks each of them as a stored lockout would.
    for (auto& [level, counter] : counters) {
        const auto& config = levels.at(level);
        if (config.failed_security_access_persistent_storage) {
            counter = config.num_failed_security_access;
        }
    }
}

void Security_access_num_of_invalid_attempts::write_data_to_persistent_memory()
{
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
    for (const auto& [level, counter] : counters) {
        const auto config = levels.find(level);
        if (config != levels.end() && config->second.failed_security_access_persistent_storage) {
            pairs.emplace_back(level, counter);
        }
    }
    if (pairs.empty()) {
        return;
    }
    foundation::serialize::Serialized_data record;
    record.serialize(static_cast<std::uint8_t>(pairs.size()));
    for (const auto& [level, counter] : pairs) {
        record.serialize(level);
        record.serialize(counter);
        OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::write_data_to_persistent_memory: For level " +
                       decimal(level) + " with the invalid attempts counter value of " + decimal(counter) +
                       " data shall be stored to persistency database.");
    }
    const bool written = persistency.set_data(invalid_attempts_key, record).get();
    const bool flushed = persistency.flush().get();
    if (written && flushed) {
        OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::write_data_to_persistent_memory: Data has been "
                       "written successfully to persistency!");
    } else {
        OZ_DM_LOG_ERROR("Security_access_num_of_invalid_attempts::write_data_to_persistent_memory: Data could not be "
                        "written to persistency, write/flush operation failed!");
    }
}

void Security_access_num_of_invalid_attempts::set_boot_delay_time()
{
    // The longest delay of any level at its limit, in either timer mode: the
    // order of the table must not decide how long a locked level stays
    // locked after a restart.
    std::uint32_t delay = boot_delay_time;
    for (const auto& [level, counter] : counters) {
        const auto& config = levels.at(level);
        if (counter >= config.num_failed_security_access && config.security_delay_time > delay) {
            delay = config.security_delay_time;
        }
    }
    OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::set_boot_delay_time: Calculated security delay on boot is " +
                   decimal(delay));
    for (const auto& [level, counter] : counters) {
        set_delay_time(delay, level);
        if (shared_timer) {
            break;
        }
    }
}

void Security_access_num_of_invalid_attempts::set_delay_time(std::uint32_t delay_ms, std::uint8_t level)
{
    if (shared_timer) {
        OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::set_delay_time: set shared delay time with value: " +
                       decimal(delay_ms) + " ms.");
        factory->create_shared_delay_time(delay_ms);
        return;
    }
    OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::set_delay_time: set delay time for level " +
                   decimal(level) + " with value: " + decimal(delay_ms) + " ms.");
    factory->create_delay_time(level, delay_ms);
}

Delay_state Security_access_num_of_invalid_attempts::get_delay_state(std::uint8_t level)
{
    auto* timer = shared_timer ? factory->get_shared_delay_time() : factory->get_delay_time(level);
    if (timer == nullptr) {
        return Delay_state::none;
    }
    return timer->is_elapsed() ? Delay_state::elapsed : Delay_state::running;
}

bool Security_access_num_of_invalid_attempts::is_attempt_limit_reached(std::uint8_t level) const
{
    const auto entry = counters.find(level);
    if (entry == counters.end()) {
        return false;
    }
    return entry->second >= levels.at(level).num_failed_security_access;
}

void Security_access_num_of_invalid_attempts::increment(std::uint8_t level)
{
    const auto entry = counters.find(level);
    if (entry == counters.end() || entry->second == 255) {
        return;
    }
    ++entry->second;
    OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::increment: Incremented invalid attempts counter for level " +
                   decimal(level) + ", counter current value: " + decimal(entry->second) + ".");
    // Beyond the limit the stored value stays at the limit: it already
    // locks the level after a restart.
    if (entry->second <= levels.at(level).num_failed_security_access) {
        write_data_to_persistent_memory();
    }
}

void Security_access_num_of_invalid_attempts::reset_counter(std::uint8_t level)
{
    const auto entry = counters.find(level);
    if (entry == counters.end() || entry->second == 0) {
        return;
    }
    entry->second = 0;
    OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::reset_counter: Counter reset for level: " +
                   decimal(level) + ".");
    write_data_to_persistent_memory();
}

void Security_access_num_of_invalid_attempts::reset_all_counters()
{
    bool changed = false;
    for (auto& [level, counter] : counters) {
        changed = changed || counter != 0;
        counter = 0;
    }
    if (changed) {
        OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::reset_all_counters: Counters for all levels reset.");
        write_data_to_persistent_memory();
    }
}

void Security_access_num_of_invalid_attempts::reset_all_elapsed_delay_timers()
{
    if (shared_timer) {
        if (get_delay_state(0) == Delay_state::elapsed) {
            reset_all_counters();
        }
        return;
    }
    bool changed = false;
    for (auto& [level, counter] : counters) {
        if (get_delay_state(level) == Delay_state::elapsed && counter != 0) {
            counter = 0;
            changed = true;
            OZ_DM_LOG_INFO("Security_access_num_of_invalid_attempts::reset_all_elapsed_delay_timers: Counter reset for "
                           "level: " + decimal(level) + ".");
        }
    }
    if (changed) {
        write_data_to_persistent_memory();
    }
}

} // namespace oz::dm::dcm::service_handler
