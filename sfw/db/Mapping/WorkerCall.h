#pragma once

// One call run on a service's worker for a thread that waits for its
// answer. The waiter and the queued message share the call's state: a
// waiter that gives up before the worker took the call marks it abandoned
// and the worker skips it, so the call never reaches into the stack of a
// thread that has returned. A call the worker has begun is waited for to
// its end (it only reads the cache).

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
