#include "dem/aging/aging_counter.h"

#include "dem/dem/uds_status.h"

namespace oz::dm::dem {

void Aging_counter::init(const Aging_config* aging)
{
    config = aging;
    counter = aging ? aging->threshold : 0;
}

void Aging_counter::reset()
{
    if (config) {
        counter = 0;
    }
}

void Aging_counter::mark_aged()
{
    if (config) {
        counter = config->threshold;
    }
}

void Aging_counter::set_value(std::uint8_t value)
{
    if (config) {
        counter = value;
    }
}

bool Aging_counter::on_cycle_end(std::uint32_t cycle_id, std::uint8_t status)
{
    if (!config || cycle_id != static_cast<std::uint32_t>(config->aging_cycle)) {
        return false;
    }
    if ((status & uds_status::confirmed_dtc) == 0 || (status & uds_status::warning_indicator_requested) != 0) {
        return false;
    }
    if ((status & uds_status::test_failed_this_operation_cycle) != 0) {
        counter = 0;
        return config->threshold == 0;
    }
    if ((status & uds_status::test_not_completed_this_operation_cycle) == 0 && counter < config->threshold) {
        ++counter;
    }
    return counter >= config->threshold;
}

} // namespace oz::dm::dem
