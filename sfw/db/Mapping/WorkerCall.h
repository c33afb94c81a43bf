#pragma once

// One call run on a service's worker for a thread that waits for its
// answer, at most `waitLimit` in all. The waiter and the queued message
// share the call's state: a waiter that gives up before the worker took the
// call marks it abandoned and the worker skips it; one that gives up while
// the call runs leaves it to finish alone. So the call owns everything it
// works on (captured by value or shared pointer, never a reference into the
// waiter's stack), and the waiter copies the answer back only when it came.

#include "sfw/util/Message/DataMessageBase.h"

#include <chrono>
#include <cstddef>
#include <functional>

namespace Wexa {
namespace Util {
class MessageSync;
}

namespace Mapping {

enum class WorkerCallOutcome { answered, refused, timedOut };

// A call is refused while this many messages wait for the worker: a waiter
// that gave up leaves its call queued until the worker reaches it, so a
// worker held up for long would otherwise collect one per waiter and wait
// limit. Well above what the worker's other producers queue in bursts.
constexpr std::size_t workerCallQueueBound = 8192;

struct WorkerCallResult {
    WorkerCallOutcome outcome;
    bool value;
};

WorkerCallResult callOnWorker(Util::MessageSync& worker, Util::MESSAGE_PRIO priority, std::function<bool()> call,
                              std::chrono::milliseconds waitLimit);

} // namespace Mapping
} // namespace Wexa
