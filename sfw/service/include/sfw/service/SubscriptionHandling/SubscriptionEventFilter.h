#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONEVENTFILTER_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONEVENTFILTER_H

// Passes the manager's announcements of added and removed subscriptions on
// only to the delegates registered for the subscription's URL path
// (equivalent under UrlPath's order: query parameters play no part, no
// prefix matching). The delegates are called without the filter's locks,
// so a delegate may register and withdraw registrations in its call; a
// withdrawal waits for a call of that delegate under way on another thread
// (the delegate's own mutex), and a withdrawn delegate is not called again.
// disconnect() waits for the filter's own calls under way on other threads
// (see CallsInFlight), outside every lock.

#include "sfw/service/SubscriptionHandling/CallsInFlight.h"
#include "sfw/service/SubscriptionHandling/SubscriptionManager.h"
#include "sfw/rest/Command/UrlPath.h"

#include <Poco/AbstractDelegate.h>
#include <Poco/Mutex.h>
#include <Poco/RWLock.h>
#include <Poco/SharedPtr.h>

#include <map>
#include <memory>

namespace Wexa {
namespace Service {

using AddEventDelegate = Poco::AbstractDelegate<SubscriptionAddedEventPayload>;
using RemoveEventDelegate = Poco::AbstractDelegate<SubscriptionRemovedEventPayload>;

template <class TDelegate>
using EventCollection = std::multimap<Command::UrlPath, Poco::SharedPtr<TDelegate>>;
using AdditionEventCollection = EventCollection<AddEventDelegate>;
using RemovalEventCollection = EventCollection<RemoveEventDelegate>;

class SubscriptionEventFilter {
public:
    SubscriptionEventFilter() = default;
    SubscriptionEventFilter(const SubscriptionEventFilter&) = delete;
    SubscriptionEventFilter& operator=(const SubscriptionEventFilter&) = delete;
    ~SubscriptionEventFilter() = default;

    bool registerEvent(const Command::UrlPath& path, const AddEventDelegate& delegate);
    bool registerEvent(const Command::UrlPath& path, const RemoveEventDelegate& delegate);
    bool removeEvent(const Command::UrlPath& path, const AddEventDelegate& delegate);
    bool removeEvent(const Command::UrlPath& path, const RemoveEventDelegate& delegate);

    void connect(SubscriptionManager& manager);
    void disconnect(SubscriptionManager& manager);

    void notifyAdditions(SubscriptionAddedEventPayload& payload);
    void notifyRemovals(SubscriptionRemovedEventPayload& payload);

protected:
    // disconnect() without its wait.
    void detach(SubscriptionManager& manager);
    // The filter's calls from the manager's events; a derived part counts
    // its own calls here too, so that one wait covers all of them.
    const std::shared_ptr<Detail::CallsInFlight>& calls() const { return m_calls; }

private:
    const std::shared_ptr<Detail::CallsInFlight> m_calls = std::make_shared<Detail::CallsInFlight>();
    Poco::RWLock m_additionLock;
    Poco::Mutex m_removalMutex;
    AdditionEventCollection m_additionEvents;
    RemovalEventCollection m_removalEvents;
};

}  // namespace Service
}  // namespace Wexa

#endif
