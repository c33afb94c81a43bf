#include <algorithm>
#include <utility>

#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

namespace {

template <typename T>
std::vector<T> number_list(const nlohmann::json& entry, const char* key)
{
    std::vector<T> values;
    if (const auto list = optional<nlohmann::json>(entry, key)) {
        for (const auto& value : *list) {
            values.push_back(oz::plk::json::checked_get<T>(value, key));
        }
    }
    return values;
}

std::uint8_t severity_of(const nlohmann::json& entry)
{
    static const std::pair<const char*, std::uint8_t> severities[] = {
        {"SEVERITY_NO_SEVERITY", 0},
        {"SEVERITY_MAINTENANCE_ONLY", 1},
        {"SEVERITY_CHECK_AT_NEXT_HALT", 2},
        {"SEVERITY_CHECK_IMMEDIATELY", 3},
    };
    const auto text = optional<std::string>(entry, "severity");
    if (!text) {
        return 0;
    }
    for (const auto& [name, value] : severities) {
        if (*text == name) {
            return value;
        }
    }
    OZ_DM_LOG_ERROR("severity has invalid value");
    return 0;
}

} // namespace

Storage_trigger Setup_config::setup_memory_entry_storage_trigger(const nlohmann::json& dem)
{
    static const std::pair<const char*, Storage_trigger> triggers[] = {
        {"CONFIRMED", Storage_trigger::confirmed},
        {"FDC_THRESHOLD", Storage_trigger::fdc_threshold},
        {"PENDING", Storage_trigger::pending},
        {"TEST_FAILED", Storage_trigger::test_failed},
    };
    const auto* value = find_section(dem, "memory_entry_storage_trigger");
    if (value == nullptr) {
        OZ_DM_LOG_ERROR("memory_entry_storage_trigger is missing");
        return Storage_trigger::test_failed;
    }
    const auto text = value->get<std::string>();
    for (const auto& [name, trigger] : triggers) {
        if (text == name) {
            return trigger;
        }
    }
    OZ_DM_LOG_ERROR("memory_entry_storage_trigger is invalid");
    return Storage_trigger::test_failed;
}

void Setup_config::construct_uds_dtc_groups(const nlohmann::json& dem, std::vector<std::uint32_t>& groups)
{
    OZ_DM_LOG_DEBUG("Dtc_setup_helpers::construct_uds_dtc_groups");
    const auto* section = find_section(dem, "diagnostic_group_of_dtc");
    if (section == nullptr) {
        return;
    }
    std::uint16_t count = 0;
    const auto total = for_each_entry(*section, [&](const nlohmann::json& entry) {
        if (!entry.is_number()) {
            // Raises the reader's type error.
            (void)entry.get<std::uint32_t>();
        }
        // Compared as numbers, so that 16777215.0 is refused like 16777215.
        const double value = entry.get<double>();
        if (value == static_cast<double>(all_dtcs)) {
            OZ_DM_LOG_ERROR("0xFFFFFFu as a Dtc Group is not allowed to set.");
            return;
        }
        if (std::any_of(groups.begin(), groups.end(), [&](std::uint32_t group) { return group == value; })) {
            OZ_DM_LOG_ERROR("The configured Dtc Groups contains duplicated elements.");
            return;
        }
        groups.push_back(oz::plk::json::checked_get<std::uint32_t>(entry, "diagnostic_group_of_dtc"));
        ++count;
    });
    log_setup_status(count, total, "uds dtc groups");
    std::sort(groups.begin(), groups.end());
}

void Setup_config::setup_diagnostic_trouble_code_props(const nlohmann::json& dem,
                                                       std::unordered_map<std::uint32_t, Dtc_props>& props)
{
    OZ_DM_LOG_DEBUG("Dtc_setup_helpers::setup_diagnostic_trouble_code_props");
    const auto* section = find_section(dem, "diagnostic_trouble_code_props");
    if (section == nullptr) {
        return;
    }
    std::uint16_t count = 0;
    const auto total = for_each_entry(*section, [&](const nlohmann::json& entry) {
        Dtc_props read{
            .id = required<std::uint32_t>(entry, "id"),
            .aging = optional<std::uint32_t>(entry, "aging"),
            .clear_condition_group = optional<std::uint32_t>(entry, "diagnostic_clear_condition_group_id"),
            .extended_data_records = number_list<std::uint32_t>(entry, "extended_data_records"),
            .memory_destination = number_list<std::uint32_t>(entry, "memory_destination"),
            .priority = required<std::uint8_t>(entry, "priority"),
        };
        // Plain data: a later entry of the same id replaces the earlier one.
        props.insert_or_assign(read.id, std::move(read));
        ++count;
    });
    log_setup_status(count, total, "DTC props");
}

Dtc_config Setup_config::setup_dtc_config(const nlohmann::json& entry)
{
    return Dtc_config{
        .id = required<std::uint32_t>(entry, "id"),
        .functional_unit = optional_or<std::uint8_t>(entry, "functional_unit", 0xFF),
        .severity = severity_of(entry),
        .clear_condition_group_id = optional<std::uint32_t>(entry, "diagnostic_clear_condition_group_id"),
        .dtc_number = optional<std::uint32_t>(entry, "uds_dtc_value"),
        .props_id = required<std::uint32_t>(entry, "diagnostic_trouble_code_props_id"),
    };
}

void Setup_config::setup_dtcs(const nlohmann::json& dem, DEM& dem_component)
{
    auto& o = dem_component.objects();
    const auto* section = find_section(dem, "diagnostic_trouble_code_uds");
    if (section == nullptr) {
        return;
    }
    std::uint16_t count = 0;
    const auto total = for_each_entry(*section, [&](const nlohmann::json& entry) {
        const Dtc_config config = setup_dtc_config(entry);
        const Dtc_props& props = o.dtc_props.at(config.props_id);
        auto [place, inserted] = o.dtcs.try_emplace(config.id, config, props);
        if (!inserted) {
            return; // the first DTC of an id stays; the summary shows the skipped one
        }
        Dtc& dtc = place->second;
        std::uint32_t number = 0;
        if (dtc.get_dtc_number(number)) {
            o.dtcs_by_number.try_emplace(number, &dtc);
        }
        if (props.clear_condition_group) {
            dtc.set_clear_condition_group(&o.clear_condition_groups.at(*props.clear_condition_group));
        }
        std::vector<Extended_data_record> records;
        build_extended_data_records(records, props.extended_data_records, o);
        dtc.set_records(std::move(records));
        if (props.memory_destination.empty()) {
            throw std::out_of_range("DTC props " + std::to_string(props.id) + " name no memory_destination");
        }
        auto& memory = o.memory_managers.at(props.memory_destination.front());
        memory.add_dtc(&dtc);
        dtc.set_memory_manager(&memory);
        dtc.set_trigger_setting(&o.memory_entry_storage_trigger);
        ++count;
    });
    log_setup_status(count, total, "DTCs");
}

} // namespace oz::dm::dem::config
