// Start and stop of the generic runtime component: the process runtime's
// futures turned into return codes.

#include <exception>
#include <memory>
#include <utility>

#include "component_impl.h"
#include "oz/com/runtime/component.h"

namespace nx::com::runtime {

namespace {

using Code_promise = nx::com::Promise<Return_code>;

nx::com::Future<Return_code> ready(Return_code code)
{
    Code_promise promise;
    auto future = promise.get_future();
    promise.set_value(code);
    return future;
}

// The future of the continuation carries the process runtime's cleanup
// handler, which reports the outcome in the log. Owning it from the own
// promise's cleanup moves that report to the moment the caller releases the
// future it was given.
void hand_report_to_caller(Code_promise& promise, nx::com::Future<void>&& continuation)
{
    auto held = std::make_shared<nx::com::Future<void>>(std::move(continuation));
    promise.set_cleanup([held] {});
}

} // namespace

nx::com::Future<Return_code> Component_impl::start()
{
    if (!runtime) {
        return ready(Return_code::illegal_state);
    }
    auto promise = std::make_shared<Code_promise>();
    auto result = promise->get_future();

    nx::com::Future<void> started;
    try {
        started = runtime->start();
    } catch (...) {
        // The runtime refused at once (started before, or a mode this build
        // cannot run); callers of this layer get codes, not exceptions.
        promise->set_value(Return_code::start_failed);
        return result;
    }
    auto continuation = started.then([promise](nx::com::Future<void>&& outcome) {
        try {
            outcome.get();
        } catch (...) {
            promise->set_value(Return_code::start_failed);
            return;
        }
        promise->set_value(Return_code::ok);
    });
    hand_report_to_caller(*promise, std::move(continuation));
    return result;
}

nx::com::Future<Return_code> Component_impl::stop()
{
    if (!runtime) {
        return ready(Return_code::illegal_state);
    }
    auto promise = std::make_shared<Code_promise>();
    auto result = promise->get_future();

    nx::com::Future<void> stopped;
    try {
        stopped = runtime->stop();
    } catch (...) {
        // The runtime's worker is not running: never started, or stopped
        // before. Nothing was changed.
        promise->set_value(Return_code::illegal_state);
        return result;
    }
    // A failed stop is not turned into a code: the exception stays with the
    // continuation's future, and the abandoned promise breaks the caller's.
    auto continuation = stopped.then([promise](nx::com::Future<void>&& outcome) {
        outcome.get();
        promise->set_value(Return_code::ok);
    });
    hand_report_to_caller(*promise, std::move(continuation));
    return result;
}

} // namespace nx::com::runtime
