#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_CONCURRENTDELEGATE_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_CONCURRENTDELEGATE_H

// A member-function delegate for Poco::BasicEvent that lets several threads
// call it at once. Poco::Delegate holds its own mutex for the whole call, so
// one slow listener (a vetting or notification that asks a database) would
// hold up every websocket that subscribes meanwhile. This one only counts
// its calls, in the receiver's CallsInFlight.
//
// Poco disables a removed delegate under the event's mutex, so disable()
// only refuses further calls and waits for nothing: a call under way that
// raises, joins or leaves the same event would otherwise wait for that
// mutex while the removal waits for the call. The receiver waits for its
// calls under way after the removal, outside every lock
// (CallsInFlight::awaitOthers).

#include "sfw/service/SubscriptionHandling/CallsInFlight.h"

#include <Poco/AbstractDelegate.h>

#include <memory>

namespace Wexa {
namespace Service {
namespace Detail {

template <class TObj, class TArgs>
class ConcurrentDelegate : public Poco::AbstractDelegate<TArgs> {
public:
    using NotifyMethod = void (TObj::*)(TArgs&);

    ConcurrentDelegate(TObj* obj, NotifyMethod method, std::shared_ptr<CallsInFlight> calls)
        : m_receiver(obj), m_method(method), m_calls(std::move(calls))
    {
    }
    ConcurrentDelegate(const ConcurrentDelegate& other)
        : Poco::AbstractDelegate<TArgs>(other), m_receiver(other.m_receiver), m_method(other.m_method),
          m_calls(other.m_calls)
    {
    }

    bool notify(const void*, TArgs& arguments) override
    {
        if (m_calls->enter([this]() -> const void* { return m_disabled ? nullptr : this; }) == nullptr) {
            return false;
        }
        struct Leave {
            ConcurrentDelegate* self;
            ~Leave() { self->m_calls->leave(self); }
        } leave{this};
        (m_receiver->*m_method)(arguments);
        return true;
    }

    bool equals(const Poco::AbstractDelegate<TArgs>& other) const override
    {
        const auto* that = dynamic_cast<const ConcurrentDelegate*>(other.unwrap());
        return that != nullptr && that->m_receiver == m_receiver && that->m_method == m_method;
    }

    Poco::AbstractDelegate<TArgs>* clone() const override { return new ConcurrentDelegate(*this); }

    void disable() override
    {
        m_calls->locked([this] { m_disabled = true; });
    }

private:
    TObj* const m_receiver;
    const NotifyMethod m_method;
    // Shared with the receiver; outlives it while an event's copy of its
    // delegates still holds this one.
    const std::shared_ptr<CallsInFlight> m_calls;
    bool m_disabled = false;  // under m_calls' mutex
};

}  // namespace Detail
}  // namespace Service
}  // namespace Wexa

#endif
