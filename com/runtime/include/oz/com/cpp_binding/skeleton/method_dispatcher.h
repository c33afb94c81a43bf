#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/interface.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/payload.h"

namespace oz::com::cpp_binding::skeleton {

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
    using Handler = std::function<void(std::uint16_t, Reply, nx::com::runtime::Serialized_payload)>;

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

    // Installs the call entry at the service port and accepts calls.
    void start();
    // Stops accepting calls, lets the processor finish what it was given and
    // answers the calls still waiting with 255.
    void stop() noexcept;

    // Empty when the call was not queued.
    std::shared_ptr<nx::com::runtime::Method_call>
    handle_method_call(std::uint16_t method_id, nx::com::runtime::Serialized_payload payload, Reply reply);
    // Runs the oldest waiting call here; true when more calls wait.
    bool process_next_method_call_sync();
    // The application's poll (polling mode only, else
    // oz::com::Illegal_state_exception): a ready future, true when more calls
    // wait.
    nx::com::Future<bool> process_next_method_call();

private:
    Pport& m_port;
    // The port's service object; the port alone decides its lifetime.
    std::weak_ptr<Service_port> m_service_port;
    // Serialises start and stop, held while the processor drains. Calls that
    // arrive meanwhile only need m_mutex, so the worker thread that delivers
    // them is never held up by a draining handler.
    std::mutex m_lifecycle_mutex;
    // Guards m_started, the method table and each enqueue-and-post step.
    std::mutex m_mutex;
    bool m_started{false};
    std::vector<Handler> m_methods;
    std::unique_ptr<Method_processor> m_processor;
    std::shared_ptr<Method_call_queue> m_queue;
};

} // namespace oz::com::cpp_binding::skeleton
