#include "message_handlers.h"

#include <stdexcept>
#include <string>

#include "ara/phm/ipc/checkpoint_reached_msg.h"
#include "ara/phm/ipc/health_channel_msg.h"
#include "ara/phm/ipc/status_query_msg.h"
#include "ara/phm/phm_logger.h"

namespace ara::phm {

namespace {

template <typename Expected>
const Expected& check_type(const ipc::Message& message, ipc::Message_type type, const char* handler)
{
    const auto actual = message.get_message_type();
    const auto* typed = dynamic_cast<const Expected*>(&message);
    if (actual != type || typed == nullptr) {
        throw std::runtime_error(std::string(handler) + " can't handle message of type " +
                                 std::to_string(static_cast<unsigned>(actual)));
    }
    return *typed;
}

unsigned number(SupervisionStatus status) { return static_cast<unsigned>(status); }
unsigned number(ApplicationStatus status) { return static_cast<unsigned>(status); }

} // namespace

std::unique_ptr<ipc::Message> Checkpoint_reached_msg_handler::handle(const std::shared_ptr<ipc::Message>& message,
                                                                     health_monitoring::Application& application)
{
    const auto& report = check_type<ipc::Checkpoint_reached_msg>(*message, ipc::Message_type::checkpoint_reached,
                                                                  "Checkpoint_reached_msg_handler");
    application.checkpoint_reached(report.supervision_id(), report.checkpoint_id(), report.monotonic_timestamp());
    phm_logger().log(LogLevel::kDebug, "checkpoint_reached_msg_handler", __LINE__,
                     "Checkpoint_reached message handled successfully. (Application instance ",
                     application.get_instance_id(), ", supervision entity ", report.supervision_id(), ", checkpoint ",
                     report.checkpoint_id(), ").");
    return nullptr;
}

std::unique_ptr<ipc::Message> Health_channel_msg_handler::handle(const std::shared_ptr<ipc::Message>& message,
                                                                 health_monitoring::Application& application)
{
    const auto& mode = check_type<ipc::Health_channel_msg>(*message, ipc::Message_type::health_channel,
                                                           "Health_channel_msg_handler");
    if (!application.has_channel(mode.channel_id())) {
        throw std::runtime_error("Cannot update health mode: caller application (id: " + message->instance_id() +
                                 ") does not own health channel with id: " + std::to_string(mode.channel_id()));
    }
    application.set_health_mode(mode.channel_id(), mode.mode());
    phm_logger().log(LogLevel::kDebug, "health_channel_msg_handler", __LINE__,
                     "Health_channel_message handled successfully. (Application instance id: ",
                     application.get_instance_id(), ", health channel id: ", mode.channel_id(), ").");
    return nullptr;
}

std::unique_ptr<ipc::Message> Health_channel_query_msg_handler::handle(const std::shared_ptr<ipc::Message>& message,
                                                                       health_monitoring::Application& application)
{
    const auto& query = check_type<ipc::Health_channel_query_msg>(*message, ipc::Message_type::health_channel_query,
                                                                  "Health_channel_query_msg_handler");
    const bool valid = application.has_channel(query.channel_id());
    std::uint32_t mode = 0;
    if (valid) {
        mode = application.get_health_mode(query.channel_id());
        phm_logger().log(LogLevel::kDebug, "health_channel_query_msg_handler", __LINE__,
                         "Health channel query message handled successfully. ", "(Application instance id: ",
                         application.get_instance_id(), ", health_channel_id: ", query.channel_id(),
                         ", health_mode: ", mode, ").");
    } else {
        phm_logger().log(LogLevel::kError, "health_channel_query_msg_handler", __LINE__,
                         "Cannot fetch the health mode: caller application instance (id: ", message->instance_id(),
                         ") does not own health channel with id: ", query.channel_id());
    }
    return std::make_unique<ipc::Health_channel_query_msg>(application.get_instance_id(), query.channel_id(), mode,
                                                           valid);
}

std::unique_ptr<ipc::Message> Supervision_status_query_msg_handler::handle(
    const std::shared_ptr<ipc::Message>& message, health_monitoring::Application& application)
{
    const auto& query = check_type<ipc::Supervision_status_query_msg>(
        *message, ipc::Message_type::supervision_status_query, "Supervision_status_query_msg_handler");
    const std::uint16_t entity = query.supervision_entity_id();
    SupervisionStatus status = query.supervision_status();
    const bool valid = application.has_supervision_entity(entity);
    if (valid) {
        status = application.get_local_supervision_status(entity);
        phm_logger().log(LogLevel::kDebug, "supervision_status_query_msg_handler", __LINE__,
                         "Supervision_status_query handled successfully. (Application instance id: ",
                         application.get_instance_id(), ", supervision_entity_id: ", entity,
                         ", supervision_status: ", number(status), ").");
    } else {
        phm_logger().log(LogLevel::kError, "supervision_status_query_msg_handler", __LINE__,
                         "Cannot fetch the local supervision status: Application instance (id: ",
                         application.get_instance_id(), ") does not include the supervision_entity (id: ", entity,
                         ").");
    }
    return std::make_unique<ipc::Supervision_status_query_msg>(application.get_instance_id(),
                                                               application.get_instance_id(), entity, status, valid);
}

std::unique_ptr<ipc::Message> Application_global_status_query_msg_handler::handle(
    const std::shared_ptr<ipc::Message>& message, health_monitoring::Application& application)
{
    check_type<ipc::Application_global_status_query_msg>(*message, ipc::Message_type::application_global_status_query,
                                                         "Application_global_status_query_msg_handler");
    const ApplicationStatus status = application.get_global_supervision_status();
    auto reply = std::make_unique<ipc::Application_global_status_query_msg>(
        application.get_instance_id(), application.get_instance_id(), status, true);
    phm_logger().log(LogLevel::kDebug, "application_global_status_query_msg_handler", __LINE__,
                     "Application_global_status_query handled successfully. (Application instance id: ",
                     application.get_instance_id(), ", global_supervision_status: ", number(status), ").");
    return reply;
}

std::unique_ptr<Message_handler> create_message_handler(ipc::Message_type type)
{
    switch (type) {
    case ipc::Message_type::checkpoint_reached:
        return std::make_unique<Checkpoint_reached_msg_handler>();
    case ipc::Message_type::health_channel:
        return std::make_unique<Health_channel_msg_handler>();
    case ipc::Message_type::health_channel_query:
        return std::make_unique<Health_channel_query_msg_handler>();
    case ipc::Message_type::supervision_status_query:
        return std::make_unique<Supervision_status_query_msg_handler>();
    case ipc::Message_type::application_global_status_query:
        return std::make_unique<Application_global_status_query_msg_handler>();
    }
    return nullptr;
}

} // namespace ara::phm
