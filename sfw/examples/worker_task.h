#pragma once

// Work handed to the example service's worker, the one thread that touches
// its database: queued and forgotten, or queued and waited for with a
// bound (a worker that does not come back in time leaves the caller free;
// a task therefore captures only what outlives the worker).

#include "sfw/util/Message/MessageSync.h"

#include <chrono>
#include <functional>

namespace sfw_example {

// False when the worker's queue refused the task (it did not run).
bool post(Wexa::Util::MessageSync& worker, std::function<void()> task);

// False when the queue refused the task or it did not end within `limit`.
bool run_and_wait(Wexa::Util::MessageSync& worker, std::function<void()> task, std::chrono::milliseconds limit);

} // namespace sfw_example
