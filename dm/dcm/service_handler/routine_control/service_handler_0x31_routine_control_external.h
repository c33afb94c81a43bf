#pragma once

// RoutineControl: start, stop and request results of a routine served by a
// diagnostic extension plug-in. The handler's own checks (length, the
// routine's entry in the service table) run before the acceptance check;
// the routine's length rules after it. One request at a time reaches a
// routine: a second one meanwhile is refused at once (try-lock), not queued.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "dcm/service_handler/service_handler.h"
#include "dcm/service_handler/service_manager_types.h"
#include "oz/dm/foundation/extension/extension_manager.h"

namespace oz::dm::dcm::service_handler {

struct Rid_details {
    std::uint16_t rid{};
    // The request's call runs in the routine (set and cleared only while
    // the routine's mutex is held, under `calls_mutex`).
    bool in_call = false;
};

class Service_handler_0x31_routine_control_external final : public Service_handler<Rid_details> {
public:
    Service_handler_0x31_routine_control_external(
        std::unique_ptr<acceptance::Acceptance> acceptance,
        const std::map<std::uint16_t, services::Rid_length_properties>& rid_lengths,
        foundation::extension::Extension_manager& extension_manager)
        : Service_handler<Rid_details>(std::move(acceptance)), rid_lengths(rid_lengths),
          extension_manager(extension_manager)
    {}

    void execute(conversation::Conversation& conversation) override;
    context::Cancel_future cancel(conversation::Conversation& conversation) override;
    bool has_sub_function(std::uint8_t) override { return true; }
    Uds_response_code_type verify(const Uds_message& request) override;
    Uds_response_code_type run(conversation::Conversation& conversation) override;

    Uds_response_code_type verify_rids(conversation::Conversation& conversation);
    Uds_response_code_type check_rid_access(std::uint8_t sid, std::uint8_t sub_function, std::uint16_t rid,
                                            std::uint8_t session, std::uint8_t level,
                                            conversation::Conversation& conversation);
    Uds_response_code_type check_rid_length(conversation::Conversation& conversation);
    bool find_routine_info(std::uint16_t rid, std::uint8_t& info);

private:
    void set_in_call(context::Service_context<Rid_details>& context, std::uint16_t rid, bool in_call);

    const std::map<std::uint16_t, services::Rid_length_properties>& rid_lengths;
    foundation::extension::Extension_manager& extension_manager;
    // A routine's cancel ends whichever call runs in it, so a cancel is
    // passed on only while its own request's call is there. The flag is
    // looked at, and the cancel passed on, under this mutex; the running
    // request clears the flag under it before it lets the routine go, so
    // that another tester's call cannot start between the look and the
    // cancel. The routine's cancel only sends: it never waits under it.
    std::mutex calls_mutex;
};

} // namespace oz::dm::dcm::service_handler
