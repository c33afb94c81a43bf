#include "oz/com/cpp_binding/skeleton/skeleton_impl.h"

#include "oz/com/cpp_binding/skeleton/method_processor.h"
#include "oz/com/cpp_binding/trace.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/com/runtime/thread_pool_factory.h"

namespace oz::com::cpp_binding::skeleton::detail {

namespace {

void trace_ids(const Pport& port, std::uint8_t level, const char* kind)
{
    const auto& info = port.get_service_info();
    trace::emit(port.get_logger(), level, kind, trace::ids(info.service_id.to_string(), info.instance_id.to_string()));
}

} // namespace

std::shared_ptr<Method_dispatcher> make_dispatcher(Pport& port, Method_call_processing_mode mode)
{
    // Pool 1 serves the providers; pool 0 the consumers. The pools stay for
    // as long as the dispatcher, whose processor uses one: a skeleton may
    // outlive the runtime's last holder.
    auto pools = oz::com::runtime::Component_singleton::get_thread_pool_factory();
    auto& pool = pools->get_thread_pool(1);
    return std::shared_ptr<Method_dispatcher>(new Method_dispatcher(port, make_method_processor(mode, pool)),
                                              [pools = std::move(pools)](Method_dispatcher* dispatcher) {
                                                  delete dispatcher;
                                              });
}

void trace_constructed(const Pport& port)
{
    const auto& info = port.get_service_info();
    trace::emit(port.get_logger(), trace::level_info, "Service_skeleton_constructed", [&](trace::Message& m) {
        trace::ids(info.service_id.to_string(), info.instance_id.to_string())(m);
        m.text("4_struct4bytes", "1").text("5_utf8simple", "1");
    });
}

void offer(Pport& port, Field_handler& checks, Method_dispatcher& dispatcher)
{
    trace_ids(port, trace::level_info, "Offer_service");
    checks.run_offer_cond_checks();
    // The port offers while no stop can come between it and the dispatcher:
    // a stop and an offer on two threads leave both offered, or neither.
    dispatcher.start([&port] { port.start_offer(); });
}

void stop_offer(Pport& port, Method_dispatcher& dispatcher) noexcept
{
    trace_ids(port, trace::level_info, "Stop_offer_service");
    dispatcher.stop([&port] {
        try {
            port.stop_offer();
        } catch (const std::exception& e) {
            port.get_logger().log(std::string("Skeleton::StopOfferService: ") + e.what(), trace::level_error);
        } catch (...) {
            port.get_logger().log("Skeleton::StopOfferService: unknown exception", trace::level_error);
        }
    });
}

} // namespace oz::com::cpp_binding::skeleton::detail
