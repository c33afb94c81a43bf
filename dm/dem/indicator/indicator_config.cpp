#include <stdexcept>
#include <string>
#include <utility>

#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

namespace {

std::uint8_t indicator_type(const nlohmann::json& entry)
{
    static const char* const types[] = {"AMBER_WARNING", "MALFUNCTIONING", "PROTECT_LAMP", "RED_STOP_LAMP", "WARNING"};
    const auto text = optional<std::string>(entry, "type");
    if (!text) {
        return 0;
    }
    for (std::uint8_t index = 0; index < std::size(types); ++index) {
        if (*text == types[index]) {
            return index;
        }
    }
    OZ_DM_LOG_ERROR("warning_indicator type has invalid value");
    return 0;
}

std::uint8_t indicator_behavior(const nlohmann::json& entry)
{
    static const std::pair<const char*, std::uint8_t> behaviors[] = {
        {"CONTINOUS", 1}, {"BLINKING", 2}, {"BLINKING_AND_CONTINOUS", 3}, {"SLOW_FLASH", 4}, {"FAST_FLASH", 5},
        {"ON_DEMAND", 6}, {"SHORT", 7},
    };
    const auto text = optional<std::string>(entry, "behavior");
    if (!text) {
        return 1;
    }
    for (const auto& [name, value] : behaviors) {
        if (*text == name) {
            return value;
        }
    }
    OZ_DM_LOG_ERROR("connected_indicator behavior has invalid value");
    return 1;
}

} // namespace

void Setup_config::setup_warning_indicators(const nlohmann::json& dem, Dem_objects& objects,
                                            Dem_thread_pool_interface& pool0)
{
    OZ_DM_LOG_DEBUG("Indicator_config::setup_warning_indicators");
    const auto* section = find_section(dem, "diagnostic_indicator");
    if (section == nullptr) {
        return;
    }
    std::uint16_t count = 0;
    const auto total = for_each_entry(*section, [&](const nlohmann::json& entry) {
        const Warning_indicator_config config{
            .id = required<std::uint32_t>(entry, "id"),
            .healing_cycle_counter_threshold = required<std::uint8_t>(entry, "healing_cycle_counter_threshold"),
            .type = indicator_type(entry),
            .indicator_skeleton_id = required<std::uint32_t>(entry, "indicator_skeleton_id"),
        };
        auto& indicator = objects.warning_indicators.emplace_back(config);
        objects.warning_indicators_by_id.try_emplace(config.id, &indicator);
        auto* wrapper = objects.indicator_wrappers.by_id.at(config.indicator_skeleton_id);
        indicator.set_skeleton(wrapper);
        wrapper->create_skeleton();
        wrapper->register_get_handler([&indicator, &pool0] {
            nx::com::Promise<types::IndicatorStatusType> promise;
            auto result = promise.get_future();
            pool0.post_task(Dem_task{task_id::indicator_status_getter,
                                     [&indicator, promise = std::move(promise)]() mutable {
                                         promise.set_value(
                                             static_cast<types::IndicatorStatusType>(indicator.get_status()));
                                     },
                                     false});
            return result;
        });
        wrapper->update_indicator_status(0);
        wrapper->offer_service();
        ++count;
    });
    log_setup_status(count, total, "warning indicators");
}

std::vector<Connected_indicator_config> setup_connected_indicator_vector_config(const nlohmann::json& event_entry)
{
    OZ_DM_LOG_DEBUG("Indicator_config::setup_connected_indicator_vector_config");
    std::vector<Connected_indicator_config> connections;
    const auto* section = find_section(event_entry, "connected_indicators");
    if (section == nullptr) {
        return connections;
    }
    for_each_entry(*section, [&](const nlohmann::json& entry) {
        Connected_indicator_config connection;
        connection.id = required<std::uint32_t>(entry, "id");
        connection.behavior = indicator_behavior(entry);
        // The connection holds a cycle id of one byte: a wider id cut down
        // would name another cycle, or none.
        const auto healing_cycle = required<std::uint32_t>(entry, "healing_cycle");
        if (healing_cycle > 0xFF) {
            throw std::invalid_argument("connected_indicators healing_cycle " + std::to_string(healing_cycle) +
                                        " is above 0xFF");
        }
        connection.healing_cycle = static_cast<std::uint8_t>(healing_cycle);
        connection.diagnostic_indicator_id = required<std::uint32_t>(entry, "diagnostic_indicator_id");
        connections.push_back(connection);
    });
    return connections;
}

} // namespace oz::dm::dem::config
