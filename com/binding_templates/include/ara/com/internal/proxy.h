/*
 * Wraps the binding's proxy implementations in the class templates that generated proxies build
 * on. A Proxy is made from a handle that a find delivered and owns one Rport; Method, Event and
 * Field objects are constructed with a reference to such a port and create their own
 * implementation on it. Method calls and field reads return futures from those implementations.
 * Operations on events and field notifiers all pass through one accessor, which throws if there is
 * no subscriber behind it.
 */
#pragma once

// The user-facing templates from which every generated proxy is built.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/runtime/instance_id.h"
#include "oz/com/cpp_binding/find_service_handle.h"
#include "oz/com/cpp_binding/proxy/event_impl.h"
#include "oz/com/cpp_binding/proxy/method_impl.h"
#include "oz/com/cpp_binding/proxy/proxy_impl.h"
#include "oz/com/cpp_binding/proxy/rport.h"
#include "oz/com/exceptions.h"

namespace ara::com::internal::proxy {

namespace detail {
// Not templates, so a single definition outside this header serves every instantiation of Proxy.
oz::com::log::Generic_logger& api_logger();
void trace_constructed(const oz::com::cpp_binding::proxy::Rport& port);
} // namespace detail

template <typename I>
class Proxy {
public:
    using Impl = oz::com::cpp_binding::proxy::Proxy_impl<I>;
    using Handle_type = typename Impl::Handle_type;
    using Find_handler = typename Impl::Find_handler;

    explicit Proxy(const Handle_type& handle)
        : m_port(std::make_unique<oz::com::cpp_binding::proxy::Rport>(handle.get_handle(), I::description))
    {
        detail::trace_constructed(*m_port);
    }
    virtual ~Proxy() = default;

    // The port has a single owner. Deleting the copy operations also leaves the class without
    // implicit moves, so a proxy stays where it was constructed.
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // A continuing find: the handler gets the complete list of matching
    // instances (empty when none is left) on the find's strand.
    static oz::com::cpp_binding::Find_service_handle start_find_service(Find_handler handler,
                                                                        const nx::com::runtime::Instance_id& instance)
    {
        auto handle = Impl::start_find_service(std::move(handler), instance, detail::api_logger());
        // Traced after the start because the id comes from the handle that the start returns.
        oz::com::cpp_binding::proxy::detail::trace_find_start(I::service_id, instance, handle.id);
        return handle;
    }

    // After it returns no handler of the find runs any more (unless called
    // from within the handler).
    static void stop_find_service(oz::com::cpp_binding::Find_service_handle handle)
    {
        Impl::stop_find_service(std::move(handle));
    }

    // The instances offered at this moment (possibly none).
    static std::vector<Handle_type> find_service(const nx::com::runtime::Instance_id& instance)
    {
        return Impl::find_service(instance);
    }

    // Const, yet it hands out a mutable port, as constness does not reach through the pointer. The
    // constructor always sets m_port, so the reference is valid for the proxy's lifetime.
    oz::com::cpp_binding::proxy::Rport& port() const noexcept { return *m_port; }

private:
    std::unique_ptr<oz::com::cpp_binding::proxy::Rport> m_port;
};

// Left undefined on purpose of the specialisation below: a Signature that is not a function type
// fails to compile.
template <typename M, typename Signature>
class Method;

template <typename M, typename R, typename... Args>
class Method<M, R(Args...)> {
public:
    // The false marks an ordinary method; Field passes true in the same place for its getter.
    explicit Method(oz::com::cpp_binding::proxy::Rport& port)
        : m_impl(std::make_unique<oz::com::cpp_binding::proxy::Method_impl<M, false, R(Args...)>>(port))
    {}
    virtual ~Method() = default;

    // Decaying the declared types gives one form of parameter: a signature with std::string and
    // one with const std::string& both take const std::string& here.
    nx::com::Future<R> operator()(const std::decay_t<Args>&... arguments) const { return (*m_impl)(arguments...); }

private:
    std::unique_ptr<oz::com::cpp_binding::proxy::Method_impl<M, false, R(Args...)>> m_impl;
};

// The operations of a proxy event, shared by events and field notifiers.
template <typename E>
class Event_operations {
public:
    using Impl = oz::com::cpp_binding::proxy::Event_impl<E>;
    using Samples = typename Impl::Samples;

    // Like the other forwards, it reaches the implementation through subscriber(), so on a field
    // without notifier it throws before doing anything.
    void subscribe(std::uint8_t policy, std::size_t size) { subscriber().subscribe(policy, size); }
    void unsubscribe() { subscriber().unsubscribe(); }
    void set_receive_handler(std::function<void()> handler) { subscriber().set_receive_handler(std::move(handler)); }
    void unset_receive_handler() { subscriber().unset_receive_handler(); }
    void set_subscription_state_handler(std::function<void(oz::com::cpp_binding::Subscription_state)> handler)
    {
        subscriber().set_subscription_state_handler(std::move(handler));
    }
    void unset_subscription_state_handler() { subscriber().unset_subscription_state_handler(); }
    oz::com::cpp_binding::Subscription_state get_subscription_state() const
    {
        return subscriber().get_subscription_state();
    }
    bool update() { return subscriber().update(); }
    Samples get_cached_samples() const { return subscriber().get_cached_samples(); }
    void cleanup() { subscriber().cleanup(); }

    // Illegal_state_exception for a field without notifier.
    Impl& subscriber() const
    {
        // Null only for a Field whose F::notified is false; Event sets the pointer in its
        // constructor.
        if (!m_impl) {
            throw oz::com::Illegal_state_exception("Field has no notifier");
        }
        return *m_impl;
    }

protected:
    Event_operations() = default;
    // Protected and not virtual: the class serves only as a base, and deleting an object through a
    // pointer to it does not compile.
    ~Event_operations() = default;
    std::unique_ptr<Impl> m_impl;
};

template <typename E>
class Event : public Event_operations<E> {
public:
    explicit Event(oz::com::cpp_binding::proxy::Rport& port)
    {
        // The this-> is required because the base depends on E, and the compiler would not look up
        // a plain m_impl there.
        this->m_impl = std::make_unique<typename Event_operations<E>::Impl>(port, E::id);
    }
    virtual ~Event() = default;
};

// A proxy field: its getter and, for notified fields, the notifier's
// subscriber. A proxy field has no setter.
template <typename F>
class Field : public Event_operations<typename F::Notify> {
public:
    using FieldType = typename F::FieldType;

    explicit Field(oz::com::cpp_binding::proxy::Rport& port)
        : m_getter(std::make_unique<oz::com::cpp_binding::proxy::Method_impl<typename F::Get, true, FieldType()>>(port))
    {
        // Decided at compile time: without a notifier the branch is not instantiated, so F::Notify
        // needs no id, and m_impl stays null. F::Notify must still name a type, since the base
        // class uses it.
        if constexpr (F::notified) {
            this->m_impl = std::make_unique<typename Event_operations<typename F::Notify>::Impl>(port, F::Notify::id);
        }
    }
    virtual ~Field() = default;

    nx::com::Future<FieldType> Get() const { return (*m_getter)(); }

private:
    std::unique_ptr<oz::com::cpp_binding::proxy::Method_impl<typename F::Get, true, FieldType()>> m_getter;
};

} // namespace ara::com::internal::proxy
