/*
 * Lets just one of several competing answers through to deliver, whichever thread gives it, by an
 * atomic exchange on a shared flag.
 */
#include "reply_guard.h"

#include <utility>

#include "nx/com/runtime/return_code.h"

namespace oz::com::connector {

void Reply_guard::answer_if_unanswered() noexcept
{
    // The test for withdrawal comes first and ends the condition, so a withdrawn call is not
    // marked as answered.
    if (m_withdrawn.load(std::memory_order_acquire) || m_answered.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    try {
        deliver(nx::com::runtime::reply_code_service_not_available, nx::com::runtime::Serialized_payload{});
    } catch (...) {
        // An executor that no longer takes tasks: nobody is left to answer.
    }
}

void Reply_guard::answer(std::uint8_t code, nx::com::runtime::Serialized_payload payload)
{
    if (!m_answered.exchange(true, std::memory_order_acq_rel)) {
        deliver(code, std::move(payload));
    }
}

void Reply_guard::withdraw() noexcept { m_withdrawn.store(true, std::memory_order_release); }

} // namespace oz::com::connector
