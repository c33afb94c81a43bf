#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "dem/dem/dem.h"

namespace oz::dm::dem::config {

// Builds the event manager from its "dem" section, one step per area, in an
// order where every step finds built what it looks up: settings, service
// wrappers and proxies, then cycles, indicators, data elements, conditions,
// DTC properties, aging and event memories, then DTCs and last events, which
// must be linked to their DTC before any cycle files them as listeners.
// Unknown enumeration texts are logged and replaced by their default; wrong
// JSON types, missing required keys and ids that name nothing throw, and the
// DEM records the error.
class Setup_config final : public Setup_config_interface {
public:
    explicit Setup_config(Service_factory& factory) : factory(factory) {}

    void setup(const nlohmann::json& dem_section, DEM& dem) override;

    // Settings of all DTCs.
    static Storage_trigger setup_memory_entry_storage_trigger(const nlohmann::json& dem);
    static void construct_uds_dtc_groups(const nlohmann::json& dem, std::vector<std::uint32_t>& groups);
    static void setup_clear_dtc_config(const nlohmann::json& dem, Clear_dtc_config& config);
    static Dem_dtc_translation_format_type construct_type_of_dtc_supported_config(const nlohmann::json& dem);

    // Service wrappers and proxies.
    void setup_service_wrappers(const nlohmann::json& dem, Dem_objects& objects, Dem_thread_pool_interface& pool1);
    static void setup_service_manager(Service_manager& manager, Dem_objects& objects, Dem_thread_pool_interface& pool0);

    // Objects.
    static void setup_operation_cycles(const nlohmann::json& dem, Dem_objects& objects,
                                       Dem_thread_pool_interface& pool0, Memory_manager_operation_cycle& cycle_memory);
    static void setup_warning_indicators(const nlohmann::json& dem, Dem_objects& objects,
                                         Dem_thread_pool_interface& pool0);
    void setup_data_element_proxies(const nlohmann::json& dem, Dem_objects& objects);
    static void setup_external_data_element_handlers(const nlohmann::json& dem, Dem_objects& objects,
                                                     Dem_thread_pool_interface& pool2);
    static void setup_internal_data_element_handlers(const nlohmann::json& dem, Dem_objects& objects);
    static void setup_extended_data(const nlohmann::json& dem,
                                    std::unordered_map<std::uint32_t, Extended_data_record_config>& records);
    static void setup_clear_conditions(const nlohmann::json& dem, Dem_objects& objects,
                                       Dem_thread_pool_interface& pool0);
    static void setup_enable_conditions(const nlohmann::json& dem, Dem_objects& objects,
                                        Dem_thread_pool_interface& pool0);
    static void setup_storage_conditions(const nlohmann::json& dem, Dem_objects& objects);
    static void setup_diagnostic_trouble_code_props(const nlohmann::json& dem,
                                                    std::unordered_map<std::uint32_t, Dtc_props>& props);
    static void setup_aging_config(const nlohmann::json& dem, std::unordered_map<std::uint32_t, Aging_config>& aging);
    static void setup_memory_manager_dtcs(const nlohmann::json& dem, Dem_objects& objects,
                                          Dem_thread_pool_manager& pools,
                                          foundation::persistency::Persistency_interface* persistency);
    static Dtc_config setup_dtc_config(const nlohmann::json& entry);
    static void build_extended_data_records(std::vector<Extended_data_record>& out,
                                            const std::vector<std::uint32_t>& record_ids, Dem_objects& objects);
    static Event_config setup_event_config(const nlohmann::json& entry);

private:
    void setup_dtcs(const nlohmann::json& dem, DEM& dem_component);
    void setup_events(const nlohmann::json& dem, DEM& dem_component);

    Service_factory& factory;
};

// The connected indicators of one "diagnostic_event" entry.
std::vector<Connected_indicator_config> setup_connected_indicator_vector_config(const nlohmann::json& event_entry);

} // namespace oz::dm::dem::config
