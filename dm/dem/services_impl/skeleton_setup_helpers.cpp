#include <string>

#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

namespace {

// One wrapper per entry of `key`; ids already taken keep their first wrapper.
template <typename T, typename Create>
void setup_wrappers(const nlohmann::json& dem, const char* key, const char* trace, const char* label,
                    Wrapper_table<T>& table, Create&& create)
{
    OZ_DM_LOG_DEBUG(trace);
    const auto* section = find_section(dem, key);
    if (section == nullptr) {
        return;
    }
    std::uint16_t count = 0;
    const auto total = for_each_entry(*section, [&](const nlohmann::json& entry) {
        const auto id = required<std::uint32_t>(entry, "id");
        const auto port_instance_id = required<std::string>(entry, "port_instance_id");
        table.add(id, create(id, port_instance_id));
        ++count;
    });
    log_setup_status(count, total, label);
}

} // namespace

void Setup_config::setup_service_wrappers(const nlohmann::json& dem, Dem_objects& o, Dem_thread_pool_interface& pool1)
{
    setup_wrappers(dem, "diagnostic_memory_skeleton", "Memory_manager_setup_helpers::setup_diagnostic_memory_skeletons",
                   "diagnostic memory skeletons", o.diagnostic_memory_wrappers,
                   [&](auto id, const auto& port) { return factory.create_diagnostic_memory_wrapper(id, port); });
    setup_wrappers(dem, "diagnostic_monitor_proxy", "Monitor_setup_helpers::setup_monitor_proxies",
                   "diagnostic monitor proxies", o.monitor_proxies,
                   [&](auto id, const auto& port) { return factory.create_monitor_proxy(id, port, pool1); });
    if (const auto* server = find_section(dem, "diagnostic_server_skeleton")) {
        OZ_DM_LOG_DEBUG("Setting up diagnostic server skeleton...");
        o.diagnostic_server =
            factory.create_diagnostic_server_wrapper(required<std::string>(*server, "port_instance_id"));
    }
    setup_wrappers(dem, "diagnostic_operation_cycle_skeleton",
                   "Operation_cycle_setup_helpers::setup_operation_cycle_skeletons ", "operation cycle skeletons",
                   o.operation_cycle_wrappers,
                   [&](auto id, const auto& port) { return factory.create_operation_cycle_wrapper(id, port); });
    setup_wrappers(dem, "indicator_skeleton", "Indicator_config::setup_indicator_skeletons", "indicator skeletons",
                   o.indicator_wrappers,
                   [&](auto id, const auto& port) { return factory.create_indicator_wrapper(id, port); });
    setup_wrappers(dem, "diagnostic_event_skeleton", "Event_setup_helpers::setup_diagnostic_event_skeletons",
                   "diagnostic event skeletons", o.diagnostic_event_wrappers,
                   [&](auto id, const auto& port) { return factory.create_diagnostic_event_wrapper(id, port); });
    setup_data_element_proxies(dem, o);
    setup_wrappers(dem, "dtc_information_skeleton", "Dtc_setup_helpers::setup_dtc_information_skeletons",
                   "DTC information skeletons", o.dtc_information_wrappers,
                   [&](auto id, const auto& port) { return factory.create_dtc_information_wrapper(id, port); });
    setup_wrappers(dem, "diagnostic_enable_condition_skeleton",
                   "Enable_condition_setup_helpers::setup_enable_condition_skeletons", "enable condition skeletons",
                   o.enable_condition_wrappers, [&](auto id, const auto& port) {
                       return factory.create_condition_wrapper(Condition_service_kind::enable, id, port);
                   });
    setup_wrappers(dem, "clear_condition_skeleton", "Clear_condition_setup_helpers::setup_clear_condition_skeletons",
                   "clear condition skeletons", o.clear_condition_wrappers, [&](auto id, const auto& port) {
                       return factory.create_condition_wrapper(Condition_service_kind::clear, id, port);
                   });
}

} // namespace oz::dm::dem::config
