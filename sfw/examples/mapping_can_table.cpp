#include "mapping_can_table.h"

namespace sfw_mapping_example {

namespace {

uint64_t speed(const jolv::trivan::CAN::Signals& signals)
{
    uint16_t value = 0;
    signals.getSignal_Gateway_71_ESP_v_Signal(value);
    return value;
}

uint64_t parking_brake(const jolv::trivan::CAN::Signals& signals)
{
    uint8_t value = 0;
    signals.getSignal_Gateway_71_EPB_Status(value);
    return value;
}

} // namespace

const std::vector<Can_row>& can_rows()
{
    static const std::vector<Can_row> rows{
        {1, jolv::trivan::CAN::Gateway_71_ESP_v_Signal, "speed", "ESP_v_Signal", "km/h", 0.01, 0, speed},
        {2, jolv::trivan::CAN::Gateway_71_EPB_Status, "parkingBrake", "EPB_Status", "", 1, 0, parking_brake},
    };
    return rows;
}

const Can_row* row_of_signal(jolv::trivan::CAN::SignalId signal)
{
    for (const Can_row& row : can_rows()) {
        if (row.signal == signal) {
            return &row;
        }
    }
    return nullptr;
}

const Can_row* row_of_object(int32_t object_id)
{
    for (const Can_row& row : can_rows()) {
        if (row.object_id == object_id) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace sfw_mapping_example
