#pragma once

#include <functional>

#include "nx/com/interface.h"

namespace oz::com {

// The way onto one worker thread: a posted task runs later on that thread, in
// posting order, never inside post().
class Task_executor : public nx::com::Interface {
public:
    virtual void post(std::move_only_function<void()>&& task) = 0;
    // True on the thread that runs the posted tasks: a caller there that
    // waits for a task it posted waits for ever. An executor that cannot tell
    // answers false.
    virtual bool running_in_this_thread() const noexcept { return false; }
    // True for an executor whose post() runs the task at once, on the
    // posting thread: a caller may then do the task's work itself and skip
    // what a later run would need (a promise for its result).
    virtual bool runs_tasks_inline() const noexcept { return false; }
};

} // namespace oz::com
