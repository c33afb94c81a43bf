#include "method_call_impl.h"

#include <utility>

#include "method_call_queue.h"

namespace oz::com::cpp_binding::skeleton {

Method_call_impl::Method_call_impl(std::weak_ptr<Method_call_queue> queue, unsigned long slot_index,
                                   std::uint16_t call_id)
    : m_release([queue = std::move(queue), slot_index, call_id] {
          if (const auto owner = queue.lock()) {
              owner->invalidate_method_call(slot_index, call_id);
          }
      })
{}

Method_call_impl::~Method_call_impl()
{
    // Destructors do not throw: a failed withdrawal leaves the call to run.
    try {
        m_release();
    } catch (...) {}
    m_release = nullptr;
}

} // namespace oz::com::cpp_binding::skeleton
