#include "dcm/service_handler/control_dtc_setting/dtc_setting.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::service_handler {

Dtc_setting::~Dtc_setting()
{
    std::lock_guard lock(watched_mutex);
    for (auto* permission : watched) {
        permission->unregister_access_change_handler(this);
    }
}

bool Dtc_setting::enable(const context::Context& context) { return control(true, context); }
bool Dtc_setting::disable(const context::Context& context) { return control(false, context); }

bool Dtc_setting::control(bool on, const context::Context& context)
{
    const std::string name = on ? "Dtc_setting::enable" : "Dtc_setting::disable";
    try {
        auto future = dem.control_dtc_settings(on);
        // Ends with the event manager's answer from its bounded workers (a
        // stopped one breaks the promise) or earlier with the request's cancel.
        while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (context.is_cancel_requested()) {
                OZ_DM_LOG_INFO(name + ": canceled");
                return true;
            }
        }
        return future.get();
    } catch (const std::exception& e) {
        OZ_DM_LOG_ERROR(name + ": Caught a \"" + e.what() + "\" exception");
    } catch (...) {
        OZ_DM_LOG_ERROR(name + ": Caught an unknown exception");
    }
    return false;
}

void Dtc_setting::session_and_security_changed(std::int32_t id, std::uint8_t session, std::uint8_t)
{
    const auto entry = allowed_sessions_by_table.find(static_cast<std::uint8_t>(id));
    const bool allowed = entry != allowed_sessions_by_table.end() &&
        std::find(entry->second.begin(), entry->second.end(), session) != entry->second.end();
    if (allowed && session != access_permission::default_session) {
        return;
    }
    try {
        // Not waited for: the access permission's lock is held here.
        (void)dem.control_dtc_settings(true);
    } catch (...) {
        OZ_DM_LOG_ERROR("Dtc_setting::session_and_security_changed: DTC settings not re-enabled.");
    }
}

void Dtc_setting::watch(access_permission::Access_permission& permission, std::int32_t table_id)
{
    std::lock_guard lock(watched_mutex);
    permission.register_access_change_handler(this, table_id);
    watched.insert(&permission);
}

void Dtc_setting::unwatch(access_permission::Access_permission& permission)
{
    std::lock_guard lock(watched_mutex);
    permission.unregister_access_change_handler(this);
    watched.erase(&permission);
}

} // namespace oz::dm::dcm::service_handler
