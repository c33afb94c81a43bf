#include "dcm/service_handler/clear_diagnostic_information/service_handler_0x14_clear_diagnostic_information_internal.h"

#include <chrono>
#include <string>

namespace oz::dm::dcm::service_handler {

void Service_handler_0x14_clear_diagnostic_information_internal::execute(conversation::Conversation& conversation)
{
    std::lock_guard lock(clear_mutex);
    OZ_DM_LOG_INFO("Service_handler_0x14_clear_diagnostic_information_internal::execute");
    auto& context = get_service_context(conversation);
    if (const auto code = access_check.check(conversation, context); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x14_clear_diagnostic_information_internal: Validation failed with NRC " +
                       std::to_string(code));
        send_negative_response(conversation, code);
        return;
    }
    const Uds_message& request = *conversation.get_request();
    if (const auto code = verify(request); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x14_clear_diagnostic_information_internal: Verification failed with NRC " +
                       std::to_string(code));
        send_negative_response(conversation, code);
        return;
    }
    if (request.get_payload().size() > (support_user_defined_memory ? 5U : 4U)) {
        OZ_DM_LOG_INFO("Service_handler_0x14_clear_diagnostic_information_internal: Verification of message length "
                       "failed with NRC 19");
        send_negative_response(conversation, 0x13);
        return;
    }
    if (const auto code = run(conversation); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x14_clear_diagnostic_information_internal: Run failed with NRC " +
                       std::to_string(code));
        send_negative_response(conversation, code);
    }
}

Uds_response_code_type Service_handler_0x14_clear_diagnostic_information_internal::verify(const Uds_message& request)
{
    OZ_DM_LOG_INFO("Service_handler_0x14_clear_diagnostic_information_internal::verify");
    return request.get_payload().size() < 4 ? 0x13 : 0;
}

Uds_response_code_type
Service_handler_0x14_clear_diagnostic_information_internal::code_of(dem::Dem_clear_dtc_return_type result)
{
    using R = dem::Dem_clear_dtc_return_type;
    switch (result) {
    case R::success:
        return 0;
    case R::dem_wrong_dtc:
    case R::dem_wrong_dtcorigin:
        return 0x31;
    case R::dem_general_programming_failure:
        return 0x72;
    default:
        return 0x22;
    }
}

Uds_response_code_type Service_handler_0x14_clear_diagnostic_information_internal::run(
    conversation::Conversation& conversation)
{
    const Uds_message& request = *conversation.get_request();
    dem::Dem_dtc_selection_type selection;
    selection.dtc = static_cast<std::uint32_t>(request.at(1)) << 16 | static_cast<std::uint32_t>(request.at(2)) << 8 |
        request.at(3);
    selection.dtc_format = 1;
    selection.dtc_origin =
        request.get_payload().size() == 4 ? std::uint16_t{1} : static_cast<std::uint16_t>(0x0100 + request.at(4));
    auto& context = get_service_context(conversation);
    OZ_DM_LOG_INFO("Service_handler_0x14_clear_diagnostic_information_internal::run: call dem->clear_dtc");
    try {
        auto future = dem->clear_dtc(selection);
        if (!future.valid()) {
            throw std::future_error(std::future_errc::no_state);
        }
        // A result that is ready wins over a cancel. The event manager answers
        // from its own bounded workers (and breaks the promise once stopped);
        // a cancel of the request ends the wait earlier.
        while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (context.is_cancel_requested()) {
                OZ_DM_LOG_ERROR("Service_handler_0x14_clear_diagnostic_information_internal::run: canceled");
                return 0;
            }
        }
        if (const auto code = code_of(future.get()); code != 0) {
            return code;
        }
    } catch (const std::exception& e) {
        OZ_DM_LOG_ERROR(std::string("Service_handler_0x14_clear_diagnostic_information_internal::run: Caught a \"") +
                        e.what() + "\"exception");
        return 0x10;
    } catch (...) {
        OZ_DM_LOG_ERROR("Service_handler_0x14_clear_diagnostic_information_internal::run: Caught an unknown exception");
        return 0x10;
    }
    const bool suppressed =
        conversation.send_positive_response({static_cast<std::uint8_t>(request.get_sid() | 0x40)});
    acceptance->wait_for_confirmation(conversation, context, 0, suppressed);
    return 0;
}

} // namespace oz::dm::dcm::service_handler
