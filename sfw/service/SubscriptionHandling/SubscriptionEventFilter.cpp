#include "sfw/service/SubscriptionHandling/SubscriptionEventFilter.h"

#include "SubscriptionLog.h"
#include "sfw/service/SubscriptionHandling/ConcurrentDelegate.h"

#include <cassert>
#include <vector>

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

// The delegates of the path, taken under the collection's lock and called
// after it: a delegate may withdraw registrations (its own or another's)
// while it runs. One withdrawn meanwhile is disabled and answers nothing.
template <class TDelegate>
std::vector<Poco::SharedPtr<TDelegate>> delegatesOf(const Command::UrlPath& path,
                                                    const Service::EventCollection<TDelegate>& collection)
{
    std::vector<Poco::SharedPtr<TDelegate>> delegates;
    const auto range = collection.equal_range(path);
    for (auto it = range.first; it != range.second; ++it) {
        assert(!it->second.isNull());
        delegates.push_back(it->second);
    }
    return delegates;
}

template <class TDelegate, class TPayload>
void notify(const std::vector<Poco::SharedPtr<TDelegate>>& delegates, TPayload& payload)
{
    for (Poco::SharedPtr<TDelegate> delegate : delegates) {
        delegate->notify(nullptr, payload);
    }
}

// Takes the entry out under the collection's lock, then disables it after
// the lock: that waits for a call of it under way on another thread (a Poco
// delegate holds its own mutex for a call), so that none runs once the
// removal returned; a call on this thread, which removes it from inside,
// goes on.
template <class TGuard, class TLock, class TDelegate>
bool withdraw(TLock& lockable, const Command::UrlPath& path, const TDelegate& delegate,
              Service::EventCollection<TDelegate>& collection)
{
    Poco::SharedPtr<TDelegate> removed;
    {
        TGuard lock(lockable);
        const auto it = findPair(path, delegate, collection);
        if (it == collection.end()) {
            return false;
        }
        removed = it->second;
        collection.erase(it);
    }
    removed->disable();
    return true;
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
    return withdraw<Poco::ScopedWriteRWLock>(m_additionLock, path, delegate, m_additionEvents);
}

bool SubscriptionEventFilter::removeEvent(const Command::UrlPath& path, const RemoveEventDelegate& delegate)
{
    return withdraw<Poco::Mutex::ScopedLock>(m_removalMutex, path, delegate, m_removalEvents);
}

void SubscriptionEventFilter::connect(SubscriptionManager& manager)
{
    manager.SubscriptionAdded += FilterAddDelegate(this, &SubscriptionEventFilter::notifyAdditions, m_calls);
    manager.SubscriptionRemoved += FilterRemoveDelegate(this, &SubscriptionEventFilter::notifyRemovals, m_calls);
}

void SubscriptionEventFilter::detach(SubscriptionManager& manager)
{
    manager.SubscriptionAdded -= FilterAddDelegate(this, &SubscriptionEventFilter::notifyAdditions, m_calls);
    manager.SubscriptionRemoved -= FilterRemoveDelegate(this, &SubscriptionEventFilter::notifyRemovals, m_calls);
}

void SubscriptionEventFilter::disconnect(SubscriptionManager& manager)
{
    detach(manager);
    m_calls->awaitOthers();
}

void SubscriptionEventFilter::notifyAdditions(SubscriptionAddedEventPayload& payload)
{
    std::vector<Poco::SharedPtr<AddEventDelegate>> delegates;
    {
        Poco::ScopedReadRWLock lock(m_additionLock);
        delegates = delegatesOf(payload.subscription.getUrlPath(), m_additionEvents);
    }
    Wexa::notify(delegates, payload);
}

void SubscriptionEventFilter::notifyRemovals(SubscriptionRemovedEventPayload& payload)
{
    std::vector<Poco::SharedPtr<RemoveEventDelegate>> delegates;
    {
        Poco::Mutex::ScopedLock lock(m_removalMutex);
        delegates = delegatesOf(payload.subscription.getUrlPath(), m_removalEvents);
    }
    Wexa::notify(delegates, payload);
}

}  // namespace Service
}  // namespace Wexa
