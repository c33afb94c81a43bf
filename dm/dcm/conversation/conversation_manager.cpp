#include "dcm/conversation/conversation_manager.h"

#include <string>

#include "oz/dm/foundation/logging.h"
#include "oz/dm/foundation/timer.h"
#include "oz/plk/json/checked_get.h"

namespace oz::dm::dcm::conversation {

using oz::plk::json::checked_at;

Conversation_manager::~Conversation_manager() = default;

void Conversation_manager::set_config(const nlohmann::json& dcm)
{
    max_allowed_parallel_protocols = checked_at<std::uint8_t>(dcm, "max_allowed_parallel_protocols");
    fully_parallel = dcm.value("parallel_client_concept", std::string("FULLY_PARALLEL_CLIENT_CONCEPT")) ==
        "FULLY_PARALLEL_CLIENT_CONCEPT";
    max_number_of_response_pending = checked_at<std::uint8_t>(dcm, "max_number_of_response_pending");
    s3_timeout = dcm.contains("s3_timeout") ? checked_at<std::uint16_t>(dcm, "s3_timeout") : 5000;
    if (dcm.contains("session_table")) {
        for (const auto& entry : dcm.at("session_table")) {
            access_permission::Session_config session;
            session.session_id = checked_at<std::uint8_t>(entry, "session_id");
            session.p2 = checked_at<std::uint16_t>(entry, "p2");
            // Given in units of 10 ms and kept in milliseconds; the session
            // control response tells it to the tester in 16 bits of those
            // units, so a larger one would reach the tester wrapped (700 s
            // announced as 44.6 s).
            session.p2_star = std::uint32_t{checked_at<std::uint16_t>(entry, "p2_star")} * 10;
            session.p2_adjust = entry.contains("p2_adjust") ? checked_at<std::uint16_t>(entry, "p2_adjust") : 10;
            session_table.push_back(session);
        }
    }
    for (std::uint64_t id = 0; id < max_allowed_parallel_protocols; ++id) {
        auto s3_timer = std::make_unique<foundation::Timer>();
        auto pending =
            std::make_unique<Response_pending>(std::make_unique<foundation::Timer>(), max_number_of_response_pending);
        auto interface = factory.create_conversation_interface_handler("conversation_" + std::to_string(id));
        conversations.emplace_back(id, s3_timeout, std::move(s3_timer), session_table,
                                   transmission::Response_suppression{}, std::move(pending), *transmission_handler,
                                   std::move(interface), pending_queue);
    }
}

Conversation* Conversation_manager::find_conversation(std::uint16_t source_address, const Global_channel_id& channel)
{
    OZ_DM_LOG_INFO(foundation::Log_text("Conversation_manager::find_conversation: Search for SA[", source_address,
                                        "] and Connection ID [", channel.first, "]"));
    const Tester_address wanted{source_address, channel};
    for (auto& conversation : conversations) {
        if (conversation.get_tester() == wanted) {
            return &conversation;
        }
    }
    return nullptr;
}

Conversation* Conversation_manager::get_conversation(std::uint16_t source_address, const Global_channel_id& channel,
                                                     std::uint8_t priority)
{
    std::lock_guard lock(mutex);
    if (auto* found = find_conversation(source_address, channel)) {
        return found;
    }
    if (!fully_parallel) {
        OZ_DM_LOG_ERROR("Conversation_manager::get_conversation: Pseudo parallel mode is not supported! Fully "
                        "parallel mode shall be used instead.");
    }
    return fully_parallel_prioritization(priority);
}

Conversation* Conversation_manager::fully_parallel_prioritization(std::uint8_t priority)
{
    if (conversations.empty()) {
        return nullptr;
    }
    for (auto& conversation : conversations) {
        // An indication binds a conversation at once, but it turns active
        // only when its request is handed over, which the transport does
        // after leaving its lock: meanwhile another tester's indication must
        // not pick it, since only an idle conversation takes a new tester.
        if (!conversation.is_active() && conversation.get_state() == State::idle) {
            OZ_DM_LOG_INFO("Conversation_manager::fully_parallel_prioritization: Unused conversation found!");
            return &conversation;
        }
    }
    Conversation_impl* candidate = &conversations.front();
    for (auto& conversation : conversations) {
        if (conversation.get_priority() > candidate->get_priority()) {
            candidate = &conversation;
        }
    }
    if (priority >= candidate->get_priority()) {
        return nullptr;
    }
    if (!candidate->get_access_permission().is_default_session()) {
        for (auto& conversation : conversations) {
            if (conversation.get_priority() == candidate->get_priority() &&
                conversation.get_access_permission().is_default_session()) {
                OZ_DM_LOG_INFO("Conversation_manager::fully_parallel_prioritization: Found conversation with lowest "
                               "priority in default session");
                candidate = &conversation;
                break;
            }
        }
    }
    candidate->cancel();
    candidate->get_access_permission().reset_to_default_session();
    OZ_DM_LOG_INFO("Conversation_manager::fully_parallel_prioritization: Lowest priority conversation replaced");
    return candidate;
}

bool Conversation_manager::request_indication(std::uint16_t source_address, const Global_channel_id& channel,
                                              std::uint8_t priority)
{
    if (auto* conversation = get_conversation(source_address, channel, priority)) {
        return conversation->request_indication({source_address, channel}, priority);
    }
    OZ_DM_LOG_INFO("Conversation_manager::request_indication: No conversation found for ID " +
                   std::to_string(channel.first));
    return false;
}

std::pair<Schedule, Conversation*> Conversation_manager::handle_message(const std::shared_ptr<Uds_message>& request)
{
    if (auto* conversation = find_conversation(request->get_sa(), request->get_global_channel())) {
        return {conversation->start_request(request), conversation};
    }
    return {Schedule::refused, nullptr};
}

void Conversation_manager::transmit_confirmation(const std::shared_ptr<Uds_message>& message,
                                                 const Global_channel_id& channel, bool success,
                                                 transmission::Confirmation_result result)
{
    auto* conversation = find_conversation(message->get_sa(), channel);
    if (conversation == nullptr) {
        OZ_DM_LOG_ERROR("Conversation_manager::transmit_confirmation: No conversation found for ID " +
                        std::to_string(channel.first));
        return;
    }
    switch (result) {
    case transmission::Confirmation_result::finished:
        conversation->transmit_confirmation(*message, success);
        break;
    case transmission::Confirmation_result::failed:
        conversation->response_pending_failed(*message);
        break;
    default:
        OZ_DM_LOG_INFO("Conversation_manager::transmit_confirmation: Response pending");
        break;
    }
}

Conversation* Conversation_manager::get_pending_conversation() { return pending_queue.pop(); }

void Conversation_manager::retention()
{
    for (auto& conversation : conversations) {
        if (conversation.is_active()) {
            conversation.reset_to_default_session();
            conversation.cancel();
        }
    }
}

void Conversation_manager::cancel_all()
{
    for (auto& conversation : conversations) {
        conversation.cancel();
    }
}

void Conversation_manager::shutdown()
{
    OZ_DM_LOG_INFO("Conversation_manager::shutdown");
    for (auto& conversation : conversations) {
        conversation.shutdown();
    }
    pending_queue.push(nullptr);
    pending_queue.stop();
    OZ_DM_LOG_INFO("Conversation_manager::shutdown - done");
}

std::vector<Conversation_impl*> Conversation_manager::get_conversations()
{
    std::vector<Conversation_impl*> result;
    for (auto& conversation : conversations) {
        result.push_back(&conversation);
    }
    return result;
}

} // namespace oz::dm::dcm::conversation
