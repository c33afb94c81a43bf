#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "nx/com/runtime/method_call.h"

namespace oz::com::cpp_binding::skeleton {

class Method_call_queue;

// Handle of one queued call, held by the client dispatcher while the call is
// outstanding. Releasing it withdraws the call if it still waits.
class Method_call_impl final : public nx::com::runtime::Method_call {
public:
    Method_call_impl(std::weak_ptr<Method_call_queue> queue, unsigned long slot_index, std::uint16_t call_id);
    ~Method_call_impl() override;

    Method_call_impl(const Method_call_impl&) = delete;
    Method_call_impl& operator=(const Method_call_impl&) = delete;

private:
    friend class Method_call_queue;

    const std::weak_ptr<Method_call_queue> m_queue;
    // Set by the queue, under its lock, when the call leaves its slot to run
    // or to be cleared: there is nothing left to withdraw, and the release
    // (on the provider's I/O thread, once per call) skips the queue's lock,
    // which the pool threads take for every call they run.
    std::atomic<bool> m_settled{false};
    const unsigned long m_slot_index;
    const std::uint16_t m_call_id;
};

} // namespace oz::com::cpp_binding::skeleton
