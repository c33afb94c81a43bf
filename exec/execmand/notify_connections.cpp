/*
 * Lets clients subscribe to process state or function group state changes and sends them the
 * notifications. On each connection handle_input turns requests into two pieces of state,
 * m_enabled and m_filters, and send_notification consults them for every change it is given. An
 * empty filter list means every process for a process subscriber, but nothing for a function group
 * subscriber.
 */
#include <algorithm>

#include "application_instance.h"
#include "ara/exec/exec_error.h"
#include "ara/exec/messages.h"
#include "connections.h"
#include "em_logger.h"
#include "function_group.h"

namespace ara::exec {
namespace {

// The name of a 3003 or 5000 request: everything after the id line, taken
// as it stands; empty when nothing follows.
std::string name_after_id_line(const std::string& text)
{
    // "3003\nnav" gives "nav" and "3003" alone gives an empty string. A further line break stays
    // part of the name, and the later comparison is exact.
    const auto line_end = text.find('\n');
    return line_end == std::string::npos ? std::string() : text.substr(line_end + 1);
}

// Adds `name` unless it is there already; false when the list is full.
bool add_filter(std::vector<std::string>& filters, std::string&& name, std::size_t maximum)
{
    // Looked up before the size check, so repeating a known name succeeds even on a full list.
    // With a maximum of 2 and {a, b} stored, b gives true and c gives false.
    if (std::find(filters.begin(), filters.end(), name) != filters.end()) {
        return true;
    }
    if (filters.size() >= maximum) {
        return false;
    }
    filters.push_back(std::move(name));
    return true;
}

} // namespace

unsigned Process_state_notify_connection::handle_input()
{
    const auto texts = read_batch();
    if (texts.empty()) {
        return 0;
    }
    EM_LOG(debug,
           "Process_state_notify_connection::handle_input -Got " + std::to_string(texts.size()) +
               " messages to handle");
    // Requests take effect in the order they arrived, so a cancel followed by a name in one batch
    // leaves the subscription on for that name.
    for (const auto& text : texts) {
        const auto id = peek_message_id(text);
        if (id == message_id::process_events_all) {
            m_enabled = true;
            // No filter stands for all processes. A single name requested afterwards narrows the
            // subscription to that name.
            m_filters.clear();
        } else if (id == message_id::process_events_one) {
            auto name = name_after_id_line(text);
            // A request without a name changes nothing, yet still counts in the returned number.
            if (name.empty()) {
                continue;
            }
            if (add_filter(m_filters, std::move(name), m_maximum_filters)) {
                m_enabled = true;
            } else if (!m_full_logged) {
                // The requests handled here never reset this flag, so a client that keeps sending
                // surplus names causes one warning, even after a cancel.
                m_full_logged = true;
                EM_LOG(warning, "Process state subscriber fd=" + std::to_string(m_fd) + " names more than the " +
                                    std::to_string(m_maximum_filters) + " instances: further names are ignored");
            }
        } else if (id == message_id::process_events_cancel) {
            EM_LOG(debug, "Disabling process state notification for connection");
            m_enabled = false;
            // Forgotten along with the switch; otherwise a later request for one name would bring
            // the old names back.
            m_filters.clear();
        } else {
            // The exception abandons the rest of the batch, while changes made by earlier messages
            // stay.
            throw Execution_manager_internal_error("Process_state_notify_connection: received invalid message id: " +
                                                   std::to_string(id));
        }
    }
    return static_cast<unsigned>(texts.size());
}

unsigned Process_state_notify_connection::send_notification(const Application_instance& instance)
{
    if (!m_enabled) {
        return 0;
    }
    const auto text = serialize(Message_process_state_notification{instance.process_name,
                                                                   static_cast<std::int32_t>(instance.process_state),
                                                                   instance.command_pid, instance.warning_bits});
    if (m_filters.empty()) {
        return send(text) ? 1 : 0;
    }
    unsigned sent = 0;
    for (const auto& filter : m_filters) {
        // add_filter keeps names unique, so at most one filter matches and the process is reported
        // once. A failed send is not counted.
        if (filter == instance.process_name && send(text)) {
            ++sent;
        }
    }
    return sent;
}

unsigned Function_group_state_notify_connection::handle_input()
{
    EM_LOG(debug, "Function_group_state_notify_connection::handle_input()");
    const auto texts = read_batch();
    if (texts.empty()) {
        return 0;
    }
    EM_LOG(debug,
           "Function_group_state_notify_connection::handle_input -Got " + std::to_string(texts.size()) +
               " messages to handle");
    for (const auto& text : texts) {
        EM_LOG(debug, "Msg: [" + text + "]");
        const auto id = peek_message_id(text);
        if (id == message_id::function_group_events_one) {
            auto name = name_after_id_line(text);
            if (name.empty()) {
                continue;
            }
            // Copied because add_filter may move `name` into the list, and the log line still
            // needs it.
            const std::string group = name;
            if (add_filter(m_filters, std::move(name), m_maximum_filters)) {
                EM_LOG(info, "Enabling function group state notification for FG:" + group);
                // Switched on only once the name is in the list, so a refused name never enables
                // anything by itself.
                m_enabled = true;
            } else if (!m_full_logged) {
                m_full_logged = true;
                EM_LOG(warning, "Function group subscriber fd=" + std::to_string(m_fd) + " names more than the " +
                                    std::to_string(m_maximum_filters) + " function groups: further names are ignored");
            }
        } else if (id == message_id::function_group_events_cancel) {
            EM_LOG(info, "Disabling function group state notification for connection");
            m_enabled = false;
            if (!m_filters.empty()) {
                EM_LOG(debug, "Clearing filters");
                m_filters.clear();
            }
        } else {
            throw Execution_manager_internal_error(
                "Function_group_state_notify_connection: received invalid message id: " + std::to_string(id));
        }
    }
    return static_cast<unsigned>(texts.size());
}

unsigned Function_group_state_notify_connection::send_notification(const Function_group& group)
{
    if (!m_enabled) {
        return 0;
    }
    EM_LOG(info, "FG_State_notify::send_notification(" + group.name + ")");
    // A group may have no current state; the notification then carries an empty state name.
    const auto* state = group.peek_current_state();
    const Message_function_group_state_notification notification{group.name, state ? state->name : std::string(),
                                                                 group.phase};
    // Unlike for processes, an empty list sends nothing: a function group subscriber has to name
    // its groups.
    if (m_filters.empty()) {
        EM_LOG(info, "No subscribers for FG state notify");
        return 0;
    }
    bool match = false;
    for (const auto& filter : m_filters) {
        EM_LOG(debug, "Comparing [" + group.name + "] with [" + filter + "]");
        if (filter == group.name) {
            match = true;
            break;
        }
    }
    if (!match) {
        EM_LOG(debug, "No matching filter found for [" + group.name + "]");
        return 0;
    }
    EM_LOG(debug,
           "Sending (filtered) notify for [" + group.name + "]" + " State:[" + notification.state + "] Phase:[" +
               (group.phase == Function_group_state_transition::complete ? "complete" : "in_progress") + "]");
    // One message per change, whatever the length of the list; 0 also covers a failed send.
    return send(serialize(notification)) ? 1 : 0;
}

} // namespace ara::exec
