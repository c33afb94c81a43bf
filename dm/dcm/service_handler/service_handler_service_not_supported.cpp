#include "dcm/service_handler/service_handler_service_not_supported.h"

#include <string>

namespace oz::dm::dcm::service_handler {

void Service_handler_service_not_supported::execute(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Service_handler_service_not_supported::execute - Not supported");
    auto& context = get_service_context(conversation);
    Uds_response_code_type code = access_check.check(conversation, context);
    if (code == 0) {
        code = 0x11;
    }
    verify(*conversation.get_request());
    run(conversation);
    OZ_DM_LOG_INFO("Validation failed (not configured) with NRC " + std::to_string(code));
    send_negative_response(conversation, code);
}

Uds_response_code_type Service_handler_service_not_supported::verify(const Uds_message&)
{
    OZ_DM_LOG_INFO("Service_handler_service_not_supported::verify - Not supported");
    return 0;
}

Uds_response_code_type Service_handler_service_not_supported::run(conversation::Conversation&)
{
    OZ_DM_LOG_INFO("Service_handler_service_not_supported::run - Not supported");
    return 0;
}

} // namespace oz::dm::dcm::service_handler
