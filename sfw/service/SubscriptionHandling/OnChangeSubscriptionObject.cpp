#include "sfw/service/SubscriptionHandling/OnChangeSubscriptionObject.h"

#include "SubscriptionLog.h"

namespace Wexa {
namespace Service {

SubscriptionSurveillance WATCHDOG;

OnChangeSubscriptionObject::OnChangeSubscriptionObject(const Net::WebSocketProxy& socket,
                                                       const Command::WebSocketRequestObject& request,
                                                       SubscriptionSurveillance& surveillance)
    : SubscriptionObject(socket, request), m_surveillance(surveillance), m_updateLimit(getUpdateLimitTimeSpan())
{
    initializeDataCompare(request);
}

OnChangeSubscriptionObject::~OnChangeSubscriptionObject()
{
    m_surveillance.remove(this);
}

void OnChangeSubscriptionObject::initializeDataCompare(const Command::WebSocketRequestObject& request)
{
    switch (request.getUrlPath().getCharacteristic()) {
    case Command::UrlPath::ROOT:
    case Command::UrlPath::SERVICE:
    case Command::UrlPath::SERVICE_RESOURCE:
        m_dataComparer = &SubscriptionObject::isEqualDataList;
        break;
    default:
        m_dataComparer = &SubscriptionObject::isEqualData;
        break;
    }
    m_surveillance.add(this);
}

bool OnChangeSubscriptionObject::canSendNow() const
{
    return getLastUpdate().elapsed() >= m_updateLimit;
}

uint32_t OnChangeSubscriptionObject::getIdleTime() const
{
    if (!isInitialized()) {
        return 10;
    }
    const Poco::Clock::ClockDiff left = m_updateLimit - getLastUpdate().elapsed();
    return left <= 0 ? 0 : static_cast<uint32_t>(left / 1000);
}

bool OnChangeSubscriptionObject::isNewNotification(const NotificationPtr& notification) const
{
    if (m_dataComparer == nullptr) {
        return true;
    }
    return !m_dataComparer(getLastNotificationData(), notification);
}

SubscriptionObject::NotificationPtr OnChangeSubscriptionObject::subscribedDataChanged(const NotificationPtr& payload)
{
    m_surveillance.update(this, SubscriptionSurveillance::TRIGGERED);
    NotificationPtr notification;
    if (isInitialized()) {
        if (!payload.isNull()) {
            notification = copyNotification(payload);
        } else if (canSendNow()) {
            m_surveillance.update(this, SubscriptionSurveillance::START_LOADING_DATA);
            notification = loadNotificationData();
            m_surveillance.update(this, SubscriptionSurveillance::FINISHED_LOADING_DATA);
        }
    } else {
        SUBSCR_WARNING("subscribedDataChanged" << ": can't send update yet - subscription is not fully initialised");
    }
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    m_hasPendingUpdate = true;
    m_pendingNotification = nullptr;
    if (notification.isNull() || sendUpdate(notification) != REMOVE_FROM_SCHEDULE) {
        SUBSCR_DEBUG("subscribedDataChanged" << ": can't send update directly - forward it to scheduler");
        schedule();
    }
    return notification;
}

SubscriptionObject::PostUpdateAction OnChangeSubscriptionObject::sendUpdate(const NotificationPtr& notification)
{
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    if (m_hasPendingUpdate) {
        SUBSCR_DEBUG("OnChangeSubscriptionObject: send update for " << getEvent().toString());
        if (!canSendNow()) {
            m_pendingNotification = notification;
            SUBSCR_DEBUG("sendUpdate" << ": can't send now - keep scheduled.");
            return KEEP_SCHEDULED;
        }
        if (!notification.isNull()) {
            m_surveillance.update(this, SubscriptionSurveillance::SENDING_UPDATE);
            if (isNewNotification(notification)) {
                SUBSCR_TRACE("sendUpdate" << ": data is changed - send update");
                send(notification);
            } else {
                SUBSCR_TRACE("sendUpdate" << ": data is unchanged - skip update");
            }
        }
    }
    m_surveillance.update(this, SubscriptionSurveillance::FINISHED);
    m_hasPendingUpdate = false;
    return REMOVE_FROM_SCHEDULE;
}

SubscriptionObject::PostUpdateAction OnChangeSubscriptionObject::tryToSendUpdate()
{
    NotificationPtr notification;
    {
        Poco::Mutex::ScopedLock lock(m_updateMutex);
        if (!m_hasPendingUpdate) {
            SUBSCR_WARNING("tryToSendUpdate" << ": no change pending.");
            return REMOVE_FROM_SCHEDULE;
        }
        if (!isInitialized()) {
            SUBSCR_WARNING("tryToSendUpdate" << ": subscription is not fully initialised yet.");
            return KEEP_SCHEDULED;
        }
        notification = m_pendingNotification;
        m_pendingNotification = nullptr;
    }
    if (notification.isNull()) {
        if (!canSendNow()) {
            // Not yet. Asked once more below, the limit could pass between
            // the two questions and the change would be dropped unsent.
            return KEEP_SCHEDULED;
        }
        // Loaded only once the limit allows a send, so the client gets the
        // state after the last change, not one held since.
        m_surveillance.update(this, SubscriptionSurveillance::START_LOADING_DATA);
        notification = loadNotificationData();
        m_surveillance.update(this, SubscriptionSurveillance::FINISHED_LOADING_DATA);
    }
    return sendUpdate(notification);
}

}  // namespace Service
}  // namespace Wexa
