#pragma once

// The session and security level of one tester, with the configured sessions
// and their P2 timing. Readers never lock: the active session is an atomic
// pointer into a table that never changes after construction, and the level
// is an atomic byte. Writers take `mutex`, so a change, its security reset
// and the notification of the observers are one unit.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "dcm/access_permission/access_change_handler.h"
#include "dcm/access_permission/p2_timing.h"
#include "oz/dm/dcm/uds_message.h"

namespace oz::dm::dcm::access_permission {

// One "session_table" entry as configured; p2_star already in milliseconds.
struct Session_config {
    std::uint8_t session_id{};
    std::uint16_t p2{};
    std::uint32_t p2_star{};
    std::uint16_t p2_adjust{10};
};

// One row of the session table; never changes after construction.
class Session_entry {
public:
    explicit Session_entry(const Session_config& config)
        : session_id(config.session_id), p2_timing(config.p2, config.p2_star, config.p2_adjust)
    {}
    std::uint8_t get_session_id() const { return session_id.load(); }
    const P2_timing& get_p2_timing() const { return p2_timing; }

private:
    std::atomic<std::uint8_t> session_id;
    P2_timing p2_timing;
};

inline constexpr std::uint8_t default_session = 1;

class Access_permission {
public:
    explicit Access_permission(const std::vector<Session_config>& sessions);
    Access_permission(const Access_permission&) = delete;
    Access_permission& operator=(const Access_permission&) = delete;

    const P2_timing& get_p2_timing() const { return active.load()->get_p2_timing(); }
    const P2_timing& get_session_config() const { return get_p2_timing(); }
    std::uint8_t get_session_id() const { return active.load()->get_session_id(); }
    bool is_default_session() const { return get_session_id() == default_session; }
    std::uint8_t get_security_level() const { return security_level.load(); }

    // 0, or 0x12 for a session that is not configured.
    Uds_response_code_type set_session_id(std::uint8_t session);
    void set_security_level(std::uint8_t level);
    // Session 1, level 0. The observers are told like of any other change
    // (a DTC setting switched off or a started seed sequence must not
    // outlive the session that allowed it), but only when it changes one.
    void reset_to_default_session();

    void register_access_change_handler(Access_change_handler* handler, std::int32_t id);
    void unregister_access_change_handler(Access_change_handler* handler);

private:
    void notify_access_change_handlers();

    std::atomic<const Session_entry*> active{nullptr};
    std::atomic<std::uint8_t> security_level{0};
    std::map<std::uint8_t, Session_entry> sessions;
    std::vector<std::pair<Access_change_handler*, std::int32_t>> handlers;
    std::mutex mutex;
};

} // namespace oz::dm::dcm::access_permission
