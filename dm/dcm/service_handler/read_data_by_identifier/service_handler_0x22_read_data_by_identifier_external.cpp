#include "dcm/service_handler/read_data_by_identifier/service_handler_0x22_read_data_by_identifier_external.h"

#include <string>

#include "dcm/access_permission/access_permission.h"
#include "dcm/access_permission/security_access_control_data.h"

namespace oz::dm::dcm::service_handler {

void Service_handler_0x22_read_data_by_identifier_external::execute(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Service_handler_0x22_read_data_by_identifier_external::execute");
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

Uds_response_code_type Service_handler_0x22_read_data_by_identifier_external::verify(const Uds_message& request)
{
    std::call_once(max_length_once, [&] {
        const auto* table = get_service_table();
        const std::uint64_t max_dids = table != nullptr && table->has_service(request.get_sid())
            ? table->get_service_config(request.get_sid()).get_allowed_max_dids()
            : 0xFFFF;
        max_request_length = 1 + 2 * max_dids;
    });
    const std::size_t length = request.get_payload().size();
    if (length % 2 == 0 || length < 3 || length > max_request_length) {
        return 0x13;
    }
    return 0;
}

Uds_response_code_type Service_handler_0x22_read_data_by_identifier_external::run(
    conversation::Conversation& conversation)
{
    const Uds_message& request = *conversation.get_request();
    const auto& payload = request.get_payload();
    auto& permission = conversation.get_access_permission();
    auto& context = get_service_context(conversation);
    const std::uint8_t sid = request.get_sid();
    const std::uint8_t session = permission.get_session_id();
    const std::uint8_t level = permission.get_security_level();

    std::vector<std::uint8_t> response{static_cast<std::uint8_t>(sid | 0x40)};
    const std::size_t count = (payload.size() - 1) / 2;
    if (count == 0) {
        return 0x31;
    }
    bool answered = false;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t high = payload[1 + 2 * k];
        const std::uint8_t low = payload[2 + 2 * k];
        const auto did = static_cast<std::uint16_t>(high << 8 | low);
        const auto access = did_handler.check_did_access(sid, did, session, level, conversation, context, *acceptance);
        if (access == 0x31) {
            continue;
        }
        if (access != 0) {
            return access;
        }
        if (did == active_diagnostic_session_did) {
            read_active_diagnostic_session_did(conversation, response);
            answered = true;
            continue;
        }
        auto [code, data] = did_handler.read(did, conversation.get_request_meta_info(), context);
        if (code != 0) {
            return code;
        }
        if (context.is_cancel_requested()) {
            OZ_DM_LOG_INFO("Run canceled");
            return 0;
        }
        response.push_back(high);
        response.push_back(low);
        response.insert(response.end(), data.begin(), data.end());
        answered = true;
    }
    if (!answered) {
        return 0x31;
    }
    if (response.size() > max_response_length) {
        return 0x14;
    }
    const bool suppressed = conversation.send_positive_response(response);
    acceptance->wait_for_confirmation(conversation, context, 0, suppressed);
    OZ_DM_LOG_INFO("run: -> done\n");
    return 0;
}

void Service_handler_0x22_read_data_by_identifier_external::read_active_diagnostic_session_did(
    conversation::Conversation& conversation, std::vector<std::uint8_t>& response)
{
    response.push_back(active_diagnostic_session_did >> 8);
    response.push_back(active_diagnostic_session_did & 0xFF);
    response.push_back(conversation.get_access_permission().get_session_id());
}

context::Cancel_future Service_handler_0x22_read_data_by_identifier_external::cancel(
    conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Service_handler_0x22_read_data_by_identifier_external::cancel");
    auto future = Service_handler<services::did::Did_details>::cancel(conversation);
    // A cancel that arrives before the request reached this handler has no
    // context, and so no provider, to reach.
    if (conversation.get_request() != nullptr && has_service_context(conversation)) {
        // The cancel comes from the conversation's thread: a provider that
        // fails to cancel must not take that thread down with it.
        try {
            did_handler.cancel(conversation.get_request_meta_info(), get_service_context(conversation));
        } catch (const std::exception& e) {
            OZ_DM_LOG_ERROR(std::string("Service_handler_0x22_read_data_by_identifier_external::cancel: ") + e.what());
        }
    }
    return future;
}

} // namespace oz::dm::dcm::service_handler
