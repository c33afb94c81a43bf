#include "sfw/service/SubscriptionHandling/PeriodicSubscriptionObject.h"

#include <algorithm>

namespace Wexa {
namespace Service {

const Poco::Clock::ClockDiff PeriodicSubscriptionObject::MIN_INTERVAL = 10 * 1000;

PeriodicSubscriptionObject::PeriodicSubscriptionObject(const Net::WebSocketProxy& socket,
                                                       const Command::WebSocketRequestObject& request)
    : SubscriptionObject(socket, request),
      m_interval(request.hasInterval() ? std::max(request.getIntervalTimeSpan(), MIN_INTERVAL) : MIN_INTERVAL)
{
}

Poco::Clock::ClockVal PeriodicSubscriptionObject::dueAt() const
{
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    return m_nextDue != 0 ? m_nextDue : getLastUpdate().raw() + m_interval;
}

bool PeriodicSubscriptionObject::canSendNow() const
{
    return Poco::Clock().raw() >= dueAt();
}

Poco::Clock::ClockDiff PeriodicSubscriptionObject::nextPeriodicUpdate() const
{
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    // With nothing sent yet, the looks are paced from the last idle look.
    const Poco::Clock::ClockDiff left = getLastNotificationData().isNull()
                                            ? m_interval - m_lastIdleLook.elapsed()
                                            : dueAt() - Poco::Clock().raw();
    return left <= 0 ? 0 : left;
}

uint32_t PeriodicSubscriptionObject::getIdleTime() const
{
    return static_cast<uint32_t>(nextPeriodicUpdate() / 1000);
}

void PeriodicSubscriptionObject::handleNewScheduler() const
{
    schedule();
}

SubscriptionObject::NotificationPtr PeriodicSubscriptionObject::subscribedDataChanged(const NotificationPtr& payload)
{
    uint64_t change = 0;
    {
        Poco::Mutex::ScopedLock lock(m_updateMutex);
        if (!isInitialized()) {
            // Data loaded now could reach the client after the initial
            // update's, which may be newer; the first look after the initial
            // update loads afresh instead.
            m_reloadAfterInitial = true;
            return payload;
        }
        change = ++m_changeCount;
    }
    NotificationPtr notification = payload.isNull() ? loadNotificationData() : copyNotification(payload);
    adopt(notification, change);
    return notification;
}

void PeriodicSubscriptionObject::adopt(const NotificationPtr& notification, uint64_t change)
{
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    if (change > m_currentChange) {
        m_currentNotification = notification;
        m_currentChange = change;
    }
}

SubscriptionObject::PostUpdateAction PeriodicSubscriptionObject::tryToSendUpdate()
{
    uint64_t reload = 0;
    {
        Poco::Mutex::ScopedLock lock(m_updateMutex);
        // Nothing before the initial update: the acknowledgement comes first.
        if (!isInitialized()) {
            m_lastIdleLook.update();
            return KEEP_SCHEDULED;
        }
        if (m_reloadAfterInitial) {
            m_reloadAfterInitial = false;
            reload = ++m_changeCount;
        }
    }
    if (reload != 0) {
        // Without the lock, as every load: a slow source holds up no other
        // caller of this subscription.
        const NotificationPtr fresh = loadNotificationData();
        if (!fresh.isNull()) {
            adopt(fresh, reload);
        }
    }
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    if (m_currentNotification.isNull()) {
        m_currentNotification = getLastNotificationData();
        if (m_currentNotification.isNull()) {
            m_lastIdleLook.update();
            return KEEP_SCHEDULED;
        }
    }
    if (canSendNow()) {
        // A copy gets the new time stamp: the current one may be read by
        // another member of its group meanwhile.
        NotificationPtr stamped(new Command::WebSocketResponseObject(*m_currentNotification));
        stamped->setTimeStamp();
        m_currentNotification = stamped;
        const Poco::Clock::ClockVal due = dueAt();
        send(stamped);
        const Poco::Clock::ClockVal now = Poco::Clock().raw();
        m_nextDue = due + m_interval > now ? due + m_interval : now + m_interval;
    }
    return KEEP_SCHEDULED;
}

}  // namespace Service
}  // namespace Wexa
