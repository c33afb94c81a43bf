#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_PERIODICSUBSCRIPTIONOBJECT_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_PERIODICSUBSCRIPTIONOBJECT_H

// Sends once per interval the latest notification it has, with a fresh time
// stamp, changed or not. Nothing is sent before the initial update (the
// client has the acknowledgement first), and a subscription with nothing to
// send yet is still looked at only once per interval.

#include "sfw/service/SubscriptionHandling/SubscriptionObject.h"

namespace Wexa {
namespace Service {

class PeriodicSubscriptionObject : public SubscriptionObject {
public:
    // The shortest period a client gets; shorter requests are raised to it.
    static const Poco::Clock::ClockDiff MIN_INTERVAL;

    PeriodicSubscriptionObject(const Net::WebSocketProxy& socket, const Command::WebSocketRequestObject& request);

    NotificationPtr subscribedDataChanged(const NotificationPtr& payload) override;
    uint32_t getIdleTime() const override;
    PostUpdateAction tryToSendUpdate() override;
    bool canSendNow() const override;
    void handleNewScheduler() const override;

    Poco::Clock::ClockDiff nextPeriodicUpdate() const;
    Poco::Clock::ClockDiff getIntervalSpan() const { return m_interval; }

private:
    Poco::Clock::ClockDiff m_interval;
    NotificationPtr m_currentNotification;
    // When the last look that had nothing to send happened: paces the looks.
    Poco::Clock m_lastIdleLook{0};
};

}  // namespace Service
}  // namespace Wexa

#endif
