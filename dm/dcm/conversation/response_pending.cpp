#include "dcm/conversation/response_pending.h"

#include <utility>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::conversation {

using transmission::Confirmation_result;

Response_pending::Response_pending(std::unique_ptr<foundation::Timer_if> timer,
                                   std::uint8_t max_number_of_response_pending)
    : max_number_of_response_pending(max_number_of_response_pending), timer(std::move(timer))
{}

Response_pending::~Response_pending() = default;

void Response_pending::set_send_response_pending(Send function)
{
    std::lock_guard lock(mutex);
    send = std::move(function);
}

void Response_pending::request_indication(const std::shared_ptr<Uds_message>& message,
                                          access_permission::Access_permission* access)
{
    OZ_DM_LOG_INFO("Response_pending::request_indication");
    if (max_number_of_response_pending == 0) {
        return;
    }
    // The previous request, if its final response did not let it go, is
    // let go after the lock.
    std::shared_ptr<Uds_message> previous;
    std::lock_guard lock(mutex);
    previous = std::exchange(request, message);
    permission = access;
    counter = 0;
    ++turn;
    cancelled = false;
    timer->set_handler([this, armed = turn] { p2_timeout_handler(armed); },
                       permission->get_p2_timing().get_adjusted_p2());
}

void Response_pending::p2_timeout_handler(std::uint64_t armed)
{
    OZ_DM_LOG_INFO("Response_pending::p2_timeout_handler");
    Uds_response_code_type code = 0x78;
    Send function;
    {
        std::lock_guard lock(mutex);
        if (armed != turn) {
            OZ_DM_LOG_INFO("Response_pending::p2_timeout_handler: armed for an earlier request; ignored");
            return;
        }
        timer->reset();
        if (cancelled) {
            return;
        }
        if (max_number_of_response_pending == 255 || counter < max_number_of_response_pending) {
            OZ_DM_LOG_INFO("Response_pending::p2_timeout_handler: send RCRRP");
        } else {
            OZ_DM_LOG_INFO("Response_pending::p2_timeout_handler: send general_reject");
            code = 0x10;
        }
        if (counter != 255) {
            ++counter;
        }
        function = send;
    }
    if (function) {
        function(code, armed);
    }
}

Confirmation_result Response_pending::response_confirmation(bool success)
{
    return response_confirmation(current_turn(), success);
}

Confirmation_result Response_pending::response_confirmation(std::uint64_t confirmed_turn, bool success)
{
    OZ_DM_LOG_INFO("Response_pending::response_confirmation");
    std::lock_guard lock(mutex);
    if (confirmed_turn != turn) {
        OZ_DM_LOG_INFO("Response_pending::response_confirmation: of an earlier request; ignored");
        return Confirmation_result::finished;
    }
    if (!success) {
        return Confirmation_result::failed;
    }
    if (permission == nullptr || cancelled || is_limit_reached()) {
        return Confirmation_result::finished;
    }
    // Armed under the lock, so that the next request's arming cannot come
    // between the check and this one.
    timer->set_handler([this, armed = turn] { p2_timeout_handler(armed); },
                       permission->get_p2_timing().get_adjusted_p2_star());
    return Confirmation_result::pending;
}

std::uint64_t Response_pending::current_turn() const
{
    std::lock_guard lock(mutex);
    return turn;
}

void Response_pending::final_response()
{
    OZ_DM_LOG_INFO("Response_pending::final_response");
    if (max_number_of_response_pending != 0) {
        timer->stop();
    }
    // Nothing is supervised after the final response. The conversation still
    // holds the request; whoever lets it go last frees it, which is then the
    // conversation's worker at the request's end and not the next request's
    // start, where the transport's thread would free it on its way.
    std::shared_ptr<Uds_message> done;
    {
        std::lock_guard lock(mutex);
        done = std::move(request);
    }
}

void Response_pending::cancel()
{
    OZ_DM_LOG_INFO("Response_pending::cancel");
    timer->stop();
    Send function;
    std::uint64_t cancelled_turn = 0;
    {
        std::lock_guard lock(mutex);
        cancelled = true;
        cancelled_turn = turn;
        if (counter != 0) {
            function = send;
        }
    }
    // A tester that was told to wait gets a final answer.
    if (function) {
        function(0x10, cancelled_turn);
    }
}

bool Response_pending::is_response_pending_sent() const
{
    std::lock_guard lock(mutex);
    return counter != 0;
}

void Response_pending::terminate() { timer->terminate(); }

bool Response_pending::is_limit_reached() const
{
    return max_number_of_response_pending != 255 && counter > max_number_of_response_pending;
}

} // namespace oz::dm::dcm::conversation
