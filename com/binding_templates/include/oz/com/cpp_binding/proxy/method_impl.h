#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/recycling_allocator.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/cpp_binding/application_error_exception.h"
#include "oz/com/cpp_binding/proxy/rport.h"
#include "oz/com/cpp_binding/service_info.h"
#include "oz/com/cpp_binding/shared_payload.h"
#include "oz/com/cpp_binding/trace.h"
#include "oz/com/read_buffer.h"
#include "oz/com/someip/serialization/dispatch.h"

namespace oz::com::cpp_binding::proxy {

namespace detail {

// Throws Service_not_available_exception unless the port's instance is offered.
void check_available(const Rport& port);
void trace_call(const Rport& port, std::uint16_t method_id, const std::function<void(trace::Data&)>& arguments);
// The exception a failed reply becomes when no application error claims its
// code, traced; `error` is the application error when one did.
std::exception_ptr reply_failure(oz::com::log::Generic_logger& logger, const Service_info& info,
                                 std::uint16_t method_id, std::uint8_t code, std::exception_ptr error);
std::exception_ptr deserializer_failure(oz::com::log::Generic_logger& logger, const Service_info& info,
                                        std::uint16_t method_id, std::uint8_t code, const std::exception& error);
void trace_response(oz::com::log::Generic_logger& logger, const Service_info& info, std::uint16_t method_id,
                    const std::function<void(trace::Data&)>& result);

} // namespace detail

class Method_impl_base {
public:
    virtual ~Method_impl_base() = default;

    // The runtime's call handle lives as long as the caller's future needs it.
    template <typename Promise_ptr>
    void add_cleanup(const Promise_ptr& promise,
                     nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>&& call) const
    {
        promise->set_cleanup([held = std::move(call)] {});
    }
};

// Fails the call's promise for a reply code other than 0: with the method's
// application error when one claims the code, else with the infrastructure
// exception of the code.
template <typename M, typename Promise_ptr, typename Payload>
void handle_error(oz::com::log::Generic_logger& logger, const Service_info& info, std::uint8_t code,
                  const Promise_ptr& promise, const Payload& payload)
{
    const std::vector<std::uint8_t> bytes(payload.payload.begin, payload.payload.end);
    std::exception_ptr failure;
    try {
        failure = detail::reply_failure(logger, info, M::id, code, M::GetApplicationErrorExceptionPtr(code, bytes));
    } catch (const std::exception& error) {
        failure = detail::deserializer_failure(logger, info, M::id, code, error);
    }
    promise->set_exception(failure);
}

template <typename M, bool is_field, typename Signature>
class Method_impl;

// One method (or field getter) of a proxy: sends the call and completes the
// returned future from the reply.
template <typename M, bool is_field, typename R, typename... Args>
class Method_impl<M, is_field, R(Args...)> : public Method_impl_base {
public:
    explicit Method_impl(Rport& port) : m_port(port) {}

    nx::com::Future<R> operator()(const std::decay_t<Args>&... arguments) const
    {
        detail::check_available(m_port);
        // Asked here, before the record's builder is wrapped for the call
        // that writes it: most calls write none.
        if (trace::enabled(m_port.get_logger(), trace::level_debug)) {
            if constexpr (sizeof...(Args) > 0) {
                detail::trace_call(m_port, M::id,
                                   [&](trace::Data& data) { trace::add_trace_values(data, arguments...); });
            } else {
                detail::trace_call(m_port, M::id, {});
            }
        }
        // One recycled record per call: the reply handler holds only it, so
        // the handler needs no allocation of its own. A reply may come after
        // this proxy went (another proxy of the instance keeps the
        // connection): the record shares the ids; the logger outlives
        // every port.
        auto pending = nx::com::make_recycled<Pending>(&m_port.get_logger(), m_info);
        auto result = pending->promise.get_future();
        // Sized like the last request: a buffer that never grows comes from
        // the runtime's kept buffers and goes back to them.
        auto buffer = get_shared_payload(m_request_size.load(std::memory_order_relaxed));
        oz::com::someip::serialization::serialize_arguments(*buffer, binding_properties, arguments...);
        m_request_size.store(buffer->size(), std::memory_order_relaxed);
        nx::com::runtime::Serialized_payload payload{nx::com::runtime::serialization_type_default,
                                                     nx::com::runtime::Payload_view(buffer)};
        auto call = m_port.call_method(M::id, std::move(payload),
                                       [pending](std::uint8_t code, nx::com::runtime::Serialized_payload reply) {
                                           on_reply(*pending, code, reply);
                                       });
        add_cleanup(&pending->promise, std::move(call));
        return result;
    }

private:
    struct Pending {
        Pending(oz::com::log::Generic_logger* l, std::shared_ptr<const Service_info> i) noexcept
            : logger(l), info(std::move(i))
        {}
        oz::com::log::Generic_logger* logger;
        std::shared_ptr<const Service_info> info;
        nx::com::Promise<R> promise;
    };

    static void on_reply(Pending& pending, std::uint8_t code, const nx::com::runtime::Serialized_payload& reply)
    {
        auto& logger = *pending.logger;
        const auto& info = *pending.info;
        auto& promise = pending.promise;
        try {
            if (code != 0) {
                handle_error<M>(logger, info, code, &promise, reply);
                return;
            }
            const bool traced = trace::enabled(logger, trace::level_debug);
            if constexpr (std::is_void_v<R>) {
                if (traced) {
                    detail::trace_response(logger, info, M::id, {});
                }
                promise.set_value();
            } else {
                R value{};
                try {
                    oz::com::Read_buffer<std::vector<std::uint8_t>> in(
                        std::span<const std::uint8_t>(reply.payload.begin, reply.payload.end));
                    if constexpr (is_field) {
                        oz::com::someip::serialization::deserialize_dispatch(in, value, binding_properties);
                    } else {
                        oz::com::someip::serialization::deserialize_members(in, value, binding_properties);
                    }
                } catch (const std::exception& error) {
                    promise.set_exception(detail::deserializer_failure(logger, info, M::id, 0, error));
                    return;
                }
                if (traced) {
                    detail::trace_response(logger, info, M::id,
                                           [&value](trace::Data& data) { trace::add_trace_data(data, value); });
                }
                promise.set_value(std::move(value));
            }
        } catch (...) {
            // A promise completed twice or a failing allocation: the caller's
            // future already holds its result or breaks with the promise.
        }
    }

    Rport& m_port;
    const std::shared_ptr<const Service_info> m_info{std::make_shared<const Service_info>(m_port.get_service_info())};
    mutable std::atomic<std::size_t> m_request_size{0};
};

} // namespace oz::com::cpp_binding::proxy
