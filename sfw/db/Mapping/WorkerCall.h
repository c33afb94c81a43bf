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
#include <functional>

namespace Wexa {
namespace Util {
class MessageSync;
}

namespace Mapping {

enum class WorkerCallOutcome { answered, refused, timedOut };

struct WorkerCallResult {
    WorkerCallOutcome outcome;
    bool value;
};

WorkerCallResult callOnWorker(Util::MessageSync& worker, Util::MESSAGE_PRIO priority, std::function<bool()> call,
                              std::chrono::milliseconds waitLimit);

} // namespace Mapping
} // namespace Wexa
