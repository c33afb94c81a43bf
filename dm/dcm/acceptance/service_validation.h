#pragma once

// Lets applications veto a request (manufacturer, supplier and sub-service
// validations of one service identifier) and tells every application that
// validated a request how its response went. The table of confirmations per
// conversation is guarded by `mutex`, held only for lookup, insertion and
// erasure; the waiter keeps its own share of the entry.

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dcm/app_interface/app_interface_factory.h"

namespace oz::dm::dcm::acceptance {

class Service_validation {
public:
    explicit Service_validation(app_interface::App_interface_factory& factory) : factory(factory) {}
    void set_config(const nlohmann::json& dcm, std::uint8_t sid);
    void start_interfaces();
    void shutdown();

    Uds_response_code_type validate_manufacturer(conversation::Conversation& conversation,
                                                 const app_interface::Context& context);
    Uds_response_code_type validate_supplier(conversation::Conversation& conversation,
                                             const app_interface::Context& context);
    Uds_response_code_type validate_sub_service(conversation::Conversation& conversation,
                                                const app_interface::Context& context);
    // Waits for the transmit result (1 ms slices) until it arrives, the
    // request is cancelled, or P2* of the session has passed: a lost
    // confirmation must not hold the worker for ever.
    void wait_for_confirmation(conversation::Conversation& conversation, const app_interface::Context& context,
                               Uds_response_code_type nrc, bool suppressed);
    void set_confirmation_result(const std::string& conversation_name, bool transmitted);
    // Confirms as cancelled (6) the validations of the request that this
    // worker finishes when its handler sent no response: a cancelled request
    // would otherwise leave them to the conversation's next request, which
    // would confirm them with its own outcome.
    void confirm_unanswered(conversation::Conversation& conversation);

private:
    // A request is validated, answered and finished by the one worker that
    // runs it; the owner tells an entry of an abandoned request, whose worker
    // may still run, from the entry of the conversation's next request.
    struct Confirmation_data {
        std::thread::id owner = std::this_thread::get_id();
        std::vector<std::string> validation_ids;
        std::promise<bool> transmit_result;
        std::shared_future<bool> result = transmit_result.get_future().share();
        bool result_set = false;
    };

    Uds_response_code_type validate(conversation::Conversation& conversation, const app_interface::Context& context,
                                    const std::string& id);
    void add_interface(const std::string& id);
    // The conversation's entry when this worker owns it.
    std::shared_ptr<Confirmation_data> find_confirmation(const std::string& name);
    void confirm(const Confirmation_data& data, types::ConfirmationStatusType status,
                 conversation::Conversation& conversation);

    app_interface::App_interface_factory& factory;
    std::map<std::string, std::unique_ptr<app_interface::Service_validation_interface>> interfaces;
    std::string manufacturer_validation_id;
    std::string supplier_validation_id;
    std::map<std::uint8_t, std::string> sub_service_validation_ids;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Confirmation_data>> confirmations;
};

} // namespace oz::dm::dcm::acceptance
