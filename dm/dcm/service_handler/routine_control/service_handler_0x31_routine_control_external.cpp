#include "dcm/service_handler/routine_control/service_handler_0x31_routine_control_external.h"

#include <string>

#include "dcm/access_permission/access_permission.h"
#include "dcm/access_permission/security_access_control_data.h"
#include <vector>

namespace oz::dm::dcm::service_handler {

namespace {

std::uint16_t rid_of(const Uds_message& request)
{
    return static_cast<std::uint16_t>(request.at(2) << 8 | request.at(3));
}

} // namespace

void Service_handler_0x31_routine_control_external::execute(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Execute Service: Service_handler_0x31_routine_control_external");
    auto code = verify(*conversation.get_request());
    if (code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x31_routine_control_external: Verification failed with NRC " +
                       std::to_string(code));
    } else if (code = verify_rids(conversation); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x31_routine_control_external: Verification of rids failed with NRC " +
                       std::to_string(code));
    } else if (code = access_check.check(conversation, get_service_context(conversation)); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x31_routine_control_external: Validation failed with NRC " +
                       std::to_string(code));
    } else if (code = check_rid_length(conversation); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x31_routine_control_external: Specific ckecks failed with NRC " +
                       std::to_string(code));
    } else if (code = run(conversation); code == 0) {
        return;
    } else {
        OZ_DM_LOG_INFO("Service_handler_0x31_routine_control_external: Run failed with NRC " + std::to_string(code));
    }
    send_negative_response(conversation, code);
}

Uds_response_code_type Service_handler_0x31_routine_control_external::verify(const Uds_message& request)
{
    OZ_DM_LOG_INFO("Verify Service: Service_handler_0x31_routine_control_external");
    return request.get_payload().size() < 4 ? 0x13 : 0;
}

Uds_response_code_type Service_handler_0x31_routine_control_external::verify_rids(
    conversation::Conversation& conversation)
{
    const Uds_message& request = *conversation.get_request();
    const auto& permission = conversation.get_access_permission();
    return check_rid_access(request.get_sid(), request.get_subfunction(), rid_of(request), permission.get_session_id(),
                            permission.get_security_level(), conversation);
}

Uds_response_code_type Service_handler_0x31_routine_control_external::check_rid_access(
    std::uint8_t sid, std::uint8_t sub_function, std::uint16_t rid, std::uint8_t session, std::uint8_t level,
    conversation::Conversation& conversation)
{
    const auto* table = get_service_table();
    if (table == nullptr || !table->has_service(sid)) {
        // The acceptance check answers the missing service.
        return 0;
    }
    const auto& service = table->get_service_config(sid);
    if (!service.has_rid(rid) || !service.is_rid_session_allowed(rid, session)) {
        return 0x31;
    }
    if (!service.is_rid_security_level_allowed(rid, level)) {
        return 0x33;
    }
    if ((sub_function == 0x02 && !service.is_rid_stop_supported(rid)) ||
        (sub_function == 0x03 && !service.is_rid_request_results_supported(rid))) {
        return 0x12;
    }
    std::uint32_t formula = 0;
    if (!service.get_rid_config(rid).get_formula(formula)) {
        return 0;
    }
    return acceptance->check_formula(formula, conversation, get_service_context(conversation));
}

Uds_response_code_type Service_handler_0x31_routine_control_external::check_rid_length(
    conversation::Conversation& conversation)
{
    const Uds_message& request = *conversation.get_request();
    const auto entry = rid_lengths.find(rid_of(request));
    if (entry == rid_lengths.end()) {
        return 0x31;
    }
    const auto& p = entry->second;
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    std::uint64_t var_type_size = 0;
    switch (request.get_subfunction()) {
    case 0x01:
        min = p.rid_min_length_start;
        max = p.rid_max_length_start;
        var_type_size = p.var_type_size_start;
        break;
    case 0x02:
        min = p.rid_min_length_stop;
        max = p.rid_max_length_stop;
        var_type_size = p.var_type_size_stop;
        break;
    case 0x03:
        min = p.rid_min_length_request_results;
        max = p.rid_max_length_request_results;
        var_type_size = p.var_type_size_request_results;
        break;
    default:
        return 0x12;
    }
    const std::uint64_t lower = min + 4;
    const std::uint64_t upper = max + 4;
    const std::uint64_t element_size = var_type_size / 8;
    const std::uint64_t length = request.get_payload().size();
    if (length < lower || length > upper) {
        return 0x13;
    }
    if (lower < upper) {
        // Whole items of the variable part, counted back from the maximum.
        const std::uint64_t missing = upper - length;
        if (element_size == 0 ? missing != 0 : missing % element_size != 0) {
            return 0x13;
        }
    }
    return 0;
}

bool Service_handler_0x31_routine_control_external::find_routine_info(std::uint16_t rid, std::uint8_t& info)
{
    info = 0;
    const auto* table = get_service_table();
    if (table == nullptr || !table->has_service(0x31) || !table->get_service_config(0x31).has_rid(rid)) {
        return false;
    }
    const auto& config = table->get_service_config(0x31).get_rid_config(rid);
    if (!config.has_routine_info()) {
        return false;
    }
    info = config.get_routine_info();
    return true;
}

Uds_response_code_type Service_handler_0x31_routine_control_external::run(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Run Service: Service_handler_0x31_routine_control_external");
    const Uds_message& request = *conversation.get_request();
    const std::uint16_t rid = rid_of(request);
    auto* extension = extension_manager.find_extension(rid);
    auto* mutex = extension_manager.find_rid_mutex(rid);
    if (extension == nullptr || mutex == nullptr) {
        OZ_DM_LOG_INFO("Service_handler_0x31_routine_control_external::run: Negative response - Application error");
        return 0x10;
    }
    auto& context = get_service_context(conversation);
    context.set_details({rid});
    const Meta_info& meta = conversation.get_request_meta_info();
    const auto& payload = request.get_payload();
    std::vector<std::uint8_t> data(payload.begin() + 4, payload.end());
    std::vector<std::uint8_t> result;

    std::unique_lock lock(*mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        OZ_DM_LOG_WARN("Service_handler_0x31_routine_control_external::run: Extension busy processing another request!");
        return 0x10;
    }
    set_in_call(context, rid, true);
    Uds_response_code_type code = 0x10;
    switch (request.get_subfunction()) {
    case 0x01:
        code = extension->start(data, meta, result);
        break;
    case 0x02:
        code = extension->stop(data, meta, result);
        break;
    case 0x03:
        code = extension->request_results(data, meta, result);
        break;
    default:
        break;
    }
    set_in_call(context, rid, false);
    lock.unlock();

    if (code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x31_routine_control_external::run: Negative response - Application error");
        return code;
    }
    if (context.is_cancel_requested()) {
        OZ_DM_LOG_INFO("Service_handler_0x31_routine_control_external::run: canceled");
        return 0;
    }
    std::vector<std::uint8_t> response{static_cast<std::uint8_t>(request.get_sid() | 0x40), request.get_subfunction(),
                                       request.at(2), request.at(3)};
    if (std::uint8_t info = 0; find_routine_info(rid, info)) {
        response.push_back(info);
    }
    response.insert(response.end(), result.begin(), result.end());
    const bool suppressed = conversation.send_positive_response(response);
    acceptance->wait_for_confirmation(conversation, context, 0, suppressed);
    OZ_DM_LOG_INFO("Service_handler_0x31_routine_control_external::run: Positive response");
    return 0;
}

context::Cancel_future Service_handler_0x31_routine_control_external::cancel(conversation::Conversation& conversation)
{
    auto future = Service_handler<Rid_details>::cancel(conversation);
    OZ_DM_LOG_INFO("Service_handler_0x31_routine_control_external::cancel");
    std::pair<bool, Rid_details> details{false, {}};
    if (has_service_context(conversation)) {
        details = get_service_context(conversation).get_details();
    }
    if (!details.first) {
        OZ_DM_LOG_WARN("Service_handler_0x31_routine_control_external::cancel: no context details set");
        return future;
    }
    // Not under the routine's mutex: the running call is the one to end,
    // but only when it is this request's own.
    std::lock_guard lock(calls_mutex);
    if (!get_service_context(conversation).get_details().second.in_call) {
        return future;
    }
    if (auto* extension = extension_manager.find_extension(details.second.rid); extension != nullptr) {
        extension->cancel(conversation.get_request_meta_info());
    }
    return future;
}

void Service_handler_0x31_routine_control_external::set_in_call(context::Service_context<Rid_details>& context,
                                                                std::uint16_t rid, bool in_call)
{
    std::lock_guard lock(calls_mutex);
    context.set_details({rid, in_call});
}

} // namespace oz::dm::dcm::service_handler
