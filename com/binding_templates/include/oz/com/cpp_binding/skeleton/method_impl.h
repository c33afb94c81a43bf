#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/cpp_binding/application_error_exception.h"
#include "oz/com/cpp_binding/service_info.h"
#include "oz/com/cpp_binding/shared_payload.h"
#include "oz/com/cpp_binding/skeleton/method_impl_base.h"
#include "oz/com/cpp_binding/skeleton/pport.h"
#include "oz/com/cpp_binding/trace.h"
#include "oz/com/exceptions.h"
#include "oz/com/read_buffer.h"
#include "oz/com/someip/serialization/dispatch.h"

namespace oz::com::cpp_binding::skeleton {

namespace detail {

inline constexpr std::uint8_t reply_failed = 128;
inline constexpr std::uint8_t code_no_reply_function = 10;

// What a call's reply path needs once the handler's future completes; owns
// copies only, so a reply that comes late never touches the skeleton. The
// ids are shared with the method rather than copied per call (a service id
// is longer than a string keeps without the heap).
struct Call_context {
    oz::com::log::Generic_logger* logger;
    std::shared_ptr<const Service_info> info;
    std::uint16_t method_id;
    std::uint16_t method_call_id;
    // Called through the const context the reply helpers take; called once.
    mutable Method_dispatcher::Reply reply;
};

void send_reply(const Call_context& call, const std::shared_ptr<std::vector<std::uint8_t>>& payload,
                std::uint8_t code) noexcept;
// Answers 128 after an argument or handler failure, with its trace.
void reply_request_failure(const Call_context& call, const std::exception* error) noexcept;
void trace_no_reply_function(const Call_context& call) noexcept;
void trace_handler_exception(const Call_context& call) noexcept;
void reply_application_error(const Call_context& call, const Application_error_exception& error) noexcept;
void reply_handler_failure(const Call_context& call, std::exception_ptr error) noexcept;

template <bool is_field, typename R>
void encode_result(std::vector<std::uint8_t>& out, const R& value)
{
    // A method's Output is its out-arguments one after the other; a field
    // value is one value (a structure with its length field).
    if constexpr (is_field) {
        oz::com::someip::serialization::serialize_dispatch(out, value, oz::com::cpp_binding::binding_properties);
    } else {
        oz::com::someip::serialization::serialize_members(out, value, oz::com::cpp_binding::binding_properties);
    }
}

} // namespace detail

template <typename M, bool is_field, typename Signature>
class Method_impl;

// One method (or field getter/setter) of a skeleton: decodes the request,
// calls the application handler and replies when its future completes.
template <typename M, bool is_field, typename R, typename... Args>
class Method_impl<M, is_field, R(Args...)> : public Method_impl_base {
public:
    using Handler = std::function<nx::com::Future<R>(Args...)>;

    Method_impl(std::uint16_t method_id, Pport& port, Method_dispatcher& dispatcher, Handler handler = {})
        : Method_impl_base(
              method_id,
              [this](std::uint16_t call_id, Method_dispatcher::Reply reply,
                     nx::com::runtime::Serialized_payload request) {
                  method_call_handler(call_id, std::move(reply), request);
              },
              dispatcher),
          m_port(port), m_handler(std::move(handler))
    {}

    // Only while no call can run (before the dispatcher starts, or after it
    // stopped): a running call uses the handler in place. The generated
    // skeletons give the handler at construction and never replace it.
    void set_handler(Handler handler) { m_handler = std::move(handler); }

    void method_call_handler(std::uint16_t method_call_id, Method_dispatcher::Reply reply,
                             const nx::com::runtime::Serialized_payload& request)
    {
        detail::Call_context call{&m_port.get_logger(), m_info, m_method_id, method_call_id,
                                  std::move(reply)};
        if (!call.reply) {
            detail::trace_no_reply_function(call);
            return;
        }
        std::tuple<std::decay_t<Args>...> arguments;
        if constexpr (sizeof...(Args) > 0) {
            try {
                oz::com::Read_buffer<std::vector<std::uint8_t>> in(
                    std::span<const std::uint8_t>(request.payload.begin, request.payload.end));
                std::apply(
                    [&in](auto&... values) {
                        oz::com::someip::serialization::deserialize_arguments(
                            in, oz::com::cpp_binding::binding_properties, values...);
                    },
                    arguments);
            } catch (const std::exception& error) {
                detail::reply_request_failure(call, &error);
                return;
            }
        }
        trace::emit(*call.logger, trace::level_verbose, "Method_call_request_process", [&](trace::Message& m) {
            trace::ids(call.info->service_id.to_string(), call.info->instance_id.to_string())(m);
            m.number("4_method_id", call.method_id).number("5_method_call_id", call.method_call_id);
            std::apply([&m](const auto&... values) { trace::add_trace_values(m.data(), values...); }, arguments);
        });

        nx::com::Future<R> result;
        try {
            result = std::apply(m_handler, arguments);
        } catch (const std::exception& error) {
            // An application's failure answers its caller; it never ends the
            // process nor leaves the caller waiting.
            detail::trace_handler_exception(call);
            detail::reply_request_failure(call, &error);
            return;
        } catch (...) {
            detail::trace_handler_exception(call);
            detail::reply_request_failure(call, nullptr);
            return;
        }
        if (!result.valid()) {
            detail::reply_request_failure(call, nullptr);
            return;
        }
        // A handler that answered at once is replied to here: `then` would
        // run the same reply, only inside a continuation with a result state
        // of its own to make, lock and release. The order stays that of
        // `then`: the reply, the call's context released with the
        // continuation, then the handler's future with its cleanup.
        if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            {
                const detail::Call_context answered = std::move(call);
                complete(answered, std::move(result));
            }
            return;
        }
        try {
            // The future of `then` is dropped at once; the continuation stays
            // with the handler's state until that completes. Should `then`
            // fail after all, the dropped reply answers the caller "not
            // available".
            (void)result.then(
                [call = std::move(call)](nx::com::Future<R>&& done) mutable { complete(call, std::move(done)); });
        } catch (const std::exception& error) {
            detail::reply_request_failure(call, &error);
        }
    }

private:
    static void complete(const detail::Call_context& call, nx::com::Future<R>&& done) noexcept
    {
        try {
            std::shared_ptr<std::vector<std::uint8_t>> buffer;
            if constexpr (std::is_void_v<R>) {
                done.get();
                buffer = get_shared_payload(0);
                trace::emit(*call.logger, trace::level_debug, "Method_call_response_tx",
                            [&](trace::Message& m) { trace_reply_ids(m, call, 0); });
            } else {
                const R value = done.get();
                // Sized like the last reply of this method: see the proxy.
                static std::atomic<std::size_t> reply_size{sizeof(R)};
                buffer = get_shared_payload(reply_size.load(std::memory_order_relaxed));
                detail::encode_result<is_field>(*buffer, value);
                reply_size.store(buffer->size(), std::memory_order_relaxed);
                trace::emit(*call.logger, trace::level_debug, "Method_call_response_tx", [&](trace::Message& m) {
                    trace_reply_ids(m, call, 0);
                    trace::add_trace_data(m.data(), value);
                });
            }
            detail::send_reply(call, buffer, 0);
        } catch (const Application_error_exception& error) {
            detail::reply_application_error(call, error);
        } catch (...) {
            detail::reply_handler_failure(call, std::current_exception());
        }
    }

    static void trace_reply_ids(trace::Message& m, const detail::Call_context& call, std::uint8_t code)
    {
        trace::ids(call.info->service_id.to_string(), call.info->instance_id.to_string())(m);
        m.number("4_method_id", call.method_id)
            .number("5_method_call_id", call.method_call_id)
            .number("6_error_code", code);
    }

    Pport& m_port;
    const std::shared_ptr<const Service_info> m_info{std::make_shared<const Service_info>(m_port.get_service_info())};
    Handler m_handler;
};

} // namespace oz::com::cpp_binding::skeleton
