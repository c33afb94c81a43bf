/*
 * Asks the applications configured for one service identifier whether a request may go on, and
 * afterwards tells those it asked how the response went. set_config() builds the id and interface
 * tables, which are later read without a lock, so it has to be finished before start_interfaces()
 * and the first request. A validation notes its id in the conversation's entry,
 * set_confirmation_result() puts the transmit result into that entry, and wait_for_confirmation()
 * turns it into a status and removes the entry. confirm_unanswered() closes an entry for which
 * that wait did not run.
 */
#include "dcm/acceptance/service_validation.h"

#include "dcm/access_permission/access_permission.h"
#include "dcm/conversation/conversation.h"
#include "oz/dm/foundation/logging.h"
#include "oz/plk/json/checked_get.h"

namespace oz::dm::dcm::acceptance {

using oz::plk::json::checked_at;
using types::ConfirmationStatusType;

void Service_validation::set_config(const nlohmann::json& dcm, std::uint8_t sid)
{
    if (!dcm.contains("service_tables")) {
        return;
    }
    for (const auto& table : dcm.at("service_tables")) {
        for (const auto& service : table.at("services")) {
            // The loop goes on after a match: with two entries for the same sid the later one
            // replaces both ids, while the interfaces of the earlier one stay.
            if (checked_at<std::uint8_t>(service, "service_identifier") != sid) {
                continue;
            }
            manufacturer_validation_id = service.value("manufacturer_validation_id", std::string{});
            add_interface(manufacturer_validation_id);
            supplier_validation_id = service.value("supplier_validation_id", std::string{});
            add_interface(supplier_validation_id);
            if (service.contains("sub_services")) {
                for (const auto& sub : service.at("sub_services")) {
                    const auto id = sub.value("sub_service_validation_id", std::string{});
                    sub_service_validation_ids[checked_at<std::uint8_t>(sub, "sub_service_identifier")] = id;
                    add_interface(id);
                }
            }
        }
    }
}

void Service_validation::add_interface(const std::string& id)
{
    // An id that is not configured arrives here empty and gets no interface, so validate() finds
    // none and lets the request pass. Validations that share an id share one interface.
    if (id.empty() || interfaces.contains(id)) {
        return;
    }
    interfaces.emplace(id, factory.create_service_validation_interface(id));
}

void Service_validation::start_interfaces()
{
    for (auto& [id, interface] : interfaces) {
        interface->start_find_service();
    }
}

void Service_validation::shutdown()
{
    for (auto& [id, interface] : interfaces) {
        interface->stop_find_service();
    }
}

Uds_response_code_type Service_validation::validate(conversation::Conversation& conversation,
                                                    const app_interface::Context& context, const std::string& id)
{
    const auto interface = interfaces.find(id);
    if (interface == interfaces.end()) {
        return 0;
    }
    std::shared_ptr<Confirmation_data> stale;
    {
        std::lock_guard lock(mutex);
        // operator[] makes a null entry for a conversation that has none. An entry of another
        // thread is moved out, which leaves null here too, so the second check makes a fresh one
        // owned by this thread. Further validations of the same request on this worker add to that
        // entry.
        auto& data = confirmations[conversation.get_name()];
        if (data && data->owner != std::this_thread::get_id()) {
            stale = std::move(data);
        }
        if (!data) {
            data = std::make_shared<Confirmation_data>();
        }
        // Noted before the application is asked, so an application that refuses the request gets a
        // confirmation as well.
        data->validation_ids.push_back(id);
    }
    if (stale) {
        // Left by a request that was abandoned while its worker still ran.
        confirm(*stale, ConfirmationStatusType::kCanceled, conversation);
    }
    // Called without the mutex: the application may take long to answer, and
    // set_confirmation_result() must not wait for that.
    return interface->second->validate(conversation, context);
}

Uds_response_code_type Service_validation::validate_manufacturer(conversation::Conversation& conversation,
                                                                 const app_interface::Context& context)
{
    return validate(conversation, context, manufacturer_validation_id);
}

Uds_response_code_type Service_validation::validate_supplier(conversation::Conversation& conversation,
                                                             const app_interface::Context& context)
{
    return validate(conversation, context, supplier_validation_id);
}

Uds_response_code_type Service_validation::validate_sub_service(conversation::Conversation& conversation,
                                                                const app_interface::Context& context)
{
    const auto* request = conversation.get_request();
    // Without a request the lookup uses sub-function 0. A value that is not in the table needs no
    // validation and passes.
    const auto id = sub_service_validation_ids.find(request != nullptr ? request->get_subfunction() : 0);
    if (id == sub_service_validation_ids.end()) {
        return 0;
    }
    return validate(conversation, context, id->second);
}

std::shared_ptr<Service_validation::Confirmation_data> Service_validation::find_confirmation(const std::string& name)
{
    std::lock_guard lock(mutex);
    const auto entry = confirmations.find(name);
    // An entry of another thread counts as none: a worker whose request was abandoned must not
    // confirm or erase what validate() has since made for the next request.
    if (entry == confirmations.end() || entry->second->owner != std::this_thread::get_id()) {
        return nullptr;
    }
    return entry->second;
}

void Service_validation::confirm(const Confirmation_data& data, ConfirmationStatusType status,
                                 conversation::Conversation& conversation)
{
    for (const auto& id : data.validation_ids) {
        // at() finds every id, because validate() notes one only after finding its interface, and
        // interfaces are not removed.
        interfaces.at(id)->confirmation(status, conversation);
    }
}

void Service_validation::confirm_unanswered(conversation::Conversation& conversation)
{
    const auto data = find_confirmation(conversation.get_name());
    if (!data) {
        return;
    }
    {
        std::lock_guard lock(mutex);
        const auto entry = confirmations.find(conversation.get_name());
        // The mutex was free since the lookup above, so the pointer is compared again and only the
        // same entry goes. After wait_for_confirmation() there is no entry left, and nothing is
        // confirmed twice.
        if (entry != confirmations.end() && entry->second == data) {
            confirmations.erase(entry);
        }
    }
    OZ_DM_LOG_INFO("Service_validation::confirm_unanswered: request ended without a response");
    confirm(*data, ConfirmationStatusType::kCanceled, conversation);
}

void Service_validation::wait_for_confirmation(conversation::Conversation& conversation,
                                               const app_interface::Context& context, Uds_response_code_type nrc,
                                               bool suppressed)
{
    const auto data = find_confirmation(conversation.get_name());
    if (!data) {
        return;
    }
    ConfirmationStatusType status{};
    if (suppressed) {
        // No transmit result is waited for here; nrc alone decides: 0x10 gives kResNegSuppressed,
        // 0 gives kResPosSuppressed.
        status = nrc != 0 ? ConfirmationStatusType::kResNegSuppressed : ConfirmationStatusType::kResPosSuppressed;
    } else {
        const auto limit = std::chrono::steady_clock::now() +
            std::chrono::milliseconds(conversation.get_access_permission().get_p2_timing().get_p2_star());
        std::optional<bool> transmitted;
        while (!transmitted) {
            // The result is looked at first, so one that has arrived counts even if a cancel came
            // at the same time. A cancel leaves transmitted empty, which becomes kCanceled;
            // passing the limit sets it to false, so with nrc 0 the applications get kResPosNotOk.
            if (data->result.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
                transmitted = data->result.get();
            } else if (context.is_cancel_requested()) {
                OZ_DM_LOG_INFO("Service_validation::wait_for_confirmation: Cancelled");
                break;
            } else if (std::chrono::steady_clock::now() > limit) {
                OZ_DM_LOG_ERROR("Service_validation::wait_for_confirmation: no transmit result");
                transmitted = false;
            }
        }
        if (!transmitted) {
            status = ConfirmationStatusType::kCanceled;
        } else if (nrc != 0) {
            status = *transmitted ? ConfirmationStatusType::kResNegOk : ConfirmationStatusType::kResNegNotOk;
        } else {
            status = *transmitted ? ConfirmationStatusType::kResPosOk : ConfirmationStatusType::kResPosNotOk;
        }
    }
    confirm(*data, status, conversation);
    std::lock_guard lock(mutex);
    const auto entry = confirmations.find(conversation.get_name());
    // validate() on another worker may have put a new entry under this name while the applications
    // were being told; that one has to stay.
    if (entry != confirmations.end() && entry->second == data) {
        confirmations.erase(entry);
    }
}

void Service_validation::set_confirmation_result(const std::string& conversation_name, bool transmitted)
{
    std::lock_guard lock(mutex);
    const auto entry = confirmations.find(conversation_name);
    // Setting a promise twice throws std::future_error, so only the first result counts. A result
    // for a conversation without an entry is dropped.
    if (entry == confirmations.end() || entry->second->result_set) {
        return;
    }
    entry->second->result_set = true;
    entry->second->transmit_result.set_value(transmitted);
}

} // namespace oz::dm::dcm::acceptance
