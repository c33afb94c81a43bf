#include "dem/services_impl/wrapper_log_texts.h"

#include <algorithm>

namespace oz::dm::dem {

std::string Wrapper_log_texts::error(std::string_view operation, const char* what) const
{
    std::string line = error_prefix + std::string(operation);
    if (!with_id) {
        line += ":";
    } else if (what == nullptr && operation == blank_after_id) {
        line += " id: " + std::to_string(id);
    } else {
        line += " id:" + std::to_string(id);
    }
    if (what == nullptr) {
        return line + " Caught an unknown exception";
    }
    const bool glue = std::find(glued.begin(), glued.end(), operation) != glued.end();
    line += glue ? "Caught " : " Caught ";
    line += operation == article_a ? "a \"" : "an \"";
    return line + what + "\"exception";
}

Wrapper_log_texts wrapper_log_texts(Wrapper_kind kind, std::uint32_t id)
{
    Wrapper_log_texts texts;
    texts.id = id;
    auto progress = [&](const char* prefix) {
        const std::string head = prefix + std::to_string(id);
        texts.offer_begin = head + " calling offer service...";
        texts.offer_done = head + " offer service called";
        texts.stop_begin = head + " calling stop_offer service...";
        texts.stop_done = head + " stop_offer service called";
        texts.get_handler_begin = head + " calling RegisterGetHandler...";
        texts.get_handler_done = head + " RegisterGetHandler called";
        texts.set_handler_begin = head + " calling RegisterSetHandler...";
        return head;
    };
    switch (kind) {
    case Wrapper_kind::clear_condition: {
        const auto head = progress("Clear condition skeleton id:");
        texts.stop_begin = head + " calling stop offer service...";
        texts.stop_done = head + " stop offer service called";
        texts.error_prefix = "Clear_condition_skeleton_wrapper_template<T>::";
        break;
    }
    case Wrapper_kind::enable_condition:
        progress("Enable condition skeleton id:");
        texts.error_prefix = "Enable_condition_skeleton_wrapper_template<T>::";
        texts.glued = {"offer_service"};
        texts.article_a = "register_set_handler";
        texts.blank_after_id = "update_state";
        break;
    case Wrapper_kind::operation_cycle:
        progress("Operation cycle skeleton id:");
        texts.error_prefix = "Operation_cycle_skeleton_wrapper_template<T>::";
        texts.glued = {"update_state"};
        break;
    case Wrapper_kind::indicator: {
        const auto head = progress("Indicator skeleton id:");
        texts.offer_done = head + "  offer service called";
        texts.stop_done = head + "  stop_offer service called";
        texts.error_prefix = "Indicator_skeleton_wrapper_template<T>::";
        texts.glued = {"update_indicator_status"};
        break;
    }
    case Wrapper_kind::diagnostic_event: {
        const auto head = progress("Diagnostic event skeleton id:");
        texts.stop_done = head + "  stop_offer service called";
        texts.error_prefix = "Diagnostic_event_skeleton_wrapper::";
        break;
    }
    case Wrapper_kind::dtc_information:
        progress("DTC Information skeleton id:");
        texts.error_prefix = "Dtc_information_skeleton_wrapper::";
        texts.with_id = false;
        break;
    case Wrapper_kind::diagnostic_event_memory: {
        const auto head = progress("Diagnostic event memory skeleton id:");
        texts.offer_done = head + " offer_service called";
        texts.stop_done = head + "  stop_offer service called";
        texts.error_prefix = "Diagnostic_event_memory_skeleton_wrapper::";
        texts.glued = {"update_number_of_stored_events"};
        break;
    }
    case Wrapper_kind::diagnostic_server:
        texts.offer_begin = "Diagnostic server skeleton calling offer service...";
        texts.offer_done = "Diagnostic server skeleton: offer service called";
        texts.stop_begin = "Diagnostic server skeleton calling stop_offer service...";
        texts.error_prefix = "Diagnostic_server_skeleton_wrapper::";
        texts.with_id = false;
        break;
    }
    return texts;
}

} // namespace oz::dm::dem
