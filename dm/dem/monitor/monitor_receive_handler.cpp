#include "dem/monitor/monitor_receive_handler.h"

#include "dem/event/event.h"
#include "dem/monitor/diagnostic_monitor_proxy_interface.h"
#include "dem/thread_pools/dem_thread_pool_interface.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem {

void Monitor_receive_handler::on_notification(Dem_thread_pool_interface& pool0)
{
    if (!is_running(pool0)) {
        OZ_DM_LOG_WARN("DM->DEM monitor_action service ignored (DEM is not initialized).");
        return;
    }
    pool0.post_task(Dem_task{task_id::monitor_report, [this] { on_monitor_action(); }, true});
}

void Monitor_receive_handler::on_monitor_action()
{
    if (!proxy.is_monitor_available()) {
        return;
    }
    proxy.update();
    for (const auto& sample : proxy.get_cached_samples()) {
        if (!sample) {
            continue;
        }
        for (auto* event : events) {
            event->report_monitor_action(*sample);
        }
    }
}

} // namespace oz::dm::dem
