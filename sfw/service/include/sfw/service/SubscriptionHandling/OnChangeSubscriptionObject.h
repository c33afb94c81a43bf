#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_ONCHANGESUBSCRIPTIONOBJECT_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_ONCHANGESUBSCRIPTIONOBJECT_H

// Sends when the subscribed data changed, never sooner than the update limit
// after the previous notification; unchanged data is not sent. A change that
// comes too early waits in the updater, which loads the data once the limit
// has passed, so the client gets the state after the last change.

#include "sfw/service/SubscriptionHandling/SubscriptionObject.h"
#include "sfw/service/SubscriptionHandling/SubscriptionSurveillance.h"

namespace Wexa {
namespace Service {

class OnChangeSubscriptionObject : public SubscriptionObject {
public:
    using ChangeCompareFct = bool (*)(const NotificationPtr&, const NotificationPtr&);

    OnChangeSubscriptionObject(const Net::WebSocketProxy& socket, const Command::WebSocketRequestObject& request,
                               SubscriptionSurveillance& surveillance = WATCHDOG);
    ~OnChangeSubscriptionObject() override;

    NotificationPtr subscribedDataChanged(const NotificationPtr& payload) override;
    uint32_t getIdleTime() const override;
    PostUpdateAction tryToSendUpdate() override;
    bool canSendNow() const override;
    void handleNewScheduler() const override {}

    bool isNewNotification(const NotificationPtr& notification) const;
    PostUpdateAction sendUpdate(const NotificationPtr& notification);
    ChangeCompareFct getDataComparer() const { return m_dataComparer; }

private:
    void initializeDataCompare(const Command::WebSocketRequestObject& request);

    SubscriptionSurveillance& m_surveillance;
    Poco::Clock::ClockDiff m_updateLimit;
    bool m_hasPendingUpdate = false;
    NotificationPtr m_pendingNotification;
    ChangeCompareFct m_dataComparer = nullptr;
};

}  // namespace Service
}  // namespace Wexa

#endif
