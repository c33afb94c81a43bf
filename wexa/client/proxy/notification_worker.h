#pragma once

// The one thread of this library on which notifications are applied: the
// REST client's I/O thread only hands a task over (never waits), and the
// tasks run here one after another in the order they came, with no lock of
// the worker held, so what they run (updates, merges, the application's
// callbacks, fetches those need) may wait for replies and call into the
// client. Started on first use; stopped at the end of the process, dropping
// the tasks not yet run.

#include <functional>

namespace wexa::detail {

// Queues `task`; an exception it throws is logged and the worker goes on.
void PostNotificationTask(std::function<void()> task);

// True on the notification worker.
bool OnNotificationWorker();

// Waits (at most `timeout_ms`) until every task queued before this call has
// run; true when they have. Not on the worker itself (false at once).
bool DrainNotificationTasks(long timeout_ms);

} // namespace wexa::detail
