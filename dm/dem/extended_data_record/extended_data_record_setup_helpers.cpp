#include <utility>

#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

namespace {

Storage_trigger trigger_of(const nlohmann::json& entry)
{
    static const std::pair<const char*, Storage_trigger> triggers[] = {
        {"CONFIRMED", Storage_trigger::confirmed},     {"FDC_THRESHOLD", Storage_trigger::fdc_threshold},
        {"PENDING", Storage_trigger::pending},         {"TEST_FAILED", Storage_trigger::test_failed},
        {"TEST_PASSED", Storage_trigger::test_passed},
    };
    if (const auto text = optional<std::string>(entry, "trigger")) {
        for (const auto& [name, trigger] : triggers) {
            if (*text == name) {
                return trigger;
            }
        }
    }
    OZ_DM_LOG_ERROR("trigger missing");
    return Storage_trigger::confirmed;
}

std::vector<Record_element_ref> elements_of(const nlohmann::json& entry)
{
    std::vector<Record_element_ref> elements;
    const auto* section = find_section(entry, "record_element");
    if (section == nullptr) {
        return elements;
    }
    for_each_entry(*section, [&](const nlohmann::json& element) {
        if (const auto* id = find_section(element, "external_data_element_handler_id")) {
            elements.push_back({Data_element_source::external,
                                oz::plk::json::checked_get<std::uint32_t>(*id, "external_data_element_handler_id")});
        } else if (const auto* internal = find_section(element, "internal_data_element_handler_id")) {
            elements.push_back(
                {Data_element_source::internal,
                 oz::plk::json::checked_get<std::uint32_t>(*internal, "internal_data_element_handler_id")});
        } else {
            OZ_DM_LOG_ERROR("element does not have any source\n(external_data_element_id and "
                            "internal_data_element_id are both missing)");
            elements.push_back({Data_element_source::external, 0});
        }
    });
    return elements;
}

// The kind recorded for the handler selects the map it is found in.
Data_element_handler& external_handler(Dem_objects& objects, std::uint32_t id)
{
    switch (objects.external_data_element_kinds.at(id)) {
    case Data_element_kind::uint8:
        return objects.uint8_handlers.at(id);
    case Data_element_kind::uint16:
        return objects.uint16_handlers.at(id);
    case Data_element_kind::uint32:
        return objects.uint32_handlers.at(id);
    case Data_element_kind::vector_uint8:
        break;
    }
    return objects.vector_uint8_handlers.at(id);
}

} // namespace

void Setup_config::setup_extended_data(const nlohmann::json& dem,
                                       std::unordered_map<std::uint32_t, Extended_data_record_config>& records)
{
    const auto* section = find_section(dem, "diagnostic_extended_data_records");
    if (section == nullptr) {
        return;
    }
    OZ_DM_LOG_DEBUG("Setting up diagnostic extended data records...");
    for_each_entry(*section, [&](const nlohmann::json& entry) {
        Extended_data_record_config read;
        read.id = required<std::uint32_t>(entry, "id");
        read.elements = elements_of(entry);
        read.record_number = optional_or<std::uint8_t>(entry, "record_number", 0xFF);
        read.trigger = trigger_of(entry);
        read.update = required<bool>(entry, "update");
        records.insert_or_assign(read.id, std::move(read));
    });
}

void Setup_config::build_extended_data_records(std::vector<Extended_data_record>& out,
                                               const std::vector<std::uint32_t>& record_ids, Dem_objects& objects)
{
    for (const auto id : record_ids) {
        auto& record = out.emplace_back(objects.extended_data_records.at(id));
        for (const auto& element : record.config->elements) {
            if (element.source == Data_element_source::internal) {
                record.add_data_element(objects.internal_data_elements.at(element.id));
            } else {
                record.add_data_element(external_handler(objects, element.id));
            }
        }
    }
}

} // namespace oz::dm::dem::config
