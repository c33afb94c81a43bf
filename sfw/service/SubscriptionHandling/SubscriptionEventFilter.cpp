#include "sfw/service/SubscriptionHandling/SubscriptionEventFilter.h"

#include "SubscriptionLog.h"
#include "sfw/service/SubscriptionHandling/ConcurrentDelegate.h"

#include <cassert>

namespace Wexa {

// Entries whose path is equivalent to the given one (neither orders first).
template <class TDelegate>
typename Service::EventCollection<TDelegate>::const_iterator findPair(
    const Command::UrlPath& path, const TDelegate& delegate, const Service::EventCollection<TDelegate>& collection)
{
    const auto range = collection.equal_range(path);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->equals(delegate)) {
            return it;
        }
    }
    return collection.end();
}

template <class TDelegate, class TPayload>
void notify(const Command::UrlPath& path, TPayload& payload, const Service::EventCollection<TDelegate>& collection)
{
    const auto range = collection.equal_range(path);
    for (auto it = range.first; it != range.second;) {
        assert(!it->second.isNull());
        // The call holds its own reference: a delegate may remove its own
        // registration while it runs.
        Poco::SharedPtr<TDelegate> delegate = it->second;
        ++it;
        delegate->notify(nullptr, payload);
    }
}

namespace Service {

using FilterAddDelegate = Detail::ConcurrentDelegate<SubscriptionEventFilter, SubscriptionAddedEventPayload>;
using FilterRemoveDelegate = Detail::ConcurrentDelegate<SubscriptionEventFilter, SubscriptionRemovedEventPayload>;

bool SubscriptionEventFilter::registerEvent(const Command::UrlPath& path, const AddEventDelegate& delegate)
{
    if (!path.isValid()) {
        SUBSCR_WARNING("can't register event-filter of addition for invalid URI: \"" << path.getUri().toString()
                                                                                     << "\"");
        return false;
    }
    Poco::ScopedWriteRWLock lock(m_additionLock);
    if (findPair(path, delegate, m_additionEvents) != m_additionEvents.end()) {
        SUBSCR_WARNING("duplicate event-filter registration of addition for URI: \"" << path.getUri().toString()
                                                                                     << "\"");
        return false;
    }
    m_additionEvents.emplace(path, Poco::SharedPtr<AddEventDelegate>(delegate.clone()));
    return true;
}

bool SubscriptionEventFilter::registerEvent(const Command::UrlPath& path, const RemoveEventDelegate& delegate)
{
    if (!path.isValid()) {
        SUBSCR_WARNING("can't register event-filter of removal for invalid URI: \"" << path.getUri().toString()
                                                                                    << "\"");
        return false;
    }
    Poco::Mutex::ScopedLock lock(m_removalMutex);
    if (findPair(path, delegate, m_removalEvents) != m_removalEvents.end()) {
        SUBSCR_WARNING("duplicate event-filter registration of removal for URI: \"" << path.getUri().toString()
                                                                                    << "\"");
        return false;
    }
    m_removalEvents.emplace(path, Poco::SharedPtr<RemoveEventDelegate>(delegate.clone()));
    return true;
}

bool SubscriptionEventFilter::removeEvent(const Command::UrlPath& path, const AddEventDelegate& delegate)
{
    Poco::ScopedWriteRWLock lock(m_additionLock);
    const auto it = findPair(path, delegate, m_additionEvents);
    if (it == m_additionEvents.end()) {
        return false;
    }
    m_additionEvents.erase(it);
    return true;
}

bool SubscriptionEventFilter::removeEvent(const Command::UrlPath& path, const RemoveEventDelegate& delegate)
{
    Poco::Mutex::ScopedLock lock(m_removalMutex);
    const auto it = findPair(path, delegate, m_removalEvents);
    if (it == m_removalEvents.end()) {
        return false;
    }
    m_removalEvents.erase(it);
    return true;
}

void SubscriptionEventFilter::connect(SubscriptionManager& manager)
{
    manager.SubscriptionAdded += FilterAddDelegate(this, &SubscriptionEventFilter::notifyAdditions);
    manager.SubscriptionRemoved += FilterRemoveDelegate(this, &SubscriptionEventFilter::notifyRemovals);
}

void SubscriptionEventFilter::disconnect(SubscriptionManager& manager)
{
    manager.SubscriptionAdded -= FilterAddDelegate(this, &SubscriptionEventFilter::notifyAdditions);
    manager.SubscriptionRemoved -= FilterRemoveDelegate(this, &SubscriptionEventFilter::notifyRemovals);
}

void SubscriptionEventFilter::notifyAdditions(SubscriptionAddedEventPayload& payload)
{
    Poco::ScopedReadRWLock lock(m_additionLock);
    Wexa::notify(payload.subscription.getUrlPath(), payload, m_additionEvents);
}

void SubscriptionEventFilter::notifyRemovals(SubscriptionRemovedEventPayload& payload)
{
    Poco::Mutex::ScopedLock lock(m_removalMutex);
    Wexa::notify(payload.subscription.getUrlPath(), payload, m_removalEvents);
}

}  // namespace Service
}  // namespace Wexa
