/*
 * Sends messages as JSON text through a socket handler and turns answers back into message
 * objects. One mutex is held for the whole of a send, a receive or a request with its answer, so
 * threads sharing the object cannot take each other's answers in the middle of an exchange.
 */
#include "ara/phm/ipc/message_service.h"

#include "ara/phm/exception/socket_error.h"
#include "ara/phm/phm_logger.h"

namespace ara::phm::ipc {

Message_service::Message_service(std::unique_ptr<Socket_handler> socket_handler)
    : m_socket_handler(std::move(socket_handler))
{}

void Message_service::send(const Message& message)
{
    std::lock_guard lock(m_mutex);
    m_socket_handler->send_message(message.serialize().dump());
}

std::unique_ptr<Message> Message_service::send_and_receive(const Message& message, unsigned int timeout_us)
{
    std::lock_guard lock(m_mutex);
    const std::string text = message.serialize().dump();
    // Must come before the new request is sent: an answer to an earlier request that timed out
    // would otherwise be returned as the answer to this one.
    discard_late_answers();
    m_socket_handler->send_message(text);
    const std::string answer = m_socket_handler->receive(timeout_us);
    // Empty text means that no whole message was there in time; the caller gets a null pointer,
    // not an exception.
    if (answer.empty()) {
        return nullptr;
    }
    return parse_ipc_message(answer);
}

std::unique_ptr<Message> Message_service::receive(unsigned int timeout_us)
{
    std::lock_guard lock(m_mutex);
    const std::string answer = m_socket_handler->receive(timeout_us);
    if (answer.empty()) {
        return nullptr;
    }
    return parse_ipc_message(answer);
}

void Message_service::discard_late_answers()
{
    // Without a connection there is nothing to drain, and receive() would open one just for that.
    if (!m_socket_handler->is_connected()) {
        return;
    }
    // Bounded: a server cannot keep a request waiting by streaming answers.
    try {
        for (int i = 0; i < 64; ++i) {
            if (m_socket_handler->receive(0).empty()) {
                return;
            }
            phm_logger().log(LogLevel::kDebug, "message_service.cpp", __LINE__,
                             "Discarded an answer that came after its request had timed out.");
        }
    } catch (const exception::Socket_error&) {
        // The server closed the connection since the last exchange: the
        // request goes on a new one.
    }
}

} // namespace ara::phm::ipc
