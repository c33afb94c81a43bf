#pragma once

// The CAN signals the mapping example serves: one frame of the vehicle's
// CAN database (Gateway_71) with the vehicle speed and the parking brake,
// each one element of the resource "signals" of the service "car".

#include "sfw/mapping/CAN/Signals.h"

#include <cstdint>
#include <vector>

namespace sfw_mapping_example {

struct Can_row {
    int32_t object_id; // the element's mapping object id
    jolv::trivan::CAN::SignalId signal;
    const char* name; // the element's "name"
    const char* signal_name; // the element's "signal": the CAN database's name
    const char* unit;
    double factor; // physical value = raw * factor + offset
    double offset;
    // The last raw value the database holds.
    uint64_t (*raw)(const jolv::trivan::CAN::Signals& signals);
};

// The frame the example registers for.
constexpr uint32_t kCarFrame = jolv::trivan::CAN::Gateway_71;

const std::vector<Can_row>& can_rows();
// Null for a signal the example does not serve.
const Can_row* row_of_signal(jolv::trivan::CAN::SignalId signal);
const Can_row* row_of_object(int32_t object_id);

} // namespace sfw_mapping_example
