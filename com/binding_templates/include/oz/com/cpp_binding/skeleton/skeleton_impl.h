#pragma once

#include <memory>
#include <utility>

#include "nx/com/interface.h"
#include "nx/com/runtime/instance_id.h"
#include "oz/com/cpp_binding/skeleton/field_handler.h"
#include "oz/com/cpp_binding/skeleton/method_call_processing_mode.h"
#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"
#include "oz/com/cpp_binding/skeleton/pport.h"

namespace oz::com::cpp_binding::skeleton {

namespace detail {

// Untemplated halves of Skeleton_impl, kept out of every generated skeleton.
std::shared_ptr<Method_dispatcher> make_dispatcher(Pport& port, Method_call_processing_mode mode);
void trace_constructed(const Pport& port);
void offer(Pport& port, Field_handler& checks, Method_dispatcher& dispatcher);
void stop_offer(Pport& port, Method_dispatcher& dispatcher) noexcept;

} // namespace detail

// The runtime side of one skeleton of interface I: its provided port, the
// offer checks of its fields and its method dispatcher.
template <typename I>
class Skeleton_impl : nx::com::Interface {
public:
    Skeleton_impl(nx::com::runtime::Instance_id instance, Method_call_processing_mode mode)
        : pport(I::service_id, std::move(instance), I::description), dispatcher(detail::make_dispatcher(pport, mode))
    {
        detail::trace_constructed(pport);
    }
    ~Skeleton_impl() override = default;

    Skeleton_impl(const Skeleton_impl&) = delete;
    Skeleton_impl& operator=(const Skeleton_impl&) = delete;

    void offer() { detail::offer(pport, field_handler, *dispatcher); }
    void stop_offer() noexcept { detail::stop_offer(pport, *dispatcher); }
    // No call reaches the methods any more, and none can be offered again;
    // handlers that ran on other threads have returned (also when this runs
    // inside one of them, which is not waited for). For skeletons going
    // away.
    void stop_dispatch() noexcept { dispatcher->close(); }

    Pport pport;
    Field_handler field_handler;
    std::shared_ptr<Method_dispatcher> dispatcher;
};

} // namespace oz::com::cpp_binding::skeleton
