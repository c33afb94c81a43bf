#include "dcm/service_handler/write_data_by_identifier/service_handler_0x2E_write_data_by_identifier_external.h"

#include <string>

#include "dcm/access_permission/access_permission.h"
#include "dcm/access_permission/security_access_control_data.h"
#include <vector>

namespace oz::dm::dcm::service_handler {

void Service_handler_0x2E_write_data_by_identifier_external::execute(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Execute Service: Service_handler_0x2E_write_data_by_identifier_external");
    auto& context = get_service_context(conversation);
    auto code = access_check.check(conversation, context);
    if (code == 0) {
        code = verify(*conversation.get_request());
    }
    if (code == 0) {
        code = verify_dids(conversation);
    }
    if (code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x2E_write_data_by_identifier_external: Validation failed with NRC " +
                       std::to_string(code));
        send_negative_response(conversation, code);
        return;
    }
    if (code = run(conversation); code != 0) {
        OZ_DM_LOG_INFO("Run failed with NRC " + std::to_string(code));
        send_negative_response(conversation, code);
    }
}

Uds_response_code_type Service_handler_0x2E_write_data_by_identifier_external::verify(const Uds_message& request)
{
    OZ_DM_LOG_INFO("Verify Service: Service_handler_0x2E_write_data_by_identifier_external");
    return request.get_payload().size() <= 3 ? 0x13 : 0;
}

Uds_response_code_type Service_handler_0x2E_write_data_by_identifier_external::verify_dids(
    conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Validate Service: Service_handler_0x2E_write_data_by_identifier_external");
    const Uds_message& request = *conversation.get_request();
    auto& permission = conversation.get_access_permission();
    const std::uint8_t sid = request.get_sid();
    const auto did = static_cast<std::uint16_t>(request.at(1) << 8 | request.at(2));
    if (const auto code = did_handler.check_did_access(sid, did, permission.get_session_id(),
                                                       permission.get_security_level(), conversation,
                                                       get_service_context(conversation), *acceptance);
        code != 0) {
        return code;
    }
    const auto& config = get_service_table()->get_service_config(sid).get_did_config(did);
    const std::uint64_t length = request.get_payload().size();
    const std::uint64_t upper = config.max_length + 3;
    const std::uint64_t lower = config.fixed_length + 3;
    if (config.all_fixed_size) {
        return length == upper ? 0 : 0x13;
    }
    if (length > upper || length < lower) {
        return 0x13;
    }
    // Only whole items of the variable part may be left out.
    const std::uint64_t missing = upper - length;
    if (config.element_size == 0) {
        return missing == 0 ? 0 : 0x13;
    }
    return missing % config.element_size == 0 ? 0 : 0x13;
}

Uds_response_code_type Service_handler_0x2E_write_data_by_identifier_external::run(
    conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Run Service: Service_handler_0x2E_write_data_by_identifier_external");
    const Uds_message& request = *conversation.get_request();
    const auto did = static_cast<std::uint16_t>(request.at(1) << 8 | request.at(2));
    const std::vector<std::uint8_t> payload = request.get_payload();
    auto& context = get_service_context(conversation);
    if (const auto code = did_handler.write(did, payload, conversation.get_request_meta_info(), context); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x2E_write_data_by_identifier_external::run: Negative response");
        return code;
    }
    if (context.is_cancel_requested()) {
        OZ_DM_LOG_INFO("Service_handler_0x2E_write_data_by_identifier_external: cancel");
        return 0;
    }
    const std::vector<std::uint8_t> response{static_cast<std::uint8_t>(request.get_sid() | 0x40), request.at(1),
                                             request.at(2)};
    const bool suppressed = conversation.send_positive_response(response);
    acceptance->wait_for_confirmation(conversation, context, 0, suppressed);
    return 0;
}

context::Cancel_future Service_handler_0x2E_write_data_by_identifier_external::cancel(
    conversation::Conversation& conversation)
{
    auto future = Service_handler<services::did::Did_details>::cancel(conversation);
    OZ_DM_LOG_INFO("Cancel Service: Service_handler_0x2E_write_data_by_identifier_external");
    // A cancel that arrives before the request reached this handler has no
    // context, and so no provider, to reach.
    if (conversation.get_request() != nullptr && has_service_context(conversation)) {
        // The cancel comes from the conversation's thread: a provider that
        // fails to cancel must not take that thread down with it.
        try {
            did_handler.cancel(conversation.get_request_meta_info(), get_service_context(conversation));
        } catch (const std::exception& e) {
            OZ_DM_LOG_ERROR(std::string("Service_handler_0x2E_write_data_by_identifier_external::cancel: ") + e.what());
        }
    }
    return future;
}

} // namespace oz::dm::dcm::service_handler
