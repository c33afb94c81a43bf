#include <utility>

#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

namespace {

std::uint8_t cycle_type(const nlohmann::json& entry)
{
    static const char* const types[] = {"IGNITION", "OBD_DRIVING_CYCLE", "OTHER", "POWER", "TIME", "WARMUP"};
    const auto text = required<std::string>(entry, "type");
    for (std::uint8_t index = 0; index < std::size(types); ++index) {
        if (text == types[index]) {
            return index;
        }
    }
    OZ_DM_LOG_ERROR("diagnostic_operation_cycle type is missing");
    return 0;
}

// A write of the State field: applied on pool 0 when the DEM ran at the time
// of the request, answered with the state now in force.
Operation_cycle_service_wrapper::Set_handler state_set_handler(Operation_cycle& cycle, Dem_thread_pool_interface& pool0)
{
    return [&cycle, &pool0](std::uint8_t requested) {
        nx::com::Promise<std::uint8_t> promise;
        auto result = promise.get_future();
        const bool running = is_running(pool0);
        pool0.post_task(Dem_task{task_id::cycle_state_set,
                                 [&cycle, requested, running, promise = std::move(promise)]() mutable {
                                     if (running) {
                                         promise.set_value(cycle.on_operation_cycle_change(requested));
                                         return;
                                     }
                                     OZ_DM_LOG_WARN("DM->DEM operation_cycle set_state service ignored (DEM is not "
                                                    "initialized).");
                                     promise.set_value(cycle.get_state());
                                 },
                                 true});
        return result;
    };
}

} // namespace

void Setup_config::setup_operation_cycles(const nlohmann::json& dem, Dem_objects& objects,
                                          Dem_thread_pool_interface& pool0,
                                          Memory_manager_operation_cycle& cycle_memory)
{
    OZ_DM_LOG_DEBUG("Operation_cycle_setup_helpers::setup_operation_cycles ");
    const auto* section = find_section(dem, "diagnostic_operation_cycle");
    if (section == nullptr) {
        return;
    }
    std::uint16_t count = 0;
    const auto total = for_each_entry(*section, [&](const nlohmann::json& entry) {
        const Operation_cycle_config config{
            .id = required<std::uint32_t>(entry, "id"),
            .automatic_end = required<bool>(entry, "automatic_end"),
            .autostart = required<bool>(entry, "cycle_autostart"),
            .status_storage = required<bool>(entry, "cycle_status_storage"),
            .type = cycle_type(entry),
            .skeleton_id = required<std::uint32_t>(entry, "operation_cycle_skeleton_id"),
        };
        auto& cycle = objects.operation_cycles.try_emplace(config.id, config).first->second;
        if (config.status_storage) {
            if (config.autostart || config.automatic_end) {
                OZ_DM_LOG_ERROR("Error - incompatible configuration - simultaneous cycle_status_storage and "
                                "automatic-cycle start/end are set for operation cycle => op_id: " +
                                std::to_string(config.id));
            }
            cycle_memory.add_operation_cycle(&cycle);
        }
        auto* wrapper = objects.operation_cycle_wrappers.by_id.at(config.skeleton_id);
        cycle.set_skeleton(wrapper);
        wrapper->create_skeleton();
        wrapper->register_set_handler(state_set_handler(cycle, pool0));
        // A cycle is built ended. Its start is posted once the wrapper is in
        // place: pool 0 may already run, and the start publishes itself.
        wrapper->update_state(cycle_state::ended);
        wrapper->offer_service();
        cycle.post_autostart(pool0);
        ++count;
    });
    log_setup_status(count, total, "operation cycles");
}

} // namespace oz::dm::dem::config
