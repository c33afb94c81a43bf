#include "dcm/service_handler/service_handler_generic_uds.h"

#include <string>

namespace oz::dm::dcm::service_handler {

Service_handler_generic_uds::Service_handler_generic_uds(
    std::unique_ptr<acceptance::Acceptance> acceptance,
    std::unique_ptr<app_interface::Generic_uds_service_interface> interface)
    : Service_handler<void>(std::move(acceptance)), interface(std::move(interface))
{}

void Service_handler_generic_uds::execute(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Execute Service: Service_handler_generic_uds");
    auto& context = get_service_context(conversation);
    if (const auto code = access_check.check(conversation, context); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_generic_uds: Validation failed with NRC " + std::to_string(code));
        send_negative_response(conversation, code);
        return;
    }
    verify(*conversation.get_request());
    if (const auto code = run(conversation); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_generic_uds: Run failed with NRC " + std::to_string(code));
        send_negative_response(conversation, code);
    }
}

bool Service_handler_generic_uds::has_sub_function(std::uint8_t sid)
{
    const auto* table = get_service_table();
    return table != nullptr && table->has_sub_services(sid);
}

Uds_response_code_type Service_handler_generic_uds::run(conversation::Conversation& conversation)
{
    const Uds_message& request = *conversation.get_request();
    const std::uint8_t sid = request.get_sid();
    OZ_DM_LOG_INFO("Service_handler_generic_uds::run SID: " + std::to_string(sid));
    const auto& payload = request.get_payload();
    const app_interface::Bytes data(payload.size() > 1 ? payload.begin() + 1 : payload.end(), payload.end());
    auto& context = get_service_context(conversation);
    auto [code, response] = interface->handle_message(sid, data, conversation.get_request_meta_info(), context);
    // A cancelled request is not answered: the application's reply to the
    // cancel (usually 0x10) is not a negative response for the tester.
    if (context.is_cancel_requested()) {
        OZ_DM_LOG_INFO("Service_handler_generic_uds: request cancelled, no response");
        return 0;
    }
    if (code != 0) {
        return code;
    }
    response.insert(response.begin(), static_cast<std::uint8_t>(sid + 0x40));
    const bool suppressed = conversation.send_positive_response(response);
    acceptance->wait_for_confirmation(conversation, context, 0, suppressed);
    return 0;
}

context::Cancel_future Service_handler_generic_uds::cancel(conversation::Conversation& conversation)
{
    auto future = Service_handler<void>::cancel(conversation);
    if (conversation.get_request() != nullptr) {
        interface->cancel(conversation.get_request_meta_info());
    }
    OZ_DM_LOG_INFO("Service_handler_generic_uds::cancel: done");
    return future;
}

void Service_handler_generic_uds::shutdown()
{
    OZ_DM_LOG_INFO("Service_handler_generic_uds::shutdown\n");
    acceptance->shutdown();
    interface->stop_find_service();
}

} // namespace oz::dm::dcm::service_handler
