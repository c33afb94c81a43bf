#pragma once

#include <functional>

#include "nx/com/interface.h"

namespace oz::com {

// The way onto one worker thread: a posted task runs later on that thread, in
// posting order, never inside post().
class Task_executor : public nx::com::Interface {
public:
    virtual void post(std::function<void()>&& task) = 0;
};

} // namespace oz::com
