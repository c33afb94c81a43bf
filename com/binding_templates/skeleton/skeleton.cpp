/*
 * Records a failed service instantiation as a single fatal trace entry that carries the instance
 * id and, as its data, the exception's text.
 */
#include "ara/com/internal/skeleton.h"

#include "ara/com/logger.h"
#include "oz/com/cpp_binding/trace.h"

namespace ara::com::internal::skeleton::detail {

void trace_instantiation_error(const nx::com::runtime::Instance_id& instance, const std::exception& error) noexcept
{
    namespace trace = oz::com::cpp_binding::trace;
    trace::emit(ara::com::logger(), trace::level_fatal, "Service_instantiation_error", [&](trace::Message& m) {
        m.instance_id(instance.to_string(), "2_instance_id");
        m.data().add_string(error.what());
    });
}

} // namespace ara::com::internal::skeleton::detail
