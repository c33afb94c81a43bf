#include "dcm/service_handler/tester_present/service_handler_0x3E_tester_present_internal.h"

#include <string>
#include <vector>

namespace oz::dm::dcm::service_handler {

void Service_handler_0x3E_tester_present_internal::execute(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Execute Service: Service_handler_0x3E_tester_present_internal");
    auto& context = get_service_context(conversation);
    if (const auto code = access_check.check(conversation, context); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x3E_tester_present_internal: Validation failed with NRC " +
                       std::to_string(code));
        send_negative_response(conversation, code);
        return;
    }
    if (const auto code = verify(*conversation.get_request()); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x3E_tester_present_internal: Verification failed with NRC " +
                       std::to_string(code));
        send_negative_response(conversation, code);
        return;
    }
    run(conversation);
}

Uds_response_code_type Service_handler_0x3E_tester_present_internal::verify(const Uds_message& request)
{
    OZ_DM_LOG_INFO("Verify Service: Service_handler_0x3E_tester_present_internal");
    return request.get_payload().size() == 2 ? 0 : 0x13;
}

Uds_response_code_type Service_handler_0x3E_tester_present_internal::run(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Run Service: Service_handler_0x3E_tester_present_internal");
    const Uds_message& request = *conversation.get_request();
    const std::vector<std::uint8_t> response{static_cast<std::uint8_t>(request.get_sid() | 0x40),
                                             request.get_subfunction()};
    const bool suppressed = conversation.send_positive_response(response);
    acceptance->wait_for_confirmation(conversation, get_service_context(conversation), 0, suppressed);
    return 0;
}

} // namespace oz::dm::dcm::service_handler
