#pragma once

#include <cstdint>

namespace oz::dm::dem {

struct Aging_config {
    std::uint32_t id = 0;
    std::int32_t aging_cycle = 0;
    std::uint8_t threshold = 0;
};

// The aging cycles an event has passed free of failures; empty when the
// event has no aging. Starts at the threshold: nothing to age.
class Aging_counter {
public:
    void init(const Aging_config* aging);
    bool is_configured() const { return config != nullptr; }
    const Aging_config* get_config() const { return config; }
    void reset();
    void mark_aged();
    bool reached() const { return counter >= config->threshold; }
    std::uint8_t get_value() const { return config ? counter : 0; }
    // Restoring: no limit against the threshold.
    void set_value(std::uint8_t value);
    // One aging step at the end of cycle `cycle_id`; true when aged after it.
    bool on_cycle_end(std::uint32_t cycle_id, std::uint8_t status);

private:
    const Aging_config* config = nullptr;
    std::uint8_t counter = 0;
};

} // namespace oz::dm::dem
