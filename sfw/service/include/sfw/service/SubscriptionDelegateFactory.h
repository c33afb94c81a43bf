#ifndef SFW_SERVICE_SUBSCRIPTIONDELEGATEFACTORY_H
#define SFW_SERVICE_SUBSCRIPTIONDELEGATEFACTORY_H

// Where a new subscription takes its data from. The default hands out the
// service's subscription trigger, which the websocket subsystem keeps alive.

#include "sfw/service/SubscriptionHandling/SubscriptionTrigger.h"

#include <Poco/SharedPtr.h>

namespace Wexa {
namespace Service {

class ISubscriptionDelegateFactory {
public:
    using Ptr = Poco::SharedPtr<ISubscriptionDelegateFactory>;

    virtual ~ISubscriptionDelegateFactory() = default;
    virtual ISubscriptionInterface* getSource() = 0;
};

class DefaultSubscriptionDelegateFactory : public ISubscriptionDelegateFactory {
public:
    explicit DefaultSubscriptionDelegateFactory(ISubscriptionInterface* subscriptionInterface)
        : m_subscriptionInterface(subscriptionInterface)
    {
    }
    // Poco::BugcheckException "SubscriptionTrigger not available" without one.
    ISubscriptionInterface* getSource() override;

private:
    ISubscriptionInterface* m_subscriptionInterface;
};

}  // namespace Service
}  // namespace Wexa

#endif
