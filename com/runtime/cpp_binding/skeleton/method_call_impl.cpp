#include "method_call_impl.h"

#include <utility>

#include "method_call_queue.h"

namespace oz::com::cpp_binding::skeleton {

Method_call_impl::Method_call_impl(std::weak_ptr<Method_call_queue> queue, unsigned long slot_index,
                                   std::uint16_t call_id)
    : m_queue(std::move(queue)), m_slot_index(slot_index), m_call_id(call_id)
{}

Method_call_impl::~Method_call_impl()
{
    if (m_settled.load(std::memory_order_acquire)) {
        return;
    }
    // Destructors do not throw: a failed withdrawal leaves the call to run.
    try {
        if (const auto owner = m_queue.lock()) {
            owner->invalidate_method_call(m_slot_index, m_call_id);
        }
    } catch (...) {}
}

} // namespace oz::com::cpp_binding::skeleton
