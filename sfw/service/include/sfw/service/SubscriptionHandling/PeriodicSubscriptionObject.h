#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_PERIODICSUBSCRIPTIONOBJECT_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_PERIODICSUBSCRIPTIONOBJECT_H

// Sends once per interval the latest notification it has, with a fresh time
// stamp, changed or not. Nothing is sent before the initial update (the
// client has the acknowledgement first), and a subscription with nothing to
// send yet is still looked at only once per interval.
//
// The periods are kept on the clock, not counted from each send: one
// updater serves every subscription of a service, and a send that comes late
// because the updater was busy with others makes the next one come sooner,
// so a client's period holds on average (each send may be late by one pass
// of the updater). A send more than one interval late starts afresh.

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
    // When the next send is due (Poco::Clock microseconds); 0 until the
    // first periodic send: one interval after the initial update.
    Poco::Clock::ClockVal m_nextDue = 0;
    // Changes are numbered: the data loaded for a change never replaces that
    // of a later change loaded sooner.
    uint64_t m_changeCount = 0;
    uint64_t m_currentChange = 0;
    // A change came before the initial update was sent: the initial load may
    // have read the state before it, so the first look after it loads again.
    bool m_reloadAfterInitial = false;
    Poco::Clock::ClockVal dueAt() const;
    void adopt(const NotificationPtr& notification, uint64_t change);
};

}  // namespace Service
}  // namespace Wexa

#endif
