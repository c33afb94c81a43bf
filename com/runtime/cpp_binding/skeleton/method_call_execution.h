#pragma once

#include <cstdint>

namespace oz::com::cpp_binding::skeleton {

class Method_call_queue;

// Takes the oldest waiting call out of the queue and runs its handler on this
// thread; a call without handler is dropped. Returns whether calls still wait.
//
// A handler that throws is logged and its call answered with 128 (unless it
// replied already), then the exception is rethrown: the caller either reports
// it (polling) or swallows it (pool tasks, which must not let it escape).
bool execute_next_method_call(Method_call_queue& queue);
// The same, for a caller that does not ask whether calls still wait (a pool
// task, posted once per call): the queue's lock is not taken again to tell.
// Runs the oldest call of `offer` only: the task of a call that a stop
// answered finds nothing, also once the skeleton is offered again.
void run_next_method_call(Method_call_queue& queue, std::uint64_t offer);

} // namespace oz::com::cpp_binding::skeleton
