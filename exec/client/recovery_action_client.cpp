/*
 * Sends recovery requests over one connection, opened by the constructor and closed by the
 * destructor. Nothing is caught here, so an exception from connecting or from a request reaches
 * the caller.
 */
#include "ara/exec/recovery_action_client.h"

#include <unistd.h>

#include "ara/exec/transport.h"

namespace ara::exec {
namespace {

constexpr int request_timeout_ms = 1000;

} // namespace

Recovery_action_client::Recovery_action_client() : m_fd(connect_client_socket(recovery_action_socket)) {}

Recovery_action_client::~Recovery_action_client() { ::close(m_fd); }

void Recovery_action_client::restart_instance(const std::string& instance_id)
{
    message_send_receive_ack(m_fd, Message_restart_process_request{instance_id}, request_timeout_ms);
}

void Recovery_action_client::stop_instance(const std::string& instance_id)
{
    message_send_receive_ack(m_fd, Message_stop_process_request{instance_id}, request_timeout_ms);
}

// The caller chooses the wait, unlike the other two requests with their fixed 1000 ms.
void Recovery_action_client::reset_platform(int timeout_ms)
{
    message_send_receive_simple(m_fd, message_id::reset_platform_request, timeout_ms);
}

} // namespace ara::exec
