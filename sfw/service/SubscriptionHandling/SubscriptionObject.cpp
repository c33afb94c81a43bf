#include "sfw/service/SubscriptionHandling/SubscriptionObject.h"

#include "SubscriptionLog.h"
#include "sfw/util/LogPace.h"
#include "sfw/service/SubscriptionHandling/OnChangeSubscriptionObject.h"
#include "sfw/service/SubscriptionHandling/PeriodicSubscriptionObject.h"
#include "sfw/service/SubscriptionHandling/SubscriptionUpdater.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <cassert>
#include <exception>
#include <typeinfo>

namespace Wexa {

const std::string PROPERTY_KEY_UUID = "id";

namespace Service {

namespace {

std::atomic<uint64_t> nextSubscriptionSerial{1};

// Clients subscribe as often as they like, also to what the data source
// cannot load (a query it refuses): a load that fails is said once a period
// for every subscription of the process (trivially destructible, so no
// thread meets it destroyed at exit), each one at debug priority.
Util::LogPace loadFailures;

void sayLoadFailed(const std::string& text)
{
    std::uint64_t heldBack = 0;
    if (sfw_subscr::logActive(Poco::Message::PRIO_ERROR) && loadFailures.admit(heldBack)) {
        SUBSCR_ERROR(text << Util::LogPace::heldBackText(heldBack));
    } else {
        SUBSCR_DEBUG(text);
    }
}

}  // namespace

SubscriptionObject::SubscriptionObjectPtr SubscriptionObject::Create(const Net::WebSocketProxy& socket,
                                                                     const Command::WebSocketRequestObject& request)
{
    if (request.hasInterval()) {
        return SubscriptionObjectPtr(new PeriodicSubscriptionObject(socket, request));
    }
    return SubscriptionObjectPtr(new OnChangeSubscriptionObject(socket, request));
}

SubscriptionObject::SubscriptionObject(const Net::WebSocketProxy& socket,
                                       const Command::WebSocketRequestObject& request)
    : SubscriptionRequest(request, socket), m_wsProxy(socket), m_lastUpdate(0), m_serial(nextSubscriptionSerial++)
{
    // The subscription keeps a JSON object of its own, not the request's.
    Poco::JSON::Object* json = request.getJson();
    if (json == nullptr) {
        throw Poco::AssertionViolationException("subscription request without JSON object");
    }
    const Poco::JSON::Object copy(*json);
    copyAndInitFromJsonObject(copy);
    if (!request.hasUpdateLimit()) {
        SUBSCR_DEBUG("New subscription without updateLimit - using default value of " << getUpdateLimit() << "ms.");
    }
    const auto paging = getFirstCriterion<Command::Paging>();
    if (paging && paging->isValid() && paging->getType() != Command::Paging::TYPE_TOTAL) {
        switch (paging->getPagingRequestType()) {
        case Command::Paging::OFFSET_LIMIT:
            m_pagingObjectCheckType = REMOVE;
            break;
        case Command::Paging::OFFSET:
            m_pagingObjectCheckType = NEXT_LINK;
            break;
        default:
            m_pagingObjectCheckType = ONE_PAGE;
            break;
        }
    }
}

void SubscriptionObject::setScheduler(SubscriptionUpdater* schedulerPtr)
{
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    m_scheduler = schedulerPtr;
    handleNewScheduler();
}

void SubscriptionObject::schedule() const
{
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    if (m_scheduler == nullptr) {
        SUBSCR_WARNING("schedule" << ": scheduler not set, subscription object is not fully initialised");
        return;
    }
    m_scheduler->schedule(this);
}

void SubscriptionObject::initialUpdate()
{
    {
        Poco::Mutex::ScopedLock lock(m_updateMutex);
        if (m_initialized) {
            return;
        }
    }
    NotificationPtr notification;
    try {
        notification = loadNotificationData();
    } catch (const std::exception& e) {
        // Counts as a load that found nothing: the subscription waits for
        // the next change instead of being looked at again and again.
        sayLoadFailed("Failed to retrieve subscription data for subscription " + getEvent().toString() + ": " +
                      e.what());
    }
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    if (m_initialized) {
        return;  // another thread sent it meanwhile
    }
    SUBSCR_DEBUG("initialUpdate" << ": send initial update for subscription " << getEvent().toString());
    send(notification);
    m_initialized = true;
}

SubscriptionObject::NotificationPtr SubscriptionObject::loadNotificationData() const
{
    ISubscriptionDataSource* source = getDataSource();
    if (source == nullptr) {
        SUBSCR_ERROR("Failed to retrieve subscription data - no data source defined");
        return {};
    }
    SUBSCR_TRACE("Loading data for subscription '" << getEvent().toString() << "'");
    NotificationPtr notification(new Command::WebSocketResponseObject(*this));
    notification->setStatus("");
    notification->setEvent(getEvent());
    notification->setType(Command::WebSocketRequestObject::TYPE_DATA);
    if (!source->fetchData(*this, *notification)) {
        sayLoadFailed("Failed to retrieve subscription data for subscription " + getEvent().toString());
        notification = nullptr;
    }
    checkPagingObject(notification);
    return notification;
}

SubscriptionObject::NotificationPtr SubscriptionObject::copyNotification(const NotificationPtr& payload) const
{
    NotificationPtr notification(new Command::WebSocketResponseObject(*this));
    notification->copyObject(payload->getObject().get());
    notification->setEvent(getEvent());
    return notification;
}

void SubscriptionObject::markWithdrawn()
{
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    m_withdrawn = true;
}

bool SubscriptionObject::addedTold()
{
    int expected = adding;
    return m_announced.compare_exchange_strong(expected, added) || expected != removedWhileAdding;
}

bool SubscriptionObject::removalToBeTold()
{
    int expected = adding;
    return !m_announced.compare_exchange_strong(expected, removedWhileAdding);
}

bool SubscriptionObject::send(const NotificationPtr& notification)
{
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    if (notification.isNull()) {
        // A load that failed, said where it failed.
        SUBSCR_DEBUG("SubscriptionObject: Failed to send invalid notification data!");
        return false;
    }
    if (m_withdrawn) {
        return false;  // removed meanwhile: its client was told so
    }
    transmitUpdate(*this, *notification);
    m_lastUpdate.update();
    m_lastNotification = notification;
    return true;
}

void SubscriptionObject::transmitUpdate(const SubscriptionObject& subscription,
                                        const Command::WebSocketResponseObject& message)
{
    try {
        SUBSCR_TRACE("Sending subscription notification for event '" << subscription.getEvent().toString() << "' to "
                                                                      << subscription.m_wsProxy.peerAddress().toString());
        subscription.m_wsProxy.write(message.toJsonString());
    } catch (const Poco::Net::WebSocketException& e) {
        // Its peer went meanwhile (as early and as often as it likes).
        SUBSCR_DEBUG("Failed to send websocketSubscriptionUpdate. " << e.className());
    } catch (...) {
        SUBSCR_ERROR("Failed to send websocketSubscriptionUpdate. Unknown exception");
    }
}

Poco::Clock SubscriptionObject::getLastUpdate() const
{
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    return m_lastUpdate;
}

SubscriptionObject::NotificationPtr SubscriptionObject::getLastNotificationData() const
{
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    return m_lastNotification;
}

bool SubscriptionObject::isInitialized() const
{
    Poco::Mutex::ScopedLock lock(m_updateMutex);
    return m_initialized;
}

void SubscriptionObject::checkPagingObject(NotificationPtr& notification) const
{
    if (notification.isNull()) {
        return;
    }
    const Poco::JSON::Object::Ptr paging = notification->getPaging();
    if (paging.isNull()) {
        return;
    }
    bool remove = false;
    switch (m_pagingObjectCheckType) {
    case REMOVE:
        remove = true;
        break;
    case NEXT_LINK:
        remove = !paging->has(Command::ResponseObject::FIELD_PAGING_NEXT);
        break;
    case ONE_PAGE:
        remove = paging->has(Command::ResponseObject::FIELD_PAGING_TOTAL_PAGES) &&
                 paging->get(Command::ResponseObject::FIELD_PAGING_TOTAL_PAGES).convert<Poco::UInt32>() == 1;
        break;
    default:
        break;
    }
    if (remove) {
        notification->resetPagingObject();
    }
}

std::string SubscriptionObject::groupKey() const
{
    // Unit separators keep the three parts apart whatever they contain.
    return getUri().getPathAndQuery() + '\x1f' + getAuthorization() + '\x1f' + address().toString();
}

}  // namespace Service
}  // namespace Wexa
