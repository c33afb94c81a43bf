#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONMATCHING_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONMATCHING_H

// Whether a change concerns a subscription: the kind of request against the
// levels of the two paths, then the subscription's field and search
// criteria against the changed object. No state.

#include "sfw/service/SubscriptionHandling/SubscriptionRequest.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/RequestBase.h"

#include <Poco/JSON/Object.h>

namespace Wexa {
namespace Service {

enum SubscriptionMatchResult : int { YES = 0, NO = 1, CHECK_PARAMETERS = 2 };

SubscriptionMatchResult canSubscriptionMatch(Command::HttpRequest::RequestType requestType,
                                             const Command::UrlPath& requestPath,
                                             const Command::UrlPath& subscriptionPath, bool requestHasFieldsCriteria);
bool compareFields(const Command::RequestBase& request, const SubscriptionRequest& subscription);
bool subscriptionApplies(Command::HttpRequest::RequestType requestType, const Command::RequestBase& request,
                         const Poco::JSON::Object* changedObject, const SubscriptionRequest* subscription);

}  // namespace Service
}  // namespace Wexa

#endif
