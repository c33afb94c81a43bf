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
};

} // namespace oz::com
