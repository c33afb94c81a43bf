#include "dcm/service_handler/read_dtc_information/service_handler_0x19_read_dtc_information.h"

#include <string>
#include <vector>

namespace oz::dm::dcm::service_handler::read_dtc_information {

void Service_handler_0x19_read_dtc_information::execute(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Service_handler_0x19_read_dtc_information::execute");
    auto& context = get_service_context(conversation);
    if (const auto code = access_check.check(conversation, context); code != 0) {
        OZ_DM_LOG_INFO("Validation failed with NRC " + std::to_string(code));
        send_negative_response(conversation, code);
        return;
    }
    if (const auto code = verify(*conversation.get_request()); code != 0) {
        OZ_DM_LOG_INFO("Verification failed with NRC " + std::to_string(code));
        send_negative_response(conversation, code);
        return;
    }
    if (const auto code = run(conversation); code != 0) {
        OZ_DM_LOG_INFO("Run failed with NRC " + std::to_string(code));
        send_negative_response(conversation, code);
    }
}

// The acceptance's applications are released at shutdown like every
// other handler's.
void Service_handler_0x19_read_dtc_information::shutdown()
{
    OZ_DM_LOG_INFO("Service_handler_0x19_read_dtc_information::shutdown");
    acceptance->shutdown();
}

Uds_response_code_type Service_handler_0x19_read_dtc_information::verify(const Uds_message& request)
{
    return request.get_payload().size() < 2 ? 0x13 : 0;
}

Uds_response_code_type Service_handler_0x19_read_dtc_information::run(conversation::Conversation& conversation)
{
    const Uds_message& request = *conversation.get_request();
    const std::uint8_t sub_function = request.get_subfunction();
    auto* report = factory->get_subfunction_handler(sub_function);
    if (report == nullptr) {
        OZ_DM_LOG_WARN("Service_handler_0x19_read_dtc_information::run: Subfunction " + std::to_string(sub_function) +
                       " not supported");
        return 0x12;
    }
    std::vector<std::uint8_t> response{static_cast<std::uint8_t>(request.get_sid() | 0x40), sub_function};
    auto& context = get_service_context(conversation);
    if (const auto code = report->execute(conversation, response, context); code != 0) {
        return code;
    }
    if (context.is_cancel_requested()) {
        return 0;
    }
    const bool suppressed = conversation.send_positive_response(response);
    acceptance->wait_for_confirmation(conversation, context, 0, suppressed);
    return 0;
}

} // namespace oz::dm::dcm::service_handler::read_dtc_information
