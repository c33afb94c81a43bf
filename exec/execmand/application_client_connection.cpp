#include "application_instance.h"
#include "ara/exec/exec_error.h"
#include "ara/exec/messages.h"
#include "connections.h"
#include "em_logger.h"
#include "state_manager_interface.h"

namespace ara::exec {

Application_client_connection::~Application_client_connection()
{
    // The instance may introduce itself again on a new connection.
    if (m_application_instance != nullptr) {
        std::erase(m_application_instance->registered_by, this);
    }
}

unsigned Application_client_connection::handle_input()
{
    const auto texts = read_batch();
    if (texts.empty()) {
        return 0;
    }
    EM_LOG(debug,
           "Application_client_connection::handle_input -Got " + std::to_string(texts.size()) + " messages to handle");
    for (const auto& text : texts) {
        const auto id = peek_message_id(text);
        switch (id) {
        case message_id::application_hello:
            handle_hello(text);
            break;
        case message_id::application_report_state:
            handle_report_state(text);
            break;
        case message_id::application_report_exit:
            handle_report_exit(text);
            break;
        default:
            throw Execution_manager_internal_error("Application_client_connection: received invalid message id: " +
                                                   std::to_string(id));
        }
    }
    return static_cast<unsigned>(texts.size());
}

void Application_client_connection::handle_hello(const std::string& text)
{
    Message_application_hello hello;
    deserialize(text, hello);
    if (m_application_instance != nullptr) {
        refuse_hello("Application_client_connection: instance id already registered: " +
                     m_application_instance->process_name + "/" + hello.instance_id);
    }
    auto* instance = m_manager->find_application_instance(hello.instance_id);
    if (instance == nullptr) {
        refuse_hello("Application_client_connection: application instance id not found: " + hello.instance_id);
    }
    // A restarted process may introduce itself before this loop has seen
    // its predecessor's connection hang up: a connection whose peer is gone
    // no longer holds the instance.
    std::erase_if(instance->registered_by, [](Application_client_connection* other) {
        if (!other->peer_gone()) {
            return false;
        }
        other->m_application_instance = nullptr;
        return true;
    });
    // Another connection of the same process is the same application (a
    // second client object, a library of its own); another process must
    // not report for an instance whose own process is still connected.
    if (!instance->registered_by.empty() && instance->registered_by.front()->peer().pid != peer().pid) {
        refuse_hello("Application_client_connection: instance id registered by another process: " +
                     hello.instance_id);
    }
    register_as(*instance);
    EM_LOG(info, "Application instance connected: " + hello.instance_id);
}

void Application_client_connection::register_as(Application_instance& instance)
{
    instance.registered_by.push_back(this);
    m_application_instance = &instance;
    // Written without waiting: a client that does not read its answers is
    // closed once its socket takes no more.
    send(serialize_only_id(message_id::acknowledge));
}

void Application_client_connection::refuse_hello(const std::string& text)
{
    send(serialize(General_error_response{text}));
    throw Execution_manager_internal_error(text);
}

namespace {

const char* name_of(Process_state state)
{
    static const char* const names[] = {"idle", "starting", "running", "terminating", "terminated"};
    const auto index = static_cast<int>(state);
    return index >= 0 && index <= 4 ? names[index] : "?";
}

} // namespace

void Application_client_connection::handle_report_state(const std::string& text)
{
    Message_application_report_state report;
    deserialize(text, report);
    if (m_application_instance == nullptr) {
        throw Execution_manager_internal_error(
            "Application_client_connection: application instance not registered before state report");
    }
    auto& instance = *m_application_instance;
    EM_LOG(info, "Application instance " + instance.process_name + " old state: " + name_of(instance.process_state));
    Process_state next;
    switch (report.state) {
    case ApplicationState::kRunning:
        // A process being stopped (a restart, a state change) may report
        // running late, from the start the stop overtook: the stop goes on,
        // or its end would find the instance running and the restart that
        // waits for it would never come.
        if (instance.process_state == Process_state::terminating) {
            EM_LOG(info, "Application instance " + instance.process_name +
                             " reported running while it is being stopped: the stop goes on");
            return;
        }
        next = Process_state::running;
        break;
    case ApplicationState::kTerminating:
        next = Process_state::terminating;
        break;
    default:
        throw Execution_manager_internal_error("Logical error: unknown application state report");
    }
    instance.set_process_state(next);
    EM_LOG(info, "Application instance " + instance.process_name + " new state: " + name_of(instance.process_state));
}

void Application_client_connection::handle_report_exit(const std::string& text)
{
    Message_application_report_exit report;
    deserialize(text, report);
    EM_LOG(debug,
           "Application exit info: instance_id=" + report.instance_id + " status=" + std::to_string(report.status) +
               " error_message='" + report.error_message);
    auto* instance = m_manager->find_application_instance(report.instance_id);
    if (instance == nullptr) {
        throw Execution_manager_internal_error(
            "Application_client_connection/Message_application_report_exit: application instance id not found: " +
            report.instance_id);
    }
    if (instance != m_application_instance) {
        throw Execution_manager_internal_error(
            "Application_client_connection/Message_application_report_exit: instance not registered on this "
            "connection: " +
            report.instance_id);
    }
    if (instance->process_state != Process_state::terminated) {
        instance->set_process_state(Process_state::terminated);
    }
}

} // namespace ara::exec
