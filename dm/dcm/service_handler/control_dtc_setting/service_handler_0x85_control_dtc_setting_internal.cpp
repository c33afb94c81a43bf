#include "dcm/service_handler/control_dtc_setting/service_handler_0x85_control_dtc_setting_internal.h"

#include <string>

#include "dcm/access_permission/access_permission.h"
#include "dcm/access_permission/security_access_control_data.h"
#include <vector>

namespace oz::dm::dcm::service_handler {

namespace {

// The service table of every request (the service manager uses table 1).
constexpr std::int32_t table_in_force = 1;

} // namespace

void Service_handler_0x85_control_dtc_setting_internal::execute(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Service_handler_0x85_control_dtc_setting_internal::execute");
    Uds_response_code_type code = access_check.check(conversation, get_service_context(conversation));
    if (code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x85_control_dtc_setting_internal: Validation failed with NRC " +
                       std::to_string(code));
    } else if (code = verify(*conversation.get_request()); code != 0) {
        OZ_DM_LOG_INFO(
            "Service_handler_0x85_control_dtc_setting_internal: Verification of message length failed with NRC " +
            std::to_string(code));
    } else if (code = run(conversation); code == 0) {
        return;
    } else {
        OZ_DM_LOG_INFO("Service_handler_0x85_control_dtc_setting_internal: Run failed with NRC " +
                       std::to_string(code));
    }
    send_negative_response(conversation, code);
}

Uds_response_code_type Service_handler_0x85_control_dtc_setting_internal::verify(const Uds_message& request)
{
    const std::size_t length = request.get_payload().size();
    const bool all_groups = request.at(2) == 0xFF && request.at(3) == 0xFF && request.at(4) == 0xFF;
    if (length == 2) {
        return option_record_mode == 0 ? 0x13 : 0;
    }
    if (length == 5) {
        if (option_record_mode == 1) {
            return 0x13;
        }
        return all_groups ? 0 : 0x31;
    }
    return 0x13;
}

Uds_response_code_type Service_handler_0x85_control_dtc_setting_internal::run(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Service_handler_0x85_control_dtc_setting_internal::run");
    const Uds_message& request = *conversation.get_request();
    const std::uint8_t sub_function = request.get_subfunction();
    auto& context = get_service_context(conversation);
    bool done = false;
    if (sub_function == 0x01) {
        done = dtc_setting.enable(context);
    } else if (sub_function == 0x02) {
        done = dtc_setting.disable(context);
    } else {
        return 0x22;
    }
    if (!done) {
        return 0x22;
    }
    if (!context.is_cancel_requested()) {
        const bool suppressed = conversation.send_positive_response(
            {static_cast<std::uint8_t>(request.get_sid() | 0x40), sub_function});
        acceptance->wait_for_confirmation(conversation, context, 0, suppressed);
    }
    auto& permission = conversation.get_access_permission();
    if (sub_function == 0x02) {
        dtc_setting.watch(permission, table_in_force);
    } else {
        dtc_setting.unwatch(permission);
    }
    return 0;
}

context::Cancel_future Service_handler_0x85_control_dtc_setting_internal::cancel(
    conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Service_handler_0x85_control_dtc_setting_internal::cancel");
    return Service_handler<void>::cancel(conversation);
}

} // namespace oz::dm::dcm::service_handler
