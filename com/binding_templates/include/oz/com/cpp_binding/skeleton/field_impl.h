#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "nx/com/future.h"
#include "oz/com/cpp_binding/skeleton/event_impl.h"
#include "oz/com/cpp_binding/skeleton/field_handler.h"
#include "oz/com/cpp_binding/skeleton/method_impl.h"
#include "oz/com/cpp_binding/skeleton/pport.h"
#include "oz/com/exceptions.h"

namespace oz::com::cpp_binding::skeleton {

namespace detail {
[[noreturn]] void throw_get_not_ready(std::uint16_t method_id);
[[noreturn]] void throw_set_not_ready();
[[noreturn]] void throw_notify_not_ready(std::uint16_t event_id);
void trace_field_handler_exception(const Pport& port, bool setter) noexcept;
} // namespace detail

// The value a field keeps; readers share the lock, stores take it alone.
template <typename T>
struct Field_buffer {
    bool has_value{false};
    std::optional<T> value;
    mutable std::shared_timed_mutex mutex;
    // Runs after every store (the notifier); empty for fields without one.
    std::function<void(const Field_buffer&)> on_update;

    void store(const T& next)
    {
        {
            std::unique_lock<std::shared_timed_mutex> lock(mutex);
            if (!has_value) {
                value.emplace(next);
                has_value = true;
            } else {
                *value = next;
            }
        }
        if (on_update) {
            on_update(*this);
        }
    }

    bool ready() const
    {
        std::shared_lock<std::shared_timed_mutex> lock(mutex);
        return has_value;
    }
};

// Everything of one field that a late reply may still touch; shared by the
// field and the continuations of its setter, so neither outlives the other's
// memory.
template <typename T>
struct Field_state {
    using Get_handler = std::function<nx::com::Future<T>()>;
    using Set_handler = std::function<nx::com::Future<T>(const T&)>;

    Field_buffer<T> buffer;
    // The application may register a handler again while calls run on the
    // provider pool: a call takes its own reference to the handler it runs
    // (a short hold of the mutex), so that what a replaced handler captured
    // lives until its last call has returned. Empty: none registered.
    mutable std::mutex handlers_mutex;
    std::shared_ptr<const Get_handler> get_handler;
    std::shared_ptr<const Set_handler> set_handler;

    std::shared_ptr<const Get_handler> current_get_handler() const
    {
        std::lock_guard<std::mutex> lock(handlers_mutex);
        return get_handler;
    }
    std::shared_ptr<const Set_handler> current_set_handler() const
    {
        std::lock_guard<std::mutex> lock(handlers_mutex);
        return set_handler;
    }
    // Serialises the updates of the field; guards `notifier`.
    std::mutex notify_mutex;
    const Event_impl<void>* notifier{nullptr};
};

// Flags of a field: which parts it has, and their ids.
struct Field_access {
    bool settable;
    bool notified;
    std::uint16_t get_id;
    std::uint16_t set_id;
    std::uint16_t notify_id;
};

// The parts of one field of a skeleton: buffer, getter, setter, notifier.
template <typename T>
class Field_impl {
public:
    Field_impl(Pport& port, Method_dispatcher& dispatcher, Field_handler& checks, const Field_access& access)
        : m_port(port), m_state(std::make_shared<Field_state<T>>())
    {
        auto* state = m_state.get();
        m_getter =
            std::make_unique<Getter>(access.get_id, port, dispatcher, [state, &port]() { return get(*state, port); });
        checks.register_offer_cond_check([state, id = access.get_id] {
            if (!state->buffer.ready() && !state->current_get_handler()) {
                detail::throw_get_not_ready(id);
            }
        });
        if (access.settable) {
            m_setter = std::make_unique<Setter>(
                access.set_id, port, dispatcher,
                [shared = m_state, &port](const T& requested) { return set(shared, port, requested); });
            checks.register_offer_cond_check([state] {
                if (!state->current_set_handler()) {
                    detail::throw_set_not_ready();
                }
            });
        }
        if (access.notified) {
            m_notifier = std::make_unique<Event_impl<void>>(port, access.notify_id, [state] { notify(*state, true); });
            {
                std::lock_guard<std::mutex> lock(state->notify_mutex);
                state->notifier = m_notifier.get();
            }
            checks.register_offer_cond_check([state, id = access.notify_id] {
                std::lock_guard<std::mutex> lock(state->notify_mutex);
                if (!state->buffer.ready()) {
                    detail::throw_notify_not_ready(id);
                }
            });
            state->buffer.on_update = [state](const Field_buffer<T>&) { notify(*state, false); };
        }
    }

    ~Field_impl()
    {
        {
            std::lock_guard<std::mutex> lock(m_state->notify_mutex);
            m_state->notifier = nullptr;
        }
        m_notifier.reset();
    }

    Field_impl(const Field_impl&) = delete;
    Field_impl& operator=(const Field_impl&) = delete;

    void update(const T& value) { m_state->buffer.store(value); }
    void register_get_handler(std::function<nx::com::Future<T>()> handler)
    {
        replace(m_state->get_handler, std::move(handler));
    }
    void register_set_handler(std::function<nx::com::Future<T>(const T&)> handler)
    {
        replace(m_state->set_handler, std::move(handler));
    }

    const Field_state<T>& state() const noexcept { return *m_state; }
    Event_impl<void>* notifier() const noexcept { return m_notifier.get(); }

private:
    using Getter = Method_impl<void, true, T()>;
    using Setter = Method_impl<void, true, T(const T&)>;

    // Takes the handler's place under the mutex; the one it replaces goes
    // after it (here, or with its last call still running), never under the
    // mutex, as its captures may reach anything.
    template <typename Handler>
    void replace(std::shared_ptr<const Handler>& place, Handler handler)
    {
        auto next = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
        std::lock_guard<std::mutex> lock(m_state->handlers_mutex);
        place.swap(next);
    }

    static nx::com::Future<T> get(Field_state<T>& state, const Pport& port)
    {
        if (const auto handler = state.current_get_handler()) {
            try {
                return (*handler)();
            } catch (...) {
                detail::trace_field_handler_exception(port, false);
                throw;
            }
        }
        nx::com::Promise<T> promise;
        {
            std::shared_lock<std::shared_timed_mutex> lock(state.buffer.mutex);
            if (!state.buffer.has_value) {
                throw oz::com::Illegal_state_exception("Field has no value");
            }
            promise.set_value(*state.buffer.value);
        }
        return promise.get_future();
    }

    static nx::com::Future<T> set(std::shared_ptr<Field_state<T>> state, const Pport& port, const T& requested)
    {
        nx::com::Future<T> accepted;
        try {
            const auto handler = state->current_set_handler();
            if (!handler) {
                throw oz::com::Illegal_state_exception("Field has no set handler");
            }
            accepted = (*handler)(requested);
        } catch (...) {
            detail::trace_field_handler_exception(port, true);
            throw;
        }
        // The accepted value is stored (and notified) once the handler's
        // future completes; a failed future stores nothing.
        return accepted.then([state](nx::com::Future<T>&& done) {
            T value = done.get();
            state->buffer.store(value);
            return value;
        });
    }

    // Sends the buffer's value under the notifier's mutex, so updates of one
    // field leave one at a time; `requested` answers a consumer's request.
    static void notify(Field_state<T>& state, bool requested)
    {
        std::lock_guard<std::mutex> order(state.notify_mutex);
        if (state.notifier == nullptr) {
            return;
        }
        std::shared_lock<std::shared_timed_mutex> lock(state.buffer.mutex);
        if (!state.buffer.has_value) {
            return;
        }
        state.notifier->send(*state.buffer.value, requested);
    }

    Pport& m_port;
    std::shared_ptr<Field_state<T>> m_state;
    std::unique_ptr<Getter> m_getter;
    std::unique_ptr<Setter> m_setter;
    std::unique_ptr<Event_impl<void>> m_notifier;
};

} // namespace oz::com::cpp_binding::skeleton
