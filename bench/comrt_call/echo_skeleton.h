/*
 * Offers one echo_svc instance on a real port and dispatcher. The constructor registers a handler
 * for each method, offer() lets calls in, and each handler answers through the reply handle it was
 * given. Slow calls block on a condition variable until open_gate(), while wait_for_slow_calls()
 * lets another thread wait for their arrival; one mutex guards the state behind both waits.
 */
#pragma once

// The skeleton side of the hand-written binding the call benchmark measures:
// a generated skeleton adds argument decoding, which this benchmark leaves out
// so that it times the runtime alone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"
#include "oz/com/cpp_binding/skeleton/method_processor.h"
#include "oz/com/cpp_binding/skeleton/pport.h"
#include "oz/com/cpp_binding/skeleton/provided_event_base.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/com/runtime/thread_pool_factory.h"
#include "echo_binding.h"

namespace oz::com::cpp_binding::proxy::test::binding {

class Echo_skeleton final : public skeleton::Provided_event_base {
public:
    explicit Echo_skeleton(std::string instance_id,
                           Method_call_processing_mode mode = Method_call_processing_mode::event)
        : m_port(service_id, std::move(instance_id), description),
          m_dispatcher(std::make_shared<skeleton::Method_dispatcher>(
              m_port,
              skeleton::make_method_processor(
                  mode, oz::com::runtime::Component_singleton::get_thread_pool_factory()->get_thread_pool(1))))
    {
        m_port.register_event(event_counter, this);
        m_dispatcher->register_method(method_echo, [this](std::uint16_t, Reply reply, Serialized_payload request) {
            const std::vector<std::uint8_t> bytes(request.payload.begin, request.payload.end);
            m_dispatcher->reply_method(reply, buffer_of(bytes), 0);
        });
        m_dispatcher->register_method(method_fail, [this](std::uint16_t, Reply reply, Serialized_payload request) {
            std::vector<std::uint8_t> bytes(request.payload.begin, request.payload.end);
            // Read before the erase below drops it: request {5, 7, 8} is answered with code 5 and
            // data {7, 8}. An empty request gives code 0 and erases nothing.
            const std::uint8_t code = bytes.empty() ? 0 : bytes.front();
            bytes.erase(bytes.begin(), bytes.begin() + (bytes.empty() ? 0 : 1));
            m_dispatcher->reply_method(reply, buffer_of(bytes), code);
        });
        m_dispatcher->register_method(method_slow, [this](std::uint16_t, Reply reply, Serialized_payload) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // Counts arrivals and is never lowered, so calls already answered stay included.
                ++m_slow_running;
                m_changed.notify_all();
                // The wait releases the mutex, so open_gate() and further slow calls can take it.
                // The gate never closes again; later calls pass straight through.
                m_changed.wait(lock, [this] { return m_gate_open; });
            }
            m_dispatcher->reply_method(reply, buffer_of({}), 0);
        });
    }

    ~Echo_skeleton() override
    {
        stop();
        m_port.unregister_event(event_counter);
    }

    void offer()
    {
        // Started before the offer, so that a call arriving at once finds the dispatcher running;
        // stop() uses the reverse order.
        m_dispatcher->start();
        m_port.start_offer();
    }

    // Withdraws the instance and answers the calls still waiting.
    void stop()
    {
        m_port.stop_offer();
        m_dispatcher->stop();
    }

    void send(std::uint32_t value)
    {
        // Stored first, so that a request_update() during the send already gives the new value.
        m_current = value;
        m_port.update_event(event_counter, {payload_from(buffer_of(encode(value)))});
    }

    void open_gate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gate_open = true;
        m_changed.notify_all();
    }

    bool wait_for_slow_calls(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns false if fewer than count calls have arrived after 30 seconds.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_slow_running >= count; });
    }

    void request_update() override
    {
        m_port.update_requested_event(event_counter, {payload_from(buffer_of(encode(m_current)))});
    }
    void set_serialization_types(const std::vector<std::uint32_t>&) override {}

private:
    using Reply = skeleton::Method_dispatcher::Reply;

    // Must stay declared before m_dispatcher, whose construction uses it.
    skeleton::Pport m_port;
    std::shared_ptr<skeleton::Method_dispatcher> m_dispatcher;
    std::atomic<std::uint32_t> m_current{0};
    std::mutex m_mutex;
    // Shared by waits for the gate and for the count, hence notify_all.
    std::condition_variable m_changed;
    bool m_gate_open{false};
    int m_slow_running{0};
};

} // namespace oz::com::cpp_binding::proxy::test::binding
