/*
 * Answers method calls that can't end in a normal result and traces what happened. The failure
 * paths that answer the caller first write a trace record through trace_call and then hand payload
 * and code to send_reply. Two further functions only trace. Call_context supplies the logger,
 * service ids, method id and reply function throughout.
 */
#include "oz/com/cpp_binding/skeleton/method_impl.h"

namespace oz::com::cpp_binding::skeleton::detail {

namespace {

// Writes the ids common to these records first, then lets `more` add its own members. Dereferences
// call.logger and call.info, so both must be set.
void trace_call(const Call_context& call, std::uint8_t level, const char* kind,
                const std::function<void(trace::Message&)>& more)
{
    trace::emit(*call.logger, level, kind, [&](trace::Message& m) {
        trace::ids(call.info->service_id.to_string(), call.info->instance_id.to_string())(m);
        m.number("4_method_id", call.method_id);
        more(m);
    });
}

} // namespace

void send_reply(const Call_context& call, const std::shared_ptr<std::vector<std::uint8_t>>& payload,
                std::uint8_t code) noexcept
{
    // Without a reply function nothing is sent and nothing is logged here.
    if (!call.reply) {
        return;
    }
    // The function is noexcept, so an exception escaping from the reply would end the process; it
    // is logged instead.
    try {
        call.reply(code,
                   nx::com::runtime::Serialized_payload{nx::com::runtime::serialization_type_default,
                                                        nx::com::runtime::Payload_view(payload)});
    } catch (const std::exception& e) {
        call.logger->log(std::string("Method_impl::reply: ") + e.what(), trace::level_error);
    } catch (...) {
        call.logger->log("Method_impl::reply: unknown exception", trace::level_error);
    }
}

void reply_request_failure(const Call_context& call, const std::exception* error) noexcept
{
    trace_call(call, trace::level_verbose, "Method_call_request_process", [&](trace::Message& m) {
        m.number("5_method_call_id", call.method_call_id);
        // The error text goes into the trace only; the caller receives an empty payload with
        // reply_failed. A null `error` stands for an exception of unknown type.
        m.data().add_string(error != nullptr ? error->what() : "unknown exception");
    });
    send_reply(call, std::make_shared<std::vector<std::uint8_t>>(), reply_failed);
}

void trace_no_reply_function(const Call_context& call) noexcept
{
    trace_call(call, trace::level_error, "Method_call_request_err",
               [](trace::Message& m) { m.number("5_error_code", code_no_reply_function); });
}

void trace_handler_exception(const Call_context& call) noexcept
{
    trace_call(call, trace::level_fatal, "Method_call_request_exception", [](trace::Message&) {});
}

void reply_application_error(const Call_context& call, const Application_error_exception& error) noexcept
{
    std::shared_ptr<std::vector<std::uint8_t>> buffer;
    std::uint8_t code = reply_failed;
    try {
        buffer = get_shared_payload(0);
        error.serialize(*buffer);
        // Taken over last, so the application's own code is used only once its values have been
        // written in full.
        code = error.error_code();
    } catch (...) {
        // Values that cannot be written leave a reply the caller can read.
        buffer = std::make_shared<std::vector<std::uint8_t>>();
        // The fresh buffer above discards whatever serialize had written before it threw, so no
        // partial payload goes out under the failure code.
        code = reply_failed;
    }
    trace_call(call, trace::level_debug, "Method_call_response_tx", [&](trace::Message& m) {
        m.number("5_method_call_id", call.method_call_id).number("6_error_code", code);
        m.data().add_string(oz::com::exception_message(error));
    });
    send_reply(call, buffer, code);
}

void reply_handler_failure(const Call_context& call, std::exception_ptr error) noexcept
{
    // A future that fails with something other than an application error
    // still gets an answer, so the caller is not left waiting.
    std::string text = "unknown exception";
    try {
        // An exception_ptr reveals its text only by being rethrown and caught. Rethrowing a null
        // one is undefined, so that case keeps the default text.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        text = oz::com::exception_message(e);
    } catch (...) {}
    trace_call(call, trace::level_debug, "Method_call_response_tx", [&](trace::Message& m) {
        m.number("5_method_call_id", call.method_call_id).number("6_error_code", reply_failed);
        m.data().add_string(text);
    });
    send_reply(call, std::make_shared<std::vector<std::uint8_t>>(), reply_failed);
}

} // namespace oz::com::cpp_binding::skeleton::detail
