#pragma once

// SecurityAccess: the seed-and-key login to a security level. Seeds and
// keys are the applications' (one SecurityAccess instance per level); the
// handler keeps the rules around them: sub-function to level (odd asks for
// a seed of level (s + 1) / 2, the next even one answers it), lengths, the
// order per conversation, and the attempt counters and delays shared by all
// conversations, whose calls `attempts_mutex` serialises.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "dcm/service_handler/security_access/security_access_interface_manager.h"
#include "dcm/service_handler/security_access/security_access_num_of_invalid_attempts.h"
#include "dcm/service_handler/service_handler.h"

namespace oz::dm::dcm::service_handler {

struct Security_details {
    std::uint8_t level{};
    bool valid = false;
};

class Service_handler_0x27_security_access_internal final : public Service_handler<Security_details> {
public:
    using Level_table = std::map<std::uint8_t, services::Security_level_config>;

    // Restores the counters, starts the start-up delay and the search for
    // every level's application; an exception from these leaves here.
    Service_handler_0x27_security_access_internal(
        std::unique_ptr<acceptance::Acceptance> acceptance, const Level_table& levels,
        std::unique_ptr<Security_access_num_of_invalid_attempts> attempts,
        std::unique_ptr<Security_access_interface_manager> interfaces);
    ~Service_handler_0x27_security_access_internal() override;

    void execute(conversation::Conversation& conversation) override;
    void retention() override;
    void shutdown() override;
    context::Cancel_future cancel(conversation::Conversation& conversation) override;
    bool has_sub_function(std::uint8_t) override { return true; }
    Uds_response_code_type verify(const Uds_message& request) override;
    Uds_response_code_type run(conversation::Conversation& conversation) override;

    Uds_response_code_type handle_request_seed(conversation::Conversation& conversation);
    Uds_response_code_type handle_send_key(conversation::Conversation& conversation);
    const services::Security_level_config* check_security_level(std::uint8_t level) const;

private:
    // Step 3 of a requestSeed: true while the level's delay runs; a delay
    // seen run out resets the level's counter.
    bool is_delay_running(std::uint8_t level, bool log_none);
    void send_positive(conversation::Conversation& conversation, const std::vector<std::uint8_t>& response);

    const Level_table& levels;
    std::unique_ptr<Security_access_interface_manager> interfaces;
    std::unique_ptr<Security_access_num_of_invalid_attempts> attempts;
    std::mutex attempts_mutex;
};

} // namespace oz::dm::dcm::service_handler
