#pragma once

#include <cstdint>
#include <vector>

#include "dem/dem/uds_status.h"
#include "dem/data_elements/data_element_handler.h"
#include "oz/dm/foundation/serialize/serialized_data.h"

namespace oz::dm::dem {

// One data element of a record: an external or internal handler id.
struct Record_element_ref {
    Data_element_source source = Data_element_source::external;
    std::uint32_t id = 0;
};

struct Extended_data_record_config {
    std::uint32_t id = 0;
    std::vector<Record_element_ref> elements;
    std::uint8_t record_number = 0;
    Storage_trigger trigger = Storage_trigger::confirmed;
    // Captured again on later triggers, not only when the entry is created.
    bool update = false;
};

// One extended data record of a DTC: its data elements and the captured
// values of the external ones.
struct Extended_data_record {
    explicit Extended_data_record(const Extended_data_record_config& configuration) : config(&configuration) {}

    void add_data_element(Data_element_handler& handler)
    {
        handlers.push_back(&handler);
        if (handler.get_source() == Data_element_source::external) {
            values.emplace_back();
        }
    }
    void reset()
    {
        for (auto& value : values) {
            value = {};
        }
        record_flag = 0;
    }

    const Extended_data_record_config* config;
    bool capture_requested = false;
    std::vector<foundation::serialize::Serialized_data> values;
    std::uint8_t record_flag = 0;
    std::vector<Data_element_handler*> handlers;
};

} // namespace oz::dm::dem
