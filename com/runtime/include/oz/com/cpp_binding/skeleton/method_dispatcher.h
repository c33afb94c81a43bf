#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/connector/caller.h"

namespace oz::com {
class Task_dispatcher;
} // namespace oz::com

namespace oz::com::cpp_binding::skeleton {

class Call_origin;
class Method_call_queue;
class Method_processor;
class Pport;
class Service_port;

// Entry of every method call of one skeleton: checks the method id, parks the
// call in a queue of at most 10 waiting calls and has the processor run it.
// Must be owned by a std::shared_ptr (start throws std::bad_weak_ptr
// otherwise).
class Method_dispatcher : nx::com::Interface, public std::enable_shared_from_this<Method_dispatcher> {
public:
    // Receives the reply code and the reply payload of one call.
    using Reply = std::move_only_function<void(std::uint8_t, nx::com::runtime::Serialized_payload)>;
    // Handles the calls of one method id: method call id, reply, request.
    // `oz::com::connector::current_caller()` names the call's consumer while
    // the handler runs.
    using Handler = std::function<void(std::uint16_t, Reply, nx::com::runtime::Serialized_payload)>;
    // Told that a consumer's connection ended.
    using Consumer_end_handler = std::function<void(const oz::com::connector::Caller&)>;

    Method_dispatcher(Pport& port, std::unique_ptr<Method_processor> processor);
    ~Method_dispatcher() override;

    Method_dispatcher(const Method_dispatcher&) = delete;
    Method_dispatcher& operator=(const Method_dispatcher&) = delete;

    // The id must be below the interface's method count.
    virtual void register_method(std::uint16_t method_id, Handler handler);
    // Calls `reply` with `code` and a payload of serialization type 0 viewing
    // all of `payload`; std::bad_function_call for an empty reply.
    virtual void reply_method(Reply& reply, const std::shared_ptr<std::vector<std::uint8_t>>& payload,
                              std::uint8_t code);
    // Called once for each consumer connection that ends while the
    // dispatcher is started, once every call of that connection that reached
    // it has run or was dropped: no handler of its calls runs any more. Runs
    // on the provider pool (in polling mode too), and stop waits for it as
    // for the calls. Any time; an empty handler tells nobody.
    void set_consumer_end_handler(Consumer_end_handler handler);
    // From the service port, on the runtime's worker thread.
    void consumer_disconnected(const oz::com::connector::Caller& caller);

    // Installs the call entry at the service port and accepts calls, then
    // runs `then` (the port's offer), with no stop in between.
    // oz::com::Illegal_state_exception once closed.
    void start(const std::function<void()>& then = {});
    // Runs `first` (the port's withdrawal), with no start in between, stops
    // accepting calls, waits until the handlers of calls accepted so far
    // have returned and answers the calls still waiting with 255. The
    // handlers waited for are those the processor runs and those that an
    // application's poll runs on its own thread (process_next_method_call
    // and its _sync form) from before the stop answered the waiting calls.
    // The wait holds no lock of the dispatcher, so a handler may stop or
    // offer its own skeleton meanwhile. A stop from inside one of the
    // dispatcher's tasks or polled handlers does not wait: the handler
    // would wait for itself, or for another that waits for it; the next
    // stop from outside, or the destructor, waits for it and the others.
    void stop(const std::function<void()>& first = {}) noexcept;
    // Stops for good, for an owner going away: start refuses from here on.
    // From inside one of the dispatcher's tasks or polled handlers it still
    // waits for the handlers that run on other threads (only not for its
    // own), as the owner's members go next.
    void close() noexcept;

    // Empty when the call was not queued.
    std::shared_ptr<nx::com::runtime::Method_call>
    handle_method_call(std::uint16_t method_id, nx::com::runtime::Serialized_payload payload, Reply reply);
    // Runs the oldest waiting call here; true when more calls wait. A stop
    // on another thread waits for the handler it runs.
    bool process_next_method_call_sync();
    // The application's poll (polling mode only, else
    // oz::com::Illegal_state_exception): a ready future, true when more calls
    // wait.
    nx::com::Future<bool> process_next_method_call();

private:
    friend class Call_origin;

    // The calls of one consumer connection that are queued or running, and
    // the connection once it ended while they were.
    struct Connection_calls {
        std::size_t calls{0};
        std::optional<oz::com::connector::Caller> ended;
    };

    // A call of the connection left the queue and its handler returned, or
    // it was withdrawn or dropped. Any thread, no lock of this dispatcher
    // held.
    void call_left(std::uint64_t connection) noexcept;
    // The origin of a call being queued, counted for its connection. Under
    // m_mutex.
    Call_origin counted_origin(const oz::com::connector::Caller* caller);
    void post_consumer_end(const oz::com::connector::Caller& caller);
    void stop_calls(const std::function<void()>& first, bool for_good) noexcept;
    // Answers with 255 the calls of offer `last` and before that still wait.
    void answer_waiting(std::uint64_t last);

    // The application's polls that run now, each on its own thread.
    class Polls;

    Pport& m_port;
    // The port's service object; the port alone decides its lifetime.
    std::weak_ptr<Service_port> m_service_port;
    // Serialises start and stop (with what the skeleton does between them
    // at its port), and guards m_closed and m_retired. Never held while a
    // handler is waited for: a handler may start or stop its own skeleton.
    std::mutex m_lifecycle_mutex;
    bool m_closed{false};
    // The executors of earlier offers whose tasks may still run, until a
    // stop finds them finished; at most one per stop made from inside a
    // task that still runs, plus the last.
    std::vector<std::shared_ptr<oz::com::Task_dispatcher>> m_retired;
    // Guards m_started, m_offer, the method table and each enqueue-and-post
    // step.
    std::mutex m_mutex;
    bool m_started{false};
    // The number of the offer that calls are accepted for; each stop ends
    // one.
    std::uint64_t m_offer{0};
    std::vector<Handler> m_methods;
    std::unique_ptr<Method_processor> m_processor;
    std::shared_ptr<Method_call_queue> m_queue;
    // Guards the two below; taken after m_mutex, never before it.
    std::mutex m_consumers_mutex;
    Consumer_end_handler m_consumer_end_handler;
    // Only connections with calls queued or running.
    std::unordered_map<std::uint64_t, Connection_calls> m_connection_calls;
    // Shared with each poll while it runs: a handler may let go of the
    // dispatcher.
    std::shared_ptr<Polls> m_polls;
};

} // namespace oz::com::cpp_binding::skeleton
