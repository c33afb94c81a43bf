#ifndef SFW_REGISTRY_SUBSCRTRIGGERSR_H
#define SFW_REGISTRY_SUBSCRTRIGGERSR_H

// The registry's subscription trigger: websocket clients subscribe to the
// service list, the registry root "/" on port 80, and get the list again
// (with their own query parameters) whenever a service is registered,
// removed, found or lost. It keeps no state: every fetch reads the store.

#include "sfw/service/SubscriptionHandling/SubscriptionTrigger.h"

namespace Wexa {
namespace ServiceRegistry {

class SubscrTriggerSR : public Service::SubscriptionTrigger {
public:
    SubscrTriggerSR() = default;
    ~SubscrTriggerSR() override = default;

    bool fetchData(const Service::SubscriptionRequest& request, Command::WebSocketResponseObject& response) override;
    // Cancels (404) every subscription but one to "/" over a websocket on port 80.
    void checkNewSubscription(Service::SubscriptionSubscribingEventPayload& payload) override;
};

}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
