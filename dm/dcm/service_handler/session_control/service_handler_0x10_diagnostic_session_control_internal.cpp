#include "dcm/service_handler/session_control/service_handler_0x10_diagnostic_session_control_internal.h"

#include <string>

#include "dcm/access_permission/access_permission.h"
#include "dcm/access_permission/security_access_control_data.h"
#include <vector>

namespace oz::dm::dcm::service_handler {

void Service_handler_0x10_diagnostic_session_control_internal::execute(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Execute Service: Service_handler_0x10_diagnostic_session_control_internal");
    auto& context = get_service_context(conversation);
    if (const auto code = access_check.check(conversation, context); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x10_diagnostic_session_control_internal: Validation failed with NRC " +
                       std::to_string(code));
        send_negative_response(conversation, code);
        return;
    }
    if (const auto code = verify(*conversation.get_request()); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x10_diagnostic_session_control_internal: Verification failed with NRC " +
                       std::to_string(code));
        send_negative_response(conversation, code);
        return;
    }
    if (const auto code = run(conversation); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x10_diagnostic_session_control_internal: Runfailed with NRC " +
                       std::to_string(code));
    }
}

Uds_response_code_type Service_handler_0x10_diagnostic_session_control_internal::verify(const Uds_message& request)
{
    OZ_DM_LOG_INFO("Verify Service: Service_handler_0x10_diagnostic_session_control_internal");
    return request.get_payload().size() > 2 ? 0x13 : 0;
}

Uds_response_code_type Service_handler_0x10_diagnostic_session_control_internal::run(
    conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Run Service: Service_handler_0x10_diagnostic_session_control_internal");
    const Uds_message& request = *conversation.get_request();
    const std::uint8_t session = request.get_subfunction();
    auto& permission = conversation.get_access_permission();
    if (const auto code = permission.set_session_id(session); code != 0) {
        send_negative_response(conversation, code);
        return code;
    }
    // The switch, its security reset and the observers have all run: the
    // timing read now is the new session's.
    const auto& timing = permission.get_session_config();
    const std::uint16_t p2 = timing.get_p2();
    const std::uint16_t p2_star = timing.get_p2_star_10ms();
    const std::vector<std::uint8_t> response{static_cast<std::uint8_t>(request.get_sid() | 0x40),
                                             session,
                                             static_cast<std::uint8_t>(p2 >> 8),
                                             static_cast<std::uint8_t>(p2 & 0xFF),
                                             static_cast<std::uint8_t>(p2_star >> 8),
                                             static_cast<std::uint8_t>(p2_star & 0xFF)};
    const bool suppressed = conversation.send_positive_response(response);
    acceptance->wait_for_confirmation(conversation, get_service_context(conversation), 0, suppressed);
    return 0;
}

} // namespace oz::dm::dcm::service_handler
