/*
 * Provides the ara::com logger to the proxy code and traces the construction of a proxy with its
 * service and instance ids, writing that entry through the port's logger rather than through
 * api_logger.
 */
#include "ara/com/internal/proxy.h"

#include "ara/com/logger.h"
#include "oz/com/cpp_binding/trace.h"

namespace ara::com::internal::proxy::detail {

oz::com::log::Generic_logger& api_logger() { return ara::com::logger(); }

void trace_constructed(const oz::com::cpp_binding::proxy::Rport& port)
{
    namespace trace = oz::com::cpp_binding::trace;
    const auto& info = port.get_service_info();
    trace::emit(port.get_logger(), trace::level_info, "Service_proxy_constructed", [&](trace::Message& m) {
        trace::ids(info.service_id.to_string(), info.instance_id.to_string())(m);
        m.text("4_struct4bytes", "1").text("5_utf8simple", "1");
    });
}

} // namespace ara::com::internal::proxy::detail
