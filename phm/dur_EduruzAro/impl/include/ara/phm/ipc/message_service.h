#pragma once

// The client side of the health protocol above the socket: one message out,
// and for queries the first complete message back. The mutex makes every
// request, and every request with its answer, one exchange, so threads that
// share a Phm_client never read each other's answers. Messages carry no
// request id: before a query, answers that arrived too late for an earlier
// one are read and dropped, so they are never taken for this one's.

#include <memory>
#include <mutex>

#include "ara/phm/ipc/message.h"
#include "ara/phm/ipc/socket_handler.h"

namespace ara::phm::ipc {

class Message_service_interface {
public:
    virtual ~Message_service_interface() = default;
    // Null when no answer came within the time-out (microseconds).
    virtual std::unique_ptr<Message> send_and_receive(const Message& message, unsigned int timeout_us) = 0;
    virtual void send(const Message& message) = 0;
    virtual std::unique_ptr<Message> receive(unsigned int timeout_us) = 0;
};

class Message_service final : public Message_service_interface {
public:
    explicit Message_service(std::unique_ptr<Socket_handler> socket_handler);

    std::unique_ptr<Message> send_and_receive(const Message& message, unsigned int timeout_us) override;
    void send(const Message& message) override;
    std::unique_ptr<Message> receive(unsigned int timeout_us) override;

private:
    void discard_late_answers();

    std::unique_ptr<Socket_handler> m_socket_handler;
    std::mutex m_mutex;
};

} // namespace ara::phm::ipc
