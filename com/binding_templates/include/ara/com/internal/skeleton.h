/*
 * Wraps the binding's implementation objects in thin owning templates for services, methods,
 * fields and events. Skeleton creates the Skeleton_impl for an instance, and the other three take
 * that object by reference in their constructors and draw the port, and where needed the
 * dispatcher and field handler, from it. The Skeleton must therefore be constructed before its
 * members, which holds when they belong to a class derived from it. After that, calls pass
 * straight through to the owned implementation.
 */
#pragma once

// The user-facing templates from which every generated skeleton is built.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "nx/com/future.h"
#include "nx/com/runtime/instance_id.h"
#include "oz/com/cpp_binding/skeleton/event_impl.h"
#include "oz/com/cpp_binding/skeleton/field_impl.h"
#include "oz/com/cpp_binding/skeleton/method_call_processing_mode.h"
#include "oz/com/cpp_binding/skeleton/method_impl.h"
#include "oz/com/cpp_binding/skeleton/skeleton_impl.h"

namespace ara::com::internal::skeleton {

namespace detail {
// Traces "Service_instantiation_error" on the API logger.
void trace_instantiation_error(const nx::com::runtime::Instance_id& instance, const std::exception& error) noexcept;
} // namespace detail

template <typename I>
class Skeleton {
public:
    Skeleton(nx::com::runtime::Instance_id instance, oz::com::cpp_binding::Method_call_processing_mode mode)
        : m_impl(make(std::move(instance), mode))
    {}
    virtual ~Skeleton() = default;

    // Declaring the copy operations also suppresses the implicit moves, so the implementation
    // stays with one skeleton and references from impl() hold for its whole life.
    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;

    void OfferService() { m_impl->offer(); }
    void StopOfferService() { m_impl->stop_offer(); }

    oz::com::cpp_binding::skeleton::Skeleton_impl<I>& impl() noexcept { return *m_impl; }

private:
    // Static because it runs in the constructor's initializer list, before m_impl exists.
    static std::unique_ptr<oz::com::cpp_binding::skeleton::Skeleton_impl<I>>
    make(nx::com::runtime::Instance_id instance, oz::com::cpp_binding::Method_call_processing_mode mode)
    {
        // The move below may empty `instance` before the constructor throws, so the trace needs
        // its own copy.
        const nx::com::runtime::Instance_id kept = instance;
        try {
            return std::make_unique<oz::com::cpp_binding::skeleton::Skeleton_impl<I>>(std::move(instance), mode);
        } catch (const oz::com::Invalid_argument_exception& error) {
            // Only this exception type is traced; others pass through silently. Either way the
            // exception reaches the caller and no Skeleton comes into being.
            detail::trace_instantiation_error(kept, error);
            throw;
        }
    }

    std::unique_ptr<oz::com::cpp_binding::skeleton::Skeleton_impl<I>> m_impl;
};

// A method member: owns the method object; the application implements the
// method through the skeleton's virtual.
template <typename M, typename Signature>
class Method {
public:
    // `I` is deduced from the argument, so the class itself depends only on the method and its
    // signature. The dispatcher is dereferenced here and must already be set.
    template <typename I, typename Handler>
    Method(oz::com::cpp_binding::skeleton::Skeleton_impl<I>& impl, Handler&& handler)
        : m_impl(std::make_unique<oz::com::cpp_binding::skeleton::Method_impl<M, false, Signature>>(
              M::id, impl.pport, *impl.dispatcher, std::forward<Handler>(handler)))
    {}
    virtual ~Method() = default;

private:
    std::unique_ptr<oz::com::cpp_binding::skeleton::Method_impl<M, false, Signature>> m_impl;
};

template <typename F>
class Field {
public:
    using FieldType = typename F::FieldType;

    // The Field_access values are positional and must follow that type's member order. F has to
    // define all five constants, even for a field that is neither settable nor notified.
    template <typename I>
    explicit Field(oz::com::cpp_binding::skeleton::Skeleton_impl<I>& impl)
        : m_impl(std::make_unique<oz::com::cpp_binding::skeleton::Field_impl<FieldType>>(
              impl.pport, *impl.dispatcher, impl.field_handler,
              oz::com::cpp_binding::skeleton::Field_access{F::settable, F::notified, F::get_id, F::set_id,
                                                           F::notify_id}))
    {}
    virtual ~Field() = default;

    void Update(const FieldType& value) { m_impl->update(value); }
    void RegisterGetHandler(std::function<nx::com::Future<FieldType>()> handler)
    {
        m_impl->register_get_handler(std::move(handler));
    }
    void RegisterSetHandler(std::function<nx::com::Future<FieldType>(const FieldType&)> handler)
    {
        m_impl->register_set_handler(std::move(handler));
    }

    oz::com::cpp_binding::skeleton::Field_impl<FieldType>& impl() noexcept { return *m_impl; }

private:
    std::unique_ptr<oz::com::cpp_binding::skeleton::Field_impl<FieldType>> m_impl;
};

template <typename E>
class Event {
public:
    using SampleType = typename E::SampleType;

    // Unlike methods and fields, an event needs only the port and its id, no dispatcher.
    template <typename I>
    explicit Event(oz::com::cpp_binding::skeleton::Skeleton_impl<I>& impl)
        : m_impl(std::make_unique<oz::com::cpp_binding::skeleton::Event_impl<E>>(impl.pport, E::id))
    {}
    virtual ~Event() = default;

    void Send(const SampleType& sample) { m_impl->send(sample); }

    oz::com::cpp_binding::skeleton::Event_impl<E>& impl() noexcept { return *m_impl; }

private:
    std::unique_ptr<oz::com::cpp_binding::skeleton::Event_impl<E>> m_impl;
};

} // namespace ara::com::internal::skeleton
