/*
 * Reports the failures of a skeleton's fields, either by exception or by trace record. The
 * throwing helpers turn a field that is not ready into an Illegal_state_exception whose text names
 * the method or event where an id is passed in. The tracing helpers are noexcept and take the
 * service and instance ids from the port.
 */
#include "oz/com/cpp_binding/skeleton/field_impl.h"

#include <string>

#include "oz/com/cpp_binding/logger.h"

namespace oz::com::cpp_binding::skeleton::detail {

void throw_get_not_ready(std::uint16_t method_id)
{
    throw oz::com::Illegal_state_exception("Get handler enabled but not configured and Update not called; Method_id=" +
                                           std::to_string(method_id));
}

void throw_set_not_ready() { throw oz::com::Illegal_state_exception("Set handler enabled but not configured"); }

void throw_notify_not_ready(std::uint16_t event_id)
{
    throw oz::com::Illegal_state_exception("Notify enabled but Update not called; Event_id=" +
                                           std::to_string(event_id));
}

void trace_field_handler_exception(const Pport& port, bool setter) noexcept
{
    const auto& info = port.get_service_info();
    trace::emit(port.get_logger(), trace::level_fatal,
                setter ? "Field_set_handler_exception" : "Field_get_handler_exception", [&](trace::Message& m) {
                    trace::ids(info.service_id.to_string(), info.instance_id.to_string())(m);
                    // No event id is passed in, so this record carries 0 under the key.
                    m.number("4_event_id", 0);
                });
}

void trace_request_update_error(const Pport& port, std::uint16_t event_id) noexcept
{
    const auto& info = port.get_service_info();
    // Goes to the binding's own logger, unlike the handler trace above, which uses the port's.
    trace::emit(oz::com::cpp_binding::logger(), trace::level_error, "Event_request_update_err", [&](trace::Message& m) {
        trace::ids(info.service_id.to_string(), info.instance_id.to_string())(m);
        m.number("4_event_id", event_id);
    });
}

} // namespace oz::com::cpp_binding::skeleton::detail
