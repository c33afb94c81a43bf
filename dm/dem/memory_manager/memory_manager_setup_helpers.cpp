#include <utility>

#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

namespace {

std::uint8_t choice(const nlohmann::json& dem, const char* key, const char* zero, const char* one)
{
    const auto* value = find_section(dem, key);
    if (value == nullptr) {
        OZ_DM_LOG_ERROR(std::string(key) + " is missing");
        return 0;
    }
    const auto text = value->get<std::string>();
    if (text == one) {
        return 1;
    }
    if (text != zero) {
        OZ_DM_LOG_ERROR(std::string(key) + " is invalid");
    }
    return 0;
}

} // namespace

void Setup_config::setup_clear_dtc_config(const nlohmann::json& dem, Clear_dtc_config& config)
{
    config.clear_dtc_limitation = choice(dem, "clear_dtc_limitation", "ALL_SUPPORTED_DTCS", "CLEAR_ALL_DTCS");
    config.clear_dtc_behavior =
        choice(dem, "clear_dtc_behavior", "DEM_CLRRESP_NONVOLATILE_FINISH", "DEM_CLRRESP_VOLATILE_FINISH");
}

void Setup_config::setup_memory_manager_dtcs(const nlohmann::json& dem, Dem_objects& objects,
                                             Dem_thread_pool_manager& pools,
                                             foundation::persistency::Persistency_interface* persistency)
{
    OZ_DM_LOG_DEBUG("Memory_manager_setup_helpers::setup_memory_manager_dtcs");
    const auto* section = find_section(dem, "diagnostic_nv_ram_block_id");
    if (section == nullptr) {
        OZ_DM_LOG_ERROR("At least one memory origin (primary memory) must be configured");
        return;
    }
    std::uint16_t count = 0;
    const auto total = for_each_entry(*section, [&](const nlohmann::json& entry) {
        const Memory_manager_dtc_config config{
            .id = required<std::uint32_t>(entry, "id"),
            .memory_origin = required<std::uint16_t>(entry, "memory_origin"),
            .dtc_information_skeleton_id = required<std::uint32_t>(entry, "dtc_information_skeleton_id"),
            .diagnostic_memory_skeleton_id = required<std::uint32_t>(entry, "diagnostic_memory_skeleton_id"),
        };
        auto& memory =
            objects.memory_managers
                .try_emplace(config.id, config, persistency, &objects.uds_dtc_groups, objects.clear_dtc_config)
                .first->second;
        memory.set_storage_refs(&pools.pool(0), &pools.pool(1));
        const auto& memory_config = memory.get_config();
        if (auto found = objects.diagnostic_memory_wrappers.by_id.find(memory_config.diagnostic_memory_skeleton_id);
            found != objects.diagnostic_memory_wrappers.by_id.end()) {
            memory.set_number_of_stored_event_entries_updater(found->second);
            found->second->create_skeleton();
        }
        if (auto found = objects.dtc_information_wrappers.by_id.find(memory_config.dtc_information_skeleton_id);
            found != objects.dtc_information_wrappers.by_id.end()) {
            memory.set_dtc_information_skeleton(found->second);
            found->second->create_skeleton();
            found->second->set_references(objects.dtcs_by_number, pools.pool(0));
        }
        ++count;
    });
    log_setup_status(count, total, "memory manager DTCs");
}

} // namespace oz::dm::dem::config
