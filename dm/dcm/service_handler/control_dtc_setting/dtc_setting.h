#pragma once

// Switches DTC setting in the event manager and, once a conversation has
// switched it off, switches it back on when that conversation's session or
// level changes to one in which ControlDTCSetting is not allowed, or when
// the conversation returns to the default session (time-out, release): a
// tester that goes away must not leave fault memory frozen.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "dcm/access_permission/access_permission.h"
#include "dcm/service_handler/context.h"
#include "dem/service_manager/diagnostic_request_dcm_dem_interface.h"

namespace oz::dm::dcm::service_handler {

class Dtc_setting final : public access_permission::Access_change_handler {
public:
    using Sessions_by_table = std::map<std::uint8_t, std::vector<std::uint8_t>>;

    Dtc_setting(dem::Diagnostic_request_dcm_dem_interface& dem, Sessions_by_table allowed_sessions_by_table)
        : dem(dem), allowed_sessions_by_table(std::move(allowed_sessions_by_table))
    {}
    // Leaves no access permission pointing at a destroyed object.
    ~Dtc_setting() override;
    Dtc_setting(const Dtc_setting&) = delete;
    Dtc_setting& operator=(const Dtc_setting&) = delete;

    // True when the request counts as done (also when cancelled).
    bool enable(const context::Context& context);
    bool disable(const context::Context& context);
    void session_and_security_changed(std::int32_t id, std::uint8_t session, std::uint8_t security_level) override;

    void watch(access_permission::Access_permission& permission, std::int32_t table_id);
    void unwatch(access_permission::Access_permission& permission);

private:
    bool control(bool on, const context::Context& context);

    dem::Diagnostic_request_dcm_dem_interface& dem;
    const Sessions_by_table allowed_sessions_by_table;
    std::mutex watched_mutex;
    std::set<access_permission::Access_permission*> watched;
};

} // namespace oz::dm::dcm::service_handler
