/*
 * Decides from the request, the code and the response-pending state whether a final answer is
 * withheld. Both functions are stateless, but the negative one may rewrite the code it is given,
 * so a caller must send the code as it stands after the call.
 */
#include "dcm/transmission/response_suppression.h"

#include <algorithm>
#include <array>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::transmission {

namespace {
constexpr std::array<Uds_response_code_type, 5> functional_suppressed{0x11, 0x12, 0x7F, 0x7E, 0x31};
}

bool Response_suppression::suppress_positive_response(const Uds_message& request, bool response_pending_sent,
                                                      bool has_sub_function)
{
    // The has_sub_function test keeps 22 F1 90 answered: its data byte 0xF1 has the suppress bit
    // set by chance.
    return has_sub_function && !response_pending_sent && request.get_suppress_positive_response() != 0;
}

bool Response_suppression::suppress_negative_response(const Uds_message& request, Uds_response_code_type& code,
                                                      bool response_pending_sent)
{
    // Tested first, so that a promised answer goes out even for functional addressing.
    if (response_pending_sent) {
        if (code == no_processing_no_response) {
            OZ_DM_LOG_INFO("Response has been changed from 0xFF to 0x10 due to response pending enabled");
            code = 0x10;
        }
        return false;
    }
    if (code == no_processing_no_response) {
        OZ_DM_LOG_INFO("Response has been suppressed due to no_processing_no_response nrc received");
        return true;
    }
    // With type 1, code 0x31 is withheld while 0x22 is sent; with another type both are sent.
    if (request.get_ta_type() == 1) {
        return std::ranges::find(functional_suppressed, code) != functional_suppressed.end();
    }
    return false;
}

} // namespace oz::dm::dcm::transmission
