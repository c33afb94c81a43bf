#pragma once

// DiagnosticSessionControl: switches the tester's conversation into the
// session of the sub-function and answers the new session's P2 and P2*
// (in 10 ms units). Which sessions may be asked for is the service table's
// decision (acceptance check), then the conversation's session table's.

#include <memory>

#include "dcm/service_handler/service_handler.h"

namespace oz::dm::dcm::service_handler {

class Service_handler_0x10_diagnostic_session_control_internal final : public Service_handler<void> {
public:
    explicit Service_handler_0x10_diagnostic_session_control_internal(
        std::unique_ptr<acceptance::Acceptance> acceptance)
        : Service_handler<void>(std::move(acceptance))
    {}

    void execute(conversation::Conversation& conversation) override;
    bool has_sub_function(std::uint8_t) override { return true; }
    Uds_response_code_type verify(const Uds_message& request) override;
    // Sends its own negative response: the caller only logs a non-zero code.
    Uds_response_code_type run(conversation::Conversation& conversation) override;
};

} // namespace oz::dm::dcm::service_handler
