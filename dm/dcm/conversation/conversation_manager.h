#pragma once

// The fixed table of conversations, one per tester served at the same time,
// built once from the "dcm" section. A tester keeps its conversation while
// bound to it; a new tester gets an unused one, or takes over the one of
// lowest priority when its own priority is strictly higher.
//
// `mutex` serialises the selection of conversations for new testers; the
// table itself never changes after configuration and is walked without it.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dcm/access_permission/access_permission.h"
#include "dcm/app_interface/app_interface_factory.h"
#include "dcm/conversation/conversation_impl.h"
#include "dcm/transmission/transmission_handler.h"

namespace oz::dm::dcm::conversation {

class Conversation_manager {
public:
    explicit Conversation_manager(app_interface::App_interface_factory& factory) : factory(factory) {}
    ~Conversation_manager();

    void set_transmission_handler(transmission::Transmission_handler& handler) { transmission_handler = &handler; }
    void set_config(const nlohmann::json& dcm);
    virtual bool request_indication(std::uint16_t source_address, const Global_channel_id& channel,
                                    std::uint8_t priority);
    virtual std::pair<Schedule, Conversation*> handle_message(const std::shared_ptr<Uds_message>& request);
    virtual void transmit_confirmation(const std::shared_ptr<Uds_message>& message, const Global_channel_id& channel,
                                       bool success, transmission::Confirmation_result result);
    virtual Conversation* get_pending_conversation();
    // True once shutdown has stopped the hand-over of pending conversations.
    bool pending_stopped() { return pending_queue.is_stopped(); }
    void retention();
    // Cancels the running requests without stopping anything, so that the
    // workers can be joined before the conversations shut down.
    void cancel_all();
    void shutdown();

    std::vector<Conversation_impl*> get_conversations();

private:
    Conversation* find_conversation(std::uint16_t source_address, const Global_channel_id& channel);
    Conversation* get_conversation(std::uint16_t source_address, const Global_channel_id& channel,
                                   std::uint8_t priority);
    Conversation* fully_parallel_prioritization(std::uint8_t priority);

    std::uint8_t max_allowed_parallel_protocols = 2;
    bool fully_parallel = true;
    std::uint8_t max_number_of_response_pending = 0;
    std::uint16_t s3_timeout = 5000;
    std::vector<access_permission::Session_config> session_table;
    Pending_queue pending_queue;
    std::mutex mutex;
    std::list<Conversation_impl> conversations;
    transmission::Transmission_handler* transmission_handler = nullptr;
    app_interface::App_interface_factory& factory;
};

} // namespace oz::dm::dcm::conversation
