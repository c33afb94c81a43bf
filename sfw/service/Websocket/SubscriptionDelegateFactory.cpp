/*
 * Hands out the subscription interface the factory was given, and throws a BugcheckException
 * instead of returning a null one.
 */
#include "sfw/service/SubscriptionDelegateFactory.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Service {

ISubscriptionInterface* DefaultSubscriptionDelegateFactory::getSource()
{
    if (m_subscriptionInterface == nullptr) {
        throw Poco::BugcheckException("SubscriptionTrigger not available");
    }
    return m_subscriptionInterface;
}

}  // namespace Service
}  // namespace Wexa
