#include "dem/operation_cycle/operation_cycle.h"

#include <string>

#include "dem/dtc/dtc.h"
#include "dem/event/event.h"
#include "dem/services_impl/operation_cycle_skeleton_wrapper_interface.h"
#include "dem/thread_pools/dem_thread_pool_interface.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem {

Operation_cycle::Operation_cycle(const Operation_cycle_config& configuration) : config(configuration) {}

void Operation_cycle::add_listener(Event& event) { listeners[event.get_dtc()].insert(&event); }

std::uint8_t Operation_cycle::on_operation_cycle_change(std::uint8_t requested)
{
    if (requested > cycle_state::ended) {
        OZ_DM_LOG_ERROR("Operation_cycle::on_operation_cycle_change - Unkown operation cycle state :" +
                        std::to_string(requested));
        return state;
    }
    for (auto& [dtc, events] : listeners) {
        for (auto* event : events) {
            if (requested == cycle_state::started) {
                if (state == cycle_state::started) {
                    notify_listener(*event, cycle_state::ended);
                }
                notify_listener(*event, cycle_state::started);
            } else if (state != cycle_state::ended) {
                notify_listener(*event, cycle_state::ended);
            }
        }
        notify_dtc(dtc);
    }
    state = requested;
    publish_state();
    return state;
}

void Operation_cycle::post_autostart(Dem_thread_pool_interface& pool)
{
    if (config.autostart) {
        pool.post_task(
            Dem_task{task_id::cycle_autostart, [this] { on_operation_cycle_change(cycle_state::started); }, true});
    }
}

void Operation_cycle::post_automatic_end(Dem_thread_pool_interface& pool)
{
    if (config.automatic_end) {
        pool.post_task(
            Dem_task{task_id::cycle_automatic_end, [this] { on_operation_cycle_change(cycle_state::ended); }, true});
    }
}

void Operation_cycle::publish_state()
{
    if (skeleton) {
        skeleton->update_state(state);
    }
}

void Operation_cycle::notify_listener(Event& event, std::uint8_t cycle_state)
{
    event.on_operation_cycle_change(config.id, cycle_state);
}

void Operation_cycle::notify_dtc(Dtc* dtc)
{
    if (dtc) {
        dtc->update_status();
    }
}

} // namespace oz::dm::dem
