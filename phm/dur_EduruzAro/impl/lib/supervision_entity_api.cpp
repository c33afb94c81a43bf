#include <stdexcept>

#include "ara/phm/exception/serialization_error.h"
#include "ara/phm/exception/socket_error.h"
#include "ara/phm/ipc/checkpoint_reached_msg.h"
#include "ara/phm/ipc/status_query_msg.h"
#include "ara/phm/phm_logger.h"
#include "ara/phm/supervision_entity.h"

namespace ara::phm {

namespace {
constexpr const char* this_file = "supervision_entity_api.cpp";
constexpr unsigned int answer_timeout_us = 500000;
} // namespace

SupervisionEntity::SupervisionEntity(const Phm_client_interface& client)
    : m_instance_id(client.get_instance_id()), m_message_service(client.get_message_service())
{}

void SupervisionEntity::CheckpointReached(std::uint16_t supervision_entity_id, std::uint16_t checkpoint_id)
{
    try {
        m_message_service->send(ipc::Checkpoint_reached_msg(m_instance_id, checkpoint_id, supervision_entity_id));
    } catch (const exception::Socket_error& error) {
        phm_logger().log(LogLevel::kError, this_file, __LINE__,
                         "CheckpointReached: Socket error happened : ", error.what());
        throw std::runtime_error(error.what());
    }
}

SupervisionStatus SupervisionEntity::GetSupervisionStatus(const std::string& instance_id,
                                                          std::uint16_t supervision_entity_id)
{
    const std::string id = std::to_string(supervision_entity_id);
    auto fail = [](int line, const std::string& logged, const std::string& text) -> std::runtime_error {
        phm_logger().log(LogLevel::kError, this_file, line, logged);
        return std::runtime_error(text);
    };
    std::unique_ptr<ipc::Message> answer;
    try {
        answer = m_message_service->send_and_receive(ipc::Supervision_status_query_msg(m_instance_id, instance_id,
                                                                                       supervision_entity_id,
                                                                                       SupervisionStatus::kFailed),
                                                     answer_timeout_us);
    } catch (const exception::Serialization_error& error) {
        throw fail(__LINE__, std::string("GetSupervisionStatus: Serialization error : ") + error.what(),
                   std::string("Serialization error: ") + error.what());
    } catch (const exception::Socket_error& error) {
        throw fail(__LINE__, std::string("GetSupervisionStatus: Socket error : ") + error.what(),
                   std::string("Socket error: ") + error.what());
    }
    if (!answer) {
        const std::string text = "Unable to get status of the local supervision because there was no response from PHM";
        throw fail(__LINE__, "GetSupervisionStatus: " + text, text);
    }
    if (answer->get_message_type() != ipc::Message_type::supervision_status_query) {
        throw fail(__LINE__,
                   "GetSupervisionStatus: Unable to get status of the local supervision with ID" + id +
                       " because the wrong type of data was received from PHM",
                   "Unable to get status of the local supervision with ID " + id +
                       " because the wrong type of data was received from PHM");
    }
    const auto& reply = static_cast<const ipc::Supervision_status_query_msg&>(*answer);
    if (!reply.is_valid_request()) {
        const std::string text = "Unable to get status of the the local supervision because no entity with ID " + id +
            " exists for the application instance " + instance_id;
        throw fail(__LINE__, "GetSupervisionStatus: " + text, text);
    }
    return reply.supervision_status();
}

} // namespace ara::phm
