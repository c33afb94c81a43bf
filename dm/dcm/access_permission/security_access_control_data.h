#pragma once

// The 0x27 seed-and-key state of one conversation. Any notified change of
// session or security level drops a pending seed, so a seed can only be
// answered in the session and at the level it was given in. Lock order: the
// access permission's mutex, then this one.

#include <cstdint>
#include <mutex>

#include "dcm/access_permission/access_change_handler.h"

namespace oz::dm::dcm::access_permission {

class Security_access_control_data final : public Access_change_handler {
public:
    void set_seed_sub_function(std::uint8_t sub_function)
    {
        std::lock_guard lock(mutex);
        seed_sub_function = sub_function;
    }
    std::uint8_t get_seed_sub_function() const
    {
        std::lock_guard lock(mutex);
        return seed_sub_function;
    }
    // Touched only by the 0x27 handler on the conversation's request thread.
    void set_seed_level(std::uint8_t level) { seed_level = level; }
    std::uint8_t get_seed_level() const { return seed_level; }
    void reset()
    {
        std::lock_guard lock(mutex);
        seed_sub_function = 0;
    }
    void session_and_security_changed(std::int32_t, std::uint8_t, std::uint8_t) override { reset(); }

private:
    std::uint8_t seed_sub_function = 0;
    std::uint8_t seed_level = 0;
    mutable std::mutex mutex;
};

} // namespace oz::dm::dcm::access_permission
