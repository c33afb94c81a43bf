#include "worker_thread_check.h"

#include "../../runtime/worker_thread.h"
#include "oz/com/runtime/component_singleton.h"

namespace oz::com::cpp_binding::proxy {

bool on_runtime_worker_thread() noexcept
{
    try {
        return oz::com::runtime::is_worker_thread_of(oz::com::runtime::Component_singleton::get());
    } catch (...) {
        // No runtime is held, so there is no worker thread to be on.
        return false;
    }
}

} // namespace oz::com::cpp_binding::proxy
