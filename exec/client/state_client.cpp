/*
 * Reads and sets function group states over one connection held for the client's lifetime. Each
 * request turns any standard exception into kGeneralError, so callers cannot tell a timeout from
 * another failure.
 */
#include "ara/exec/state_client.h"

#include <unistd.h>

#include <exception>

#include "ara/exec/transport.h"

namespace ara::exec {
namespace {

constexpr int request_timeout_ms = 1000;

} // namespace

// No try block here: a failed connect throws out of the constructor instead of becoming a return
// code.
StateClient::StateClient() : m_fd(connect_client_socket(state_client_socket)) {}

StateClient::~StateClient() { ::close(m_fd); }

StateReturnType StateClient::GetState(const std::string& function_group, std::string& state)
{
    // Cleared first, so a failure leaves an empty state. The caller must not pass the same string
    // as function_group, whose name would be lost before the request is built.
    state.clear();
    try {
        const auto answer = message_send_receive<Message_get_state_response>(
            m_fd, Message_get_state_request{function_group}, request_timeout_ms, max_frame_size);
        state = answer.state;
        return StateReturnType::kSuccess;
    } catch (const std::exception&) {
        return StateReturnType::kGeneralError;
    }
}

StateReturnType StateClient::SetState(const std::string& function_group, const std::string& state)
{
    try {
        message_send_receive_ack(m_fd, Message_set_state_request{function_group, state}, request_timeout_ms);
        return StateReturnType::kSuccess;
    } catch (const std::exception&) {
        return StateReturnType::kGeneralError;
    }
}

StateReturnType StateClient::GetState(const std::string& function_group, std::string& state,
                                      Function_group_state_transition& transition)
{
    try {
        const auto answer = message_send_receive<Message_get_phase_response>(
            m_fd, Message_get_phase_request{function_group}, request_timeout_ms, max_frame_size);
        // Written only once the answer is there: unlike the shorter overload, a failed request
        // leaves the caller's old values in place.
        state = answer.state;
        transition = answer.phase;
        return StateReturnType::kSuccess;
    } catch (const std::exception&) {
        return StateReturnType::kGeneralError;
    }
}

} // namespace ara::exec
