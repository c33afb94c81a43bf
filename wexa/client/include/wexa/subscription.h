#pragma once

// wexa::Subscription: one event subscription a client-side proxy opened at a
// server. It ties the REST client's event handle to the proxy the
// notifications update, without keeping that proxy alive, and remembers
// the autosubscribe choice of the request.
//
// Not locked: callers that share a handle between threads serialise their
// use. Unsubscribe and Resubscribe wait for the event handle's future; on
// the REST client's own I/O thread that future is ready at once (the
// request is only sent), so they never block that thread.

#include <memory>

#include "ara/rest/event.h"
#include "ara/rest/uri.h"

namespace wexa {

class BaseXObject;

class Subscription {
public:
    Subscription(ara::rest::Event event, std::weak_ptr<BaseXObject> object);
    // The event handle goes last; a handle still subscribed then sends its
    // unsubscribe without waiting.
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void SetAutosubscribe(bool autosubscribe) { m_autosubscribe = autosubscribe; }
    bool IsAutosubscribe() const { return m_autosubscribe; }
    // Empty once the proxy is gone.
    std::shared_ptr<BaseXObject> GetObject() const { return m_object.lock(); }
    ara::rest::SubscriptionState GetSubscriptionState() const { return m_event.GetSubscriptionState(); }
    const ara::rest::Uri& GetUri() const { return m_event.GetUri(); }

    // The event handle's answer; an exception it carries passes through.
    bool Unsubscribe();
    bool Resubscribe();

private:
    ara::rest::Event m_event;
    std::weak_ptr<BaseXObject> m_object;
    bool m_autosubscribe = false;
};

} // namespace wexa
