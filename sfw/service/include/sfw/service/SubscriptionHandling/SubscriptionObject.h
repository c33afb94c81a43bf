#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONOBJECT_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONOBJECT_H

// One admitted subscription: the request, the websocket it belongs to, and
// the sender that loads, compares and writes its notifications.
//
// m_updateMutex (re-entrant) guards the send state and every send, so two
// notifications of one subscription are never written at once. The data
// source is never called under it: a slow source holds up only the thread
// that asked. Lock order: m_updateMutex before the updater's and the
// surveillance's locks.

#include "sfw/service/SubscriptionHandling/SubscriptionRequest.h"

#include <Poco/Clock.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Wexa {

// Names the identifying member of list entries.
extern const std::string PROPERTY_KEY_UUID;

namespace Service {

class SubscriptionUpdater;

class SubscriptionObject : public SubscriptionRequest {
public:
    using SubscriptionObjectPtr = Poco::SharedPtr<SubscriptionObject>;
    using NotificationPtr = Poco::SharedPtr<Command::WebSocketResponseObject>;

    enum PagingObjectCheck : uint32_t { NONE = 0, REMOVE = 1, NEXT_LINK = 2, ONE_PAGE = 3 };
    enum PostUpdateAction : uint32_t { KEEP_SCHEDULED = 0, REMOVE_FROM_SCHEDULE = 1 };

    // A periodic subscription for a request with a non-zero interval, an
    // on-change one otherwise.
    static SubscriptionObjectPtr Create(const Net::WebSocketProxy& socket,
                                        const Command::WebSocketRequestObject& request);

    SubscriptionObject(const Net::WebSocketProxy& socket, const Command::WebSocketRequestObject& request);
    SubscriptionObject(const SubscriptionObject&) = delete;
    SubscriptionObject& operator=(const SubscriptionObject&) = delete;
    ~SubscriptionObject() override = default;

    virtual NotificationPtr subscribedDataChanged(const NotificationPtr& payload) = 0;
    virtual uint32_t getIdleTime() const = 0;
    virtual PostUpdateAction tryToSendUpdate() = 0;
    virtual bool canSendNow() const = 0;
    virtual void handleNewScheduler() const = 0;

    void registerDataSource(ISubscriptionDataSource& source) { m_dataSource.store(&source); }
    ISubscriptionDataSource* getDataSource() const { return m_dataSource.load(); }
    const Net::WebSocketProxy* getWebsocket() const { return &m_wsProxy; }

    void setScheduler(SubscriptionUpdater* schedulerPtr);
    void schedule() const;

    void initialUpdate();
    NotificationPtr loadNotificationData() const;
    bool send(const NotificationPtr& notification);
    static void transmitUpdate(const SubscriptionObject& subscription,
                               const Command::WebSocketResponseObject& message);

    Poco::Clock getLastUpdate() const;
    NotificationPtr getLastNotificationData() const;
    bool isInitialized() const;

    static bool isEqualData(const NotificationPtr& dataA, const NotificationPtr& dataB);
    static bool isEqualDataList(const NotificationPtr& dataA, const NotificationPtr& dataB);
    static bool firstLevelCompare(const Poco::JSON::Object::Ptr& a, const Poco::JSON::Object::Ptr& b, uint8_t level);
    static bool firstLevelCompare(const Poco::JSON::Array::Ptr& a, const Poco::JSON::Array::Ptr& b, uint8_t level);

    void checkPagingObject(NotificationPtr& notification) const;
    PagingObjectCheck getPagingObjectCheck() const { return m_pagingObjectCheckType; }

    // Who may share a data load with whom: the same path and query, asked
    // with the same authorisation on the same local address. One client's
    // data never reaches a client vetted differently.
    std::string groupKey() const;

    // A process-wide number of this object, never reused.
    uint64_t serial() const { return m_serial; }
    // The serial of the resource subscription that made this one by
    // auto-subscription; 0 for one a client asked for.
    uint64_t autoParent() const { return m_autoParent; }
    void setAutoParent(uint64_t parent) { m_autoParent = parent; }
    // Set once the manager has removed it. Waits for a send under way;
    // nothing is sent afterwards, so no data follows the acknowledgement of
    // an unsubscribe.
    void markWithdrawn();
    bool isWithdrawn() const { return m_withdrawn; }

    // The manager's listeners hear of a subscription's addition before its
    // removal. The adder calls addedTold() once it has told the addition:
    // false when a removal came meanwhile, whose telling it then owes. A
    // remover calls removalToBeTold(): false while the addition is still
    // being told (the adder tells the removal after it).
    bool addedTold();
    bool removalToBeTold();

protected:
    // A notification copied from another member of the group, with this
    // subscription's event.
    NotificationPtr copyNotification(const NotificationPtr& payload) const;

    mutable Poco::Mutex m_updateMutex;

private:
    const Net::WebSocketProxy m_wsProxy;
    std::atomic<ISubscriptionDataSource*> m_dataSource{nullptr};
    SubscriptionUpdater* m_scheduler = nullptr;
    Poco::Clock m_lastUpdate;
    NotificationPtr m_lastNotification;
    bool m_initialized = false;
    PagingObjectCheck m_pagingObjectCheckType = NONE;
    const uint64_t m_serial;
    std::atomic<uint64_t> m_autoParent{0};
    std::atomic<bool> m_withdrawn{false};
    enum Announced : int { adding, added, removedWhileAdding };
    std::atomic<int> m_announced{adding};
};

using SubscriptionObjectPtr = SubscriptionObject::SubscriptionObjectPtr;

}  // namespace Service
}  // namespace Wexa

#endif
