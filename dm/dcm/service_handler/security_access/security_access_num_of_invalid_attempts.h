#pragma once

// The memory of failed SecurityAccess logins: one counter of invalid
// attempts per configured level, the delays that lock a level once its
// attempts are used up, and the counters' record in persistency, which a
// restart reads back (a restart with a level at its limit starts that
// level's delay again).
//
// Record "dcm_nb_of_invalid_attempts": N, then N pairs (level, counter) of
// the levels with persistent storage, in no particular order. A record that
// cannot be read whole, like a storage that cannot be read, starts every
// level with persistent storage at its limit.
//
// No lock of its own: the SecurityAccess handler serialises every call.

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include "dcm/service_handler/security_access/security_access_delay_time.h"
#include "dcm/service_handler/service_manager_types.h"
#include "oz/dm/foundation/persistency/persistency_interface.h"

namespace oz::dm::dcm::service_handler {

enum class Delay_state : std::uint8_t { elapsed = 0, running = 1, none = 2 };

inline constexpr const char* invalid_attempts_key = "dcm_nb_of_invalid_attempts";

class Security_access_num_of_invalid_attempts {
public:
    using Level_table = std::map<std::uint8_t, services::Security_level_config>;

    Security_access_num_of_invalid_attempts(foundation::persistency::Persistency_interface& persistency,
                                            services::Security_delay_config delay_config,
                                            std::unique_ptr<Security_access_delay_time_factory> factory,
                                            const Level_table& levels);

    void init();
    void read_data_from_persistent_memory();
    void write_data_to_persistent_memory();
    void set_boot_delay_time();
    void set_delay_time(std::uint32_t delay_ms, std::uint8_t level);
    Delay_state get_delay_state(std::uint8_t level);
    bool is_attempt_limit_reached(std::uint8_t level) const;
    void increment(std::uint8_t level);
    void reset_counter(std::uint8_t level);
    void reset_all_counters();
    void reset_all_elapsed_delay_timers();

    std::uint8_t get_counter(std::uint8_t level) const
    {
        const auto entry = counters.find(level);
        return entry != counters.end() ? entry->second : 0;
    }

private:
    void start_stored_levels_at_their_limit();

    std::unordered_map<std::uint8_t, std::uint8_t> counters;
    foundation::persistency::Persistency_interface& persistency;
    std::unique_ptr<Security_access_delay_time_factory> factory;
    const Level_table& levels;
    bool shared_timer;
    std::uint32_t boot_delay_time;
};

} // namespace oz::dm::dcm::service_handler
