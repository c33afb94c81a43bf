/*
 * Serves clients that ask for a process to be restarted or stopped, or for the platform to be
 * reset. handle_input takes a batch of messages, passes each to the state manager by its id and
 * sends one reply before turning to the next, so a client can match replies to requests by order.
 */
#include "ara/exec/exec_error.h"
#include "ara/exec/messages.h"
#include "connections.h"
#include "em_logger.h"
#include "state_manager_interface.h"

namespace ara::exec {

unsigned Recovery_action_client_connection::handle_input()
{
    const auto texts = read_batch();
    if (texts.empty()) {
        return 0;
    }
    EM_LOG(debug,
           "Recovery_action_client_connection::handle_input -Got " + std::to_string(texts.size()) +
               " messages to handle");
    for (const auto& text : texts) {
        const auto id = peek_message_id(text);
        std::string reply;
        switch (id) {
        case message_id::restart_process_request:
            reply = handle_restart_process_request(text);
            break;
        case message_id::stop_process_request:
            reply = handle_stop_process_request(text);
            break;
        case message_id::reset_platform_request:
            // Answered once the reboot command has ended, or has had its
            // time; not at all when a stop came meanwhile, which ends the
            // process at once.
            EM_LOG(info, "Got platform reset request");
            m_manager->reset_platform();
            if (m_manager->stop_requested()) {
                // Returns from inside the loop: later messages of the batch are dropped too.
                return static_cast<unsigned>(texts.size());
            }
            reply = serialize_only_id(message_id::acknowledge);
            break;
        default:
            // Ends the batch with an exception; requests before this one have already been carried
            // out and answered.
            throw Execution_manager_internal_error("Recovery_action_client_connection: received invalid message id: " +
                                                   std::to_string(id));
        }
        // As for a state client: one that does not take its replies is
        // closed, and what it asked after them is not done.
        if (!send(reply)) {
            break;
        }
    }
    // Counts the messages read, not those carried out: it is the same when the loop broke off
    // early.
    return static_cast<unsigned>(texts.size());
}

std::string Recovery_action_client_connection::handle_restart_process_request(const std::string& text)
{
    Message_restart_process_request request;
    deserialize(text, request);
    EM_LOG(info, "Got Message_restart_process_request process_id=" + request.process_id);
    auto* instance = m_manager->find_application_instance(request.process_id);
    // An unknown name is answered with an error instead of an exception, so the remaining messages
    // of the batch are still handled.
    if (instance == nullptr) {
        return serialize(General_error_response{"Application instance ID not found"});
    }
    m_manager->restart_application(*instance);
    // Reached only when restart_application returned normally; an exception from it passes through
    // handle_input and no reply is sent.
    return serialize_only_id(message_id::acknowledge);
}

std::string Recovery_action_client_connection::handle_stop_process_request(const std::string& text)
{
    Message_stop_process_request request;
    deserialize(text, request);
    EM_LOG(info, "Got Message_stop_process_request process_id=" + request.process_id);
    // The instance is looked up anew for each request and the pointer is not kept beyond it.
    auto* instance = m_manager->find_application_instance(request.process_id);
    if (instance == nullptr) {
        return serialize(General_error_response{"Application instance ID not found"});
    }
    m_manager->stop_application(*instance);
    return serialize_only_id(message_id::acknowledge);
}

} // namespace ara::exec
