/*
 * Takes a waiting call out of a Method_call_queue and runs its handler on the calling thread,
 * outside the queue's lock. The two entry points differ in which call they take and in whether
 * they report what still waits; both end in run_method_call. It wraps the reply so that the
 * handler and the failure path share one right to answer, and an exception from the handler is
 * logged, answered and passed on.
 */
#include "method_call_execution.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "method_call_queue.h"
#include "nx/com/recycling_allocator.h"
#include "oz/com/cpp_binding/port_link.h"

namespace oz::com::cpp_binding::skeleton {

namespace {

constexpr std::uint8_t level_error = 2;
constexpr std::uint8_t reply_code_handler_failed = 0x80;

// Lets a reply through once, from whichever thread sends it first.
struct Reply_once {
    explicit Reply_once(Method_dispatcher::Reply r) : reply(std::move(r)) {}

    // The exchange returns the earlier value, so the first claim sees false and wins, and every
    // later one sees true and must not reply.
    bool claim() noexcept { return !used.exchange(true, std::memory_order_acq_rel); }

    std::atomic<bool> used{false};
    Method_dispatcher::Reply reply;
};

// Rethrows the stored exception because its message can only be read through a typed catch.
std::string describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Must be called from within a catch block, since it reads the current exception. Logging and
// replying have separate try blocks, so a failing log does not cost the consumer its answer.
// `once` is null when no answer is wanted.
void answer_failed_call(const Method_call_queue& queue, std::uint16_t call_id, Reply_once* once) noexcept
{
    try {
        const auto& info = queue.port().get_service_info();
        queue.port().get_logger().log("Method call handler failed; Service_id=" + info.service_id.to_string() +
                                          "; Instance_id=" + info.instance_id.to_string() + "; Method_call_id=" +
                                          std::to_string(call_id) + "; " + describe(std::current_exception()),
                                      level_error);
    } catch (...) {}
    if (once != nullptr && once->claim()) {
        try {
            once->reply(reply_code_handler_failed, nx::com::runtime::Serialized_payload{});
        } catch (...) {}
    }
}

} // namespace

namespace {

void run_method_call(Method_call_queue& queue, Method_call_queue::Slot next);

} // namespace

bool execute_next_method_call(Method_call_queue& queue)
{
    run_method_call(queue, queue.get_next_method_call());
    // Asked after the handler has returned, so calls that arrived while it ran are counted. A
    // handler that throws skips this.
    return !queue.empty();
}

void run_next_method_call(Method_call_queue& queue, std::uint64_t offer)
{
    run_method_call(queue, queue.get_next_method_call(offer));
}

namespace {

void run_method_call(Method_call_queue& queue, Method_call_queue::Slot next)
{
    // The origin goes last, once the handler returned: only then has the
    // call left for its consumer's connection.
    auto [handler, call_id, reply, payload, origin] = std::move(next);
    if (handler) {
        // Shared, because the handler may keep its reply and use it after this function has
        // returned.
        std::shared_ptr<Reply_once> once;
        Method_dispatcher::Reply guarded;
        // An empty reply stays empty: it tells the handler that no answer is
        // wanted.
        if (reply) {
            once = nx::com::make_recycled<Reply_once>(std::move(reply));
            guarded = [once](std::uint8_t code, nx::com::runtime::Serialized_payload result) {
                if (once->claim()) {
                    once->reply(code, std::move(result));
                }
            };
        }
        try {
            // Ends when the handler returns or throws, so it is already gone when the catch block
            // answers the call.
            const oz::com::connector::Current_caller_scope calling(origin.caller());
            handler(call_id, std::move(guarded), std::move(payload));
        } catch (...) {
            answer_failed_call(queue, call_id, once.get());
            throw;
        }
    }
}

} // namespace

} // namespace oz::com::cpp_binding::skeleton
