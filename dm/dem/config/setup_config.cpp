#include "dem/config/setup_config.h"

#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

void Setup_config::setup(const nlohmann::json& dem, DEM& dem_component)
{
    auto& o = dem_component.objects();
    auto& pools = dem_component.get_thread_pools();
    auto* persistency = dem_component.get_persistency();

    o.dtc_status_availability_mask = required<std::uint8_t>(dem, "dtc_status_availability_mask");
    o.memory_entry_storage_trigger = setup_memory_entry_storage_trigger(dem);
    construct_uds_dtc_groups(dem, o.uds_dtc_groups);
    setup_clear_dtc_config(dem, o.clear_dtc_config);

    setup_service_wrappers(dem, o, pools.pool(1));

    o.dtc_translation_format = construct_type_of_dtc_supported_config(dem);
    setup_service_manager(dem_component.get_service_manager(), o, pools.pool(0));
    dem_component.get_operation_cycle_memory().set_persistency(persistency);
    dem_component.get_administrative_data_memory().set_persistency(persistency);
    dem_component.get_uds_status_byte_memory().set_persistency(persistency);
    setup_operation_cycles(dem, o, pools.pool(0), dem_component.get_operation_cycle_memory());
    setup_warning_indicators(dem, o, pools.pool(0));
    setup_external_data_element_handlers(dem, o, pools.pool(2));
    setup_internal_data_element_handlers(dem, o);
    setup_extended_data(dem, o.extended_data_records);
    setup_clear_conditions(dem, o, pools.pool(0));
    setup_diagnostic_trouble_code_props(dem, o.dtc_props);
    setup_aging_config(dem, o.aging_configs);
    setup_memory_manager_dtcs(dem, o, pools, persistency);
    setup_dtcs(dem, dem_component);
    setup_enable_conditions(dem, o, pools.pool(0));
    setup_storage_conditions(dem, o);
    setup_events(dem, dem_component);
}

} // namespace oz::dm::dem::config
