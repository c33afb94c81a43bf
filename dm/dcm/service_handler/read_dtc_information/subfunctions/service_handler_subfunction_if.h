#pragma once

#include <cstdint>
#include <vector>

#include "dcm/conversation/conversation.h"
#include "dcm/service_handler/context.h"

namespace oz::dm::dcm::service_handler::interfaces {

// One report of ReadDTCInformation: checks the exact request length, asks
// the event manager and appends the report to `response` (which already
// holds 0x59 and the sub-function). 0 also for a cancelled request.
class Service_handler_subfunction_if {
public:
    virtual ~Service_handler_subfunction_if() = default;
    virtual Uds_response_code_type execute(conversation::Conversation& conversation,
                                           std::vector<std::uint8_t>& response, const context::Context& context) = 0;
    virtual Uds_response_code_type verify(const Uds_message& request) = 0;
    virtual Uds_response_code_type run(conversation::Conversation& conversation, std::vector<std::uint8_t>& response,
                                       const context::Context& context) = 0;
};

} // namespace oz::dm::dcm::service_handler::interfaces
