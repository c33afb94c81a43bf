#pragma once

// Whether the tester gets the final answer of a request at all. A tester
// that has been told to wait (a response pending went out) always gets one.

#include "oz/dm/dcm/uds_message.h"

namespace oz::dm::dcm::transmission {

class Response_suppression {
public:
    // Suppressed when the service has a sub-function, no response pending
    // was sent and the request's suppress-positive-response bit is set.
    static bool suppress_positive_response(const Uds_message& request, bool response_pending_sent,
                                           bool has_sub_function);
    // 0xFF is never sent: suppressed, or turned into 0x10 after a response
    // pending. Functionally addressed requests get none of the codes that
    // ISO 14229-1 leaves unanswered for functional addressing.
    static bool suppress_negative_response(const Uds_message& request, Uds_response_code_type& code,
                                           bool response_pending_sent);
};

} // namespace oz::dm::dcm::transmission
