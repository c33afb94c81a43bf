#pragma once

// A binding's subscription to one dispatcher event. Unlike Poco::Delegate it
// has no mutex of its own: the binding's handling gate, shared with every
// copy the event keeps, is held while the binding is called, and the binding
// closes it to stop its deliveries, waiting there for one running on another
// thread. The event removes a delegate under its own mutex; since removal
// then waits for nothing, a handler may add or remove subscriptions of the
// very event that delivers it while its binding is released on another
// thread. The gate outlives the binding, so a copy the event still calls
// after the binding went finds it closed and calls nothing.

#include <atomic>
#include <memory>
#include <utility>

#include <Poco/AbstractDelegate.h>
#include <Poco/Mutex.h>

namespace OEMInterface {

struct HandlingGate {
    Poco::Mutex mutex;     // recursive: a handler may release its own binding
    bool closed = false;   // guarded by mutex
};

template <class TObj, class TArgs>
class BindingDelegate final : public Poco::AbstractDelegate<TArgs> {
public:
    using Method = void (TObj::*)(TArgs&);

    BindingDelegate(TObj* receiver, Method method, std::shared_ptr<HandlingGate> gate)
        : m_receiver(receiver), m_method(method), m_gate(std::move(gate))
    {
    }
    BindingDelegate(const BindingDelegate& other)
        : Poco::AbstractDelegate<TArgs>(other), m_receiver(other.m_receiver), m_method(other.m_method),
          m_gate(other.m_gate), m_enabled(other.m_enabled.load())
    {
    }
    BindingDelegate& operator=(const BindingDelegate&) = delete;

    bool notify(const void*, TArgs& arguments) override
    {
        Poco::Mutex::ScopedLock lock(m_gate->mutex);
        if (m_gate->closed || !m_enabled.load()) {
            return false;
        }
        (m_receiver->*m_method)(arguments);
        return true;
    }
    bool equals(const Poco::AbstractDelegate<TArgs>& other) const override
    {
        const auto* same = dynamic_cast<const BindingDelegate*>(other.unwrap());
        return same != nullptr && same->m_gate == m_gate && same->m_method == m_method;
    }
    Poco::AbstractDelegate<TArgs>* clone() const override { return new BindingDelegate(*this); }
    // Removed from its event: a notification already under way skips it.
    void disable() override { m_enabled.store(false); }

private:
    TObj* m_receiver;
    Method m_method;
    std::shared_ptr<HandlingGate> m_gate;
    std::atomic<bool> m_enabled{true};
};

} // namespace OEMInterface
