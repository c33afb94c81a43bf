/*
 * Supports method calls of a proxy with an availability check, traces of requests and replies, and
 * the translation of failed replies into exceptions. check_available throws directly, whereas
 * reply_failure and deserializer_failure trace the failure and return an exception_ptr, leaving
 * its delivery to the caller. Everything traced about a reply goes through trace_reply, so those
 * entries share one layout.
 */
#include "oz/com/cpp_binding/proxy/method_impl.h"

#include "oz/com/cpp_binding/proxy/client_port.h"
#include "oz/com/exceptions.h"

namespace oz::com::cpp_binding::proxy::detail {

namespace {

// Carried by the Transport_exception when the received code has no case of its own or the reply
// could not be deserialized.
constexpr std::uint8_t code_invalid = 0x8A;

void trace_reply(oz::com::log::Generic_logger& logger, std::uint8_t level, const char* kind, const Service_info& info,
                 std::uint16_t method_id, std::uint8_t code, const std::function<void(trace::Data&)>& data)
{
    trace::emit(logger, level, kind, [&](trace::Message& m) {
        trace::ids(info.service_id.to_string(), info.instance_id.to_string())(m);
        m.number("4_method_id", method_id).number("5_error_code", code);
        // Calling an empty std::function would throw, so callers without data may pass none.
        if (data) {
            data(m.data());
        }
    });
}

std::string text_of(const std::exception_ptr& error)
{
    // Obtaining the text may throw as well; an empty text then keeps the original error on its way
    // to the caller.
    try {
        return oz::com::exception_message(error);
    } catch (...) {
        return {};
    }
}

} // namespace

void check_available(const Rport& port)
{
    // The state holds for this moment only. The service may go away right after the check, so
    // passing it does not promise a reply.
    if (port.get_client_port()->get_service_state() != nx::com::runtime::Client::Service_state::offered) {
        throw oz::com::Service_not_available_exception("Service not available exception");
    }
}

void trace_call(const Rport& port, std::uint16_t method_id, const std::function<void(trace::Data&)>& arguments)
{
    const auto& info = port.get_service_info();
    trace::emit(port.get_logger(), trace::level_debug, "Method_call_request_tx", [&](trace::Message& m) {
        trace::ids(info.service_id.to_string(), info.instance_id.to_string())(m);
        m.number("4_method_id", method_id);
        if (arguments) {
            arguments(m.data());
        }
    });
}

std::exception_ptr reply_failure(oz::com::log::Generic_logger& logger, const Service_info& info,
                                 std::uint16_t method_id, std::uint8_t code, std::exception_ptr error)
{
    // An exception that came with the reply wins: it is returned unchanged and the code is merely
    // traced.
    if (error) {
        const auto text = text_of(error);
        trace_reply(logger, trace::level_debug, "Method_call_response_rx", info, method_id, code,
                    [&](trace::Data& data) { data.add_string(text); });
        return error;
    }
    const char* kind = "Method_call_request_err";
    // Example without an exception: 0x82 yields a Transport_exception with 0x82, and 0xFF yields
    // Service_not_available_exception. 0x85 falls to the last branch, so the caller sees 0x8A
    // while the trace still shows 0x85.
    if (code == 0x81 || code == 0x82 || code == 0x86) {
        error = std::make_exception_ptr(oz::com::Transport_exception("Transport exception", code));
    } else if (code == 0xFF) {
        error = std::make_exception_ptr(oz::com::Service_not_available_exception("Service not available exception"));
    } else {
        kind = "Method_call_response_invalid_code";
        error = std::make_exception_ptr(oz::com::Transport_exception("Transport exception", code_invalid));
    }
    const auto text = text_of(error);
    trace_reply(logger, trace::level_error, kind, info, method_id, code,
                [&](trace::Data& data) { data.add_string(text); });
    return error;
}

std::exception_ptr deserializer_failure(oz::com::log::Generic_logger& logger, const Service_info& info,
                                        std::uint16_t method_id, std::uint8_t code, const std::exception& error)
{
    trace_reply(logger, trace::level_error, "Method_call_deserializer_exception", info, method_id, code,
                [&](trace::Data& data) { data.add_string(error.what()); });
    // The deserializer's own text stays in the trace; the caller receives the general transport
    // error.
    return std::make_exception_ptr(oz::com::Transport_exception("Transport exception", code_invalid));
}

void trace_response(oz::com::log::Generic_logger& logger, const Service_info& info, std::uint16_t method_id,
                    const std::function<void(trace::Data&)>& result)
{
    trace_reply(logger, trace::level_debug, "Method_call_response_rx", info, method_id, 0, result);
}

} // namespace oz::com::cpp_binding::proxy::detail
