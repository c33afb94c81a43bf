#include "ara/exec/exec_error.h"
#include "ara/exec/messages.h"
#include "connections.h"
#include "em_logger.h"
#include "state_manager_interface.h"

namespace ara::exec {
namespace {

std::string error_reply(const char* text) { return serialize(General_error_response{text}); }

} // namespace

unsigned State_client_connection::handle_input()
{
    const auto texts = read_batch();
    if (texts.empty()) {
        return 0;
    }
    EM_LOG(debug, "State_client_connection::handle_input -Got " + std::to_string(texts.size()) + " messages to handle");
    for (const auto& text : texts) {
        const auto id = peek_message_id(text);
        std::string reply;
        switch (id) {
        case message_id::get_state_request:
            reply = handle_get_state_request(text);
            break;
        case message_id::get_phase_request:
            reply = handle_get_phase_request(text);
            break;
        case message_id::set_state_request:
            reply = handle_set_state_request(text);
            // A stop that came while a platform command was waited for
            // ends the process before the request is answered: the
            // command may not have ended.
            if (m_manager->stop_requested()) {
                return static_cast<unsigned>(texts.size());
            }
            break;
        default:
            throw Execution_manager_internal_error("State_client_connection: received invalid message id: " +
                                                   std::to_string(id));
        }
        // A client that does not take its replies is closed: replies that
        // cannot be written are not kept for it, and the requests after
        // the first of them are not carried out.
        if (!send(reply)) {
            break;
        }
    }
    return static_cast<unsigned>(texts.size());
}

std::string State_client_connection::handle_get_state_request(const std::string& text)
{
    Message_get_state_request request;
    deserialize(text, request);
    EM_LOG(info, "Got Message_get_state_request fg=" + request.function_group);
    auto* group = m_manager->find_function_group(request.function_group);
    if (group == nullptr) {
        return error_reply("Unknown Function Group");
    }
    return serialize(Message_get_state_response{group->get_current_state()->name});
}

std::string State_client_connection::handle_get_phase_request(const std::string& text)
{
    Message_get_phase_request request;
    deserialize(text, request);
    auto* group = m_manager->find_function_group(request.function_group);
    if (group == nullptr) {
        return error_reply("Unknown Function Group");
    }
    return serialize(Message_get_phase_response{group->get_current_state()->name, group->phase});
}

std::string State_client_connection::handle_set_state_request(const std::string& text)
{
    Message_set_state_request request;
    deserialize(text, request);
    EM_LOG(info, "Got Message_set_state_request fg=" + request.function_group + " state=" + request.state);
    auto* group = m_manager->find_function_group(request.function_group);
    if (group == nullptr) {
        return error_reply("Unknown Function Group");
    }
    if (group->find_state(request.state) == nullptr) {
        return error_reply("Unknown State");
    }
    if (group->get_current_state()->name == request.state) {
        EM_LOG(info, "FG is already in the requested state.");
        return serialize_only_id(message_id::acknowledge);
    }
    group->set_current_state(request.state);
    if (request.function_group == "MachineState" && request.state == "Shutdown") {
        EM_LOG(info, "Got shutdown platform request");
        m_manager->shutdown_platform();
    } else if (request.function_group == "MachineState" && request.state == "Restart") {
        EM_LOG(info, "Got restart platform request");
        m_manager->restart_platform();
    }
    return serialize_only_id(message_id::acknowledge);
}

} // namespace ara::exec
