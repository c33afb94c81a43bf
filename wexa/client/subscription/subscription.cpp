/*
 * Ties a REST event handle to a weakly held object and turns the event's asynchronous answers into
 * bool results by blocking on their futures.
 */
#include "wexa/subscription.h"

#include <utility>

#include "wexa/base_xobject.h"

namespace wexa {

Subscription::Subscription(ara::rest::Event event, std::weak_ptr<BaseXObject> object)
    : m_event(std::move(event)), m_object(std::move(object))
{
}

Subscription::~Subscription()
{
    m_object.reset();
}

bool Subscription::Unsubscribe()
{
    return m_event.Unsubscribe(ara::rest::Pointer<ara::rest::ogm::Object>()).get();
}

bool Subscription::Resubscribe()
{
    return m_event.Resubscribe().get();
}

} // namespace wexa
