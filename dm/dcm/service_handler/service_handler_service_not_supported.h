#pragma once

// Answers every request whose service identifier has no handler of its own
// with the first code of the acceptance check, or 0x11.

#include <memory>

#include "dcm/service_handler/service_handler.h"

namespace oz::dm::dcm::service_handler {

class Service_handler_service_not_supported final : public Service_handler<void> {
public:
    explicit Service_handler_service_not_supported(std::unique_ptr<acceptance::Acceptance> acceptance)
        : Service_handler<void>(std::move(acceptance))
    {}

    void execute(conversation::Conversation& conversation) override;
    bool has_sub_function(std::uint8_t) override { return false; }
    Uds_response_code_type verify(const Uds_message& request) override;
    Uds_response_code_type run(conversation::Conversation& conversation) override;
};

} // namespace oz::dm::dcm::service_handler
