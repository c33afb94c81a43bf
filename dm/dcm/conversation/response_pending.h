#pragma once

// P2/P2* supervision of the request a conversation is processing: each time
// the supervision time runs out before the final response, the conversation
// is asked to send 0x78, up to the configured number per request, then 0x10.
// After each 0x78 the timer is armed again with P2* only once the transport
// confirmed it, so the spacing is measured from the confirmations.
//
// Threads: the expiry runs on the timer's own thread, the confirmation on
// the transport's; request start, final response and cancel on whichever
// thread drives the conversation. `mutex` orders the counter, the request
// and the arming of the timer for a request between them, so that a late
// confirmation never arms the timer for the next request; the send function
// is called without it (the timer calls its handler without its own lock).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "dcm/access_permission/access_permission.h"
#include "dcm/transmission/transmission_handler.h"
#include "oz/dm/dcm/uds_message.h"
#include "oz/dm/foundation/timer_if.h"

namespace oz::dm::dcm::conversation {

class Response_pending {
public:
    // 0 switches the supervision off; 255 means no limit.
    Response_pending(std::unique_ptr<foundation::Timer_if> timer, std::uint8_t max_number_of_response_pending);
    virtual ~Response_pending();

    // `send` is told the turn (current_turn()) its code was decided in, so
    // that the conversation can drop one whose request has ended meanwhile.
    using Send = std::function<void(Uds_response_code_type code, std::uint64_t turn)>;
    void set_send_response_pending(Send send);
    virtual void request_indication(const std::shared_ptr<Uds_message>& request,
                                    access_permission::Access_permission* permission);
    virtual transmission::Confirmation_result response_confirmation(bool success);
    // The confirmation of a 0x78 sent in `turn` (current_turn() when it was
    // sent): one of an earlier request's 0x78 that arrives late changes
    // nothing of the current request and answers finished.
    transmission::Confirmation_result response_confirmation(std::uint64_t turn, bool success);
    // Counts the requests indicated so far.
    std::uint64_t current_turn() const;
    virtual void final_response();
    // The expiry of the timer armed in `turn`; one armed for an earlier
    // request that comes late (the timer had taken it before the request
    // ended) does nothing. Without a turn: the current one's.
    virtual void p2_timeout_handler(std::uint64_t turn);
    void p2_timeout_handler() { p2_timeout_handler(current_turn()); }
    virtual void cancel();
    bool is_response_pending_sent() const;
    // Ends the timer's thread; nothing is sent afterwards.
    void terminate();

private:
    bool is_limit_reached() const;

    const std::uint8_t max_number_of_response_pending;
    std::uint8_t counter = 0;
    std::uint64_t turn = 0;
    std::unique_ptr<foundation::Timer_if> timer;
    Send send;
    std::shared_ptr<Uds_message> request;
    access_permission::Access_permission* permission = nullptr;
    std::atomic<bool> cancelled{false};
    mutable std::mutex mutex;
};

} // namespace oz::dm::dcm::conversation
