/*
 * Keeps one tester's session and security level and tells the registered handlers when they
 * change. The constructor fills the session table once, and active then points into it; a std::map
 * does not move its elements, so the pointer stays valid. Changes are made and announced under the
 * mutex.
 */
#include "dcm/access_permission/access_permission.h"

#include <algorithm>
#include <string>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::access_permission {

Access_permission::Access_permission(const std::vector<Session_config>& configs)
{
    for (const auto& config : configs) {
        // try_emplace keeps the first of two entries with the same session id.
        sessions.try_emplace(config.session_id, config);
    }
    if (!sessions.contains(default_session)) {
        OZ_DM_LOG_ERROR("No default session is configured. Default session id must be 1");
        sessions.try_emplace(default_session, Session_config{default_session, 50, 50000, 10});
    }
    active.store(&sessions.at(default_session));
}

Uds_response_code_type Access_permission::set_session_id(std::uint8_t session)
{
    const auto entry = sessions.find(session);
    if (entry == sessions.end()) {
        OZ_DM_LOG_WARN("Session is not configured, but subfunction is configured for " + std::to_string(session) +
                       "; check the configuration file");
        return 0x12;
    }
    std::lock_guard lock(mutex);
    // Any change but a repeat of the default session drops the level: 1 to 3, 3 to 3 and 3 to 1
    // reset it, 1 to 1 keeps it.
    if (session != default_session || get_session_id() != default_session) {
        security_level.store(0);
    }
    active.store(&entry->second);
    notify_access_change_handlers();
    return 0;
}

void Access_permission::set_security_level(std::uint8_t level)
{
    std::lock_guard lock(mutex);
    security_level.store(level);
    notify_access_change_handlers();
}

void Access_permission::reset_to_default_session()
{
    std::lock_guard lock(mutex);
    // A release at the end of each request in the default session lands
    // here: with nothing changed, a seed or a DTC setting that the default
    // session allows stays in force.
    if (is_default_session() && security_level.load() == 0) {
        return;
    }
    active.store(&sessions.at(default_session));
    security_level.store(0);
    notify_access_change_handlers();
}

void Access_permission::register_access_change_handler(Access_change_handler* handler, std::int32_t id)
{
    std::lock_guard lock(mutex);
    if (std::ranges::any_of(handlers, [&](const auto& entry) { return entry.first == handler; })) {
        return;
    }
    handlers.emplace_back(handler, id);
}

void Access_permission::unregister_access_change_handler(Access_change_handler* handler)
{
    // Notifications run under the same mutex, so once this returns, none is still using the
    // handler.
    std::lock_guard lock(mutex);
    const auto entry = std::ranges::find_if(handlers, [&](const auto& e) { return e.first == handler; });
    if (entry != handlers.end()) {
        handlers.erase(entry);
    }
}

void Access_permission::notify_access_change_handlers()
{
    // The caller holds the mutex, which is not recursive: a handler that registers or unregisters
    // from here would deadlock.
    for (const auto& [handler, id] : handlers) {
        handler->session_and_security_changed(id, get_session_id(), get_security_level());
    }
}

} // namespace oz::dm::dcm::access_permission
