#pragma once

// The provider of the generated test interface nx::com::tests::Echo, as an
// application writes it: echo answers with its bytes, fail answers with the
// reply code it is given (the data become the reply's payload), slow answers
// once the gate opens, and the counter event carries a 32-bit value. And the
// consumer's call of fail for reply codes the interface declares no error
// for, which only the generic call of the proxy's port can read.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/payload.h"
#include "nx/com/tests/Echo.h"
#include "oz/com/cpp_binding/application_error_exception.h"
#include "oz/com/cpp_binding/proxy/rport.h"
#include "oz/com/cpp_binding/shared_payload.h"
#include "oz/com/someip/serialization/dispatch.h"

namespace nx::com::tests {

// Any reply code with raw bytes as its payload, so that the tests reach codes
// no description declares.
class Reply_code final : public oz::com::cpp_binding::Application_error_exception {
public:
    Reply_code(std::uint8_t code, std::vector<std::uint8_t> data) : m_code(code), m_data(std::move(data)) {}
    const char* what() const noexcept override { return "reply code"; }
    std::uint8_t error_code() const noexcept override { return m_code; }
    void serialize(std::vector<std::uint8_t>& payload) const override
    {
        payload.insert(payload.end(), m_data.begin(), m_data.end());
    }

private:
    std::uint8_t m_code;
    std::vector<std::uint8_t> m_data;
};

class Echo_service final : public skeleton::EchoSkeleton {
public:
    explicit Echo_service(std::string instance_id,
                          oz::com::cpp_binding::Method_call_processing_mode mode =
                              oz::com::cpp_binding::Method_call_processing_mode::event)
        : EchoSkeleton(std::move(instance_id), mode)
    {}

    ~Echo_service() override { stop(); }

    void offer() { OfferService(); }
    // Withdraws the instance and answers the calls still waiting.
    void stop() { StopOfferService(); }

    void send(std::uint32_t value) { counter.Send(value); }

    void open_gate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gate_open = true;
        m_changed.notify_all();
    }

    bool wait_for_slow_calls(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_slow_running >= count; });
    }

    nx::com::Future<Echo::echo::Output> echo(const std::vector<std::uint8_t>& bytes) override
    {
        nx::com::Promise<Echo::echo::Output> promise;
        promise.set_value(Echo::echo::Output{bytes});
        return promise.get_future();
    }

    nx::com::Future<void> fail(const std::uint8_t& code, const std::vector<std::uint8_t>& data) override
    {
        nx::com::Promise<void> promise;
        promise.set_exception(std::make_exception_ptr(Reply_code(code, data)));
        return promise.get_future();
    }

    nx::com::Future<void> slow() override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_slow_running;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_gate_open; });
        }
        nx::com::Promise<void> promise;
        promise.set_value();
        return promise.get_future();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_gate_open{false};
    int m_slow_running{0};
};

// The reply code and the payload of one call of fail.
using Reply = std::pair<std::uint8_t, std::vector<std::uint8_t>>;

inline nx::com::Future<Reply> call_fail(const oz::com::cpp_binding::proxy::Rport& port, std::uint8_t code,
                                        const std::vector<std::uint8_t>& data)
{
    auto request = oz::com::cpp_binding::get_shared_payload(0);
    oz::com::someip::serialization::serialize_arguments(*request, oz::com::cpp_binding::binding_properties, code, data);
    auto promise = std::make_shared<nx::com::Promise<Reply>>();
    auto result = promise->get_future();
    auto call = port.call_method(
        Echo::fail::id,
        nx::com::runtime::Serialized_payload{nx::com::runtime::serialization_type_default,
                                             nx::com::runtime::Payload_view(request)},
        [promise](std::uint8_t code, nx::com::runtime::Serialized_payload reply) {
            promise->set_value(Reply{code, std::vector<std::uint8_t>(reply.payload.begin, reply.payload.end)});
        });
    // The runtime's call handle lives as long as the caller's future.
    auto held = std::make_shared<nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>>(std::move(call));
    promise->set_cleanup([held] {});
    return result;
}

} // namespace nx::com::tests
