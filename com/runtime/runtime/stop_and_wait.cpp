#include "stop_and_wait.h"

#include "nx/com/future.h"
#include "oz/com/exceptions.h"
#include "oz/com/runtime/component.h"
#include "worker_thread.h"

namespace oz::com::runtime {

void stop_and_wait(Component& root, std::chrono::steady_clock::duration limit)
{
    if (is_worker_thread_of(&root)) {
        throw oz::com::Illegal_state_exception(
            "Component_singleton: cannot stop the runtime from its own worker thread, the stop would never complete");
    }
    nx::com::Future<void> stopped = root.stop();
    // A wall-clock step must neither cut the wait short nor stretch it.
    stopped.wait_until(std::chrono::steady_clock::now() + limit);
}

} // namespace oz::com::runtime
