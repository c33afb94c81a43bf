#pragma once

// TesterPresent: keeps a non-default session alive. The session timer is
// the conversation's, which restarts it after every response and absorbs
// the suppressed two-byte form before it reaches a handler.

#include <memory>

#include "dcm/service_handler/service_handler.h"

namespace oz::dm::dcm::service_handler {

class Service_handler_0x3E_tester_present_internal final : public Service_handler<void> {
public:
    explicit Service_handler_0x3E_tester_present_internal(std::unique_ptr<acceptance::Acceptance> acceptance)
        : Service_handler<void>(std::move(acceptance))
    {}

    void execute(conversation::Conversation& conversation) override;
    bool has_sub_function(std::uint8_t) override { return true; }
    Uds_response_code_type verify(const Uds_message& request) override;
    Uds_response_code_type run(conversation::Conversation& conversation) override;
};

} // namespace oz::dm::dcm::service_handler
