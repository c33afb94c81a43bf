#pragma once

// One stateless handler per health message type: applies the message to the
// addressed application and builds the reply of the three query types.

#include <memory>

#include "application.h"
#include "ara/phm/ipc/message.h"

namespace ara::phm {

class Message_handler {
public:
    virtual ~Message_handler() = default;
    // An empty result: no reply. Failures are std::runtime_error.
    virtual std::unique_ptr<ipc::Message> handle(const std::shared_ptr<ipc::Message>& message,
                                                 health_monitoring::Application& application) = 0;
};

class Checkpoint_reached_msg_handler final : public Message_handler {
public:
    std::unique_ptr<ipc::Message> handle(const std::shared_ptr<ipc::Message>& message,
                                         health_monitoring::Application& application) override;
};

class Health_channel_msg_handler final : public Message_handler {
public:
    std::unique_ptr<ipc::Message> handle(const std::shared_ptr<ipc::Message>& message,
                                         health_monitoring::Application& application) override;
};

class Health_channel_query_msg_handler final : public Message_handler {
public:
    std::unique_ptr<ipc::Message> handle(const std::shared_ptr<ipc::Message>& message,
                                         health_monitoring::Application& application) override;
};

class Supervision_status_query_msg_handler final : public Message_handler {
public:
    std::unique_ptr<ipc::Message> handle(const std::shared_ptr<ipc::Message>& message,
                                         health_monitoring::Application& application) override;
};

class Application_global_status_query_msg_handler final : public Message_handler {
public:
    std::unique_ptr<ipc::Message> handle(const std::shared_ptr<ipc::Message>& message,
                                         health_monitoring::Application& application) override;
};

// The handler for a message type; empty for a type no handler serves.
std::unique_ptr<Message_handler> create_message_handler(ipc::Message_type type);

} // namespace ara::phm
