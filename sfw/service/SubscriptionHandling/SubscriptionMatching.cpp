#include "sfw/service/SubscriptionHandling/SubscriptionMatching.h"

#include "SubscriptionLog.h"
#include "sfw/rest/Command/QueryFilterJSON.h"

#include <exception>

namespace Wexa {
namespace Service {

using Command::HttpRequest;
using Command::UrlPath;

SubscriptionMatchResult canSubscriptionMatch(HttpRequest::RequestType requestType, const UrlPath& requestPath,
                                             const UrlPath& subscriptionPath, bool requestHasFieldsCriteria)
{
    const int d = UrlPath::compareCharacteristic(subscriptionPath.getCharacteristic(), requestPath.getCharacteristic());
    const UrlPath::Characteristic on = requestPath.getCharacteristic();
    switch (requestType) {
    case HttpRequest::POST:
        if (d == 0 && (on == UrlPath::SERVICE || on == UrlPath::SERVICE_RESOURCE)) {
            return YES;
        }
        if ((d == 0 || d == 1) && on == UrlPath::SERVICE_RESOURCE_ELEMENT) {
            return CHECK_PARAMETERS;
        }
        return NO;
    case HttpRequest::PUT:
        if (d == 1 && (on == UrlPath::SERVICE || on == UrlPath::SERVICE_RESOURCE_ELEMENT)) {
            return YES;
        }
        return NO;
    case HttpRequest::DELETE:
        if (d == 1 && on == UrlPath::SERVICE) {
            return YES;
        }
        if (d == 1 && on == UrlPath::SERVICE_RESOURCE_ELEMENT) {
            return requestHasFieldsCriteria ? NO : YES;
        }
        if (d == 0 && on == UrlPath::SERVICE_RESOURCE_ELEMENT) {
            return requestHasFieldsCriteria ? CHECK_PARAMETERS : YES;
        }
        return NO;
    default:
        return NO;
    }
}

bool compareFields(const Command::RequestBase& request, const SubscriptionRequest& subscription)
{
    const Command::RequestBase::RenderCollection* subscriptionFields = nullptr;
    if (!subscription.getRenderCriteria<Command::FilterParameter>(subscriptionFields)) {
        SUBSCR_ERROR("Failed to get criteria from Subscription to compare fields.");
        return false;
    }
    const Command::RequestBase::RenderCollection* requestFields = nullptr;
    if (!request.getRenderCriteria<Command::FilterParameter>(requestFields)) {
        SUBSCR_ERROR("Failed to get criteria from Request to compare fields.");
        return false;
    }
    for (const auto& subscriptionCriterion : *subscriptionFields) {
        const auto own = subscriptionCriterion.cast<Command::FilterParameter>();
        if (own.isNull()) {
            continue;
        }
        for (const auto& field : own->getFields()) {
            for (const auto& requestCriterion : *requestFields) {
                const auto theirs = requestCriterion.cast<Command::FilterParameter>();
                if (theirs.isNull()) {
                    continue;
                }
                for (const auto& deleted : theirs->getFields()) {
                    if (field.getName() == deleted.getName()) {
                        return true;
                    }
                }
            }
        }
    }
    return false;
}

namespace {

bool changedObjectHasMembers(const Poco::JSON::Object* object)
{
    return object != nullptr && object->size() != 0;
}

}  // namespace

bool subscriptionApplies(HttpRequest::RequestType requestType, const Command::RequestBase& request,
                         const Poco::JSON::Object* changedObject, const SubscriptionRequest* subscription)
{
    if (subscription == nullptr) {
        SUBSCR_ERROR("SubscriptionManager::subscriptionApplies - failed because subscription is invalid");
        return false;
    }
    const std::string name = "subscriptionApplies";
    SUBSCR_TRACE(name << " testing " << subscription->getUrlPath().getUri().toString());
    switch (canSubscriptionMatch(requestType, request.getUrlPath(), subscription->getUrlPath(),
                                 request.hasFieldsCriteria())) {
    case NO:
        SUBSCR_TRACE(name << ":false (subscription can't match)");
        return false;
    case YES:
        SUBSCR_TRACE(name << ":true (subscription matches)");
        return true;
    default:
        break;
    }
    if (!subscription->hasAnyCriteria()) {
        SUBSCR_TRACE(name << ":true (no criteria)");
        return true;
    }
    try {
        if (subscription->hasFieldsCriteria()) {
            if (requestType != HttpRequest::DELETE) {
                if (!changedObjectHasMembers(changedObject)) {
                    SUBSCR_DEBUG("Missing Request-Payload for $fields check, accept event now and do data compare");
                    return true;
                }
                const Command::RequestBase::RenderCollection* fields = nullptr;
                subscription->getRenderCriteria<Command::FilterParameter>(fields);
                const bool all = Command::QueryFilterJSON::findContainedFields(*changedObject, fields);
                if (!all) {
                    SUBSCR_TRACE(name << ":false (not all relevant fields changed)");
                    return false;
                }
            } else if (request.hasFieldsCriteria() && !compareFields(request, *subscription)) {
                SUBSCR_TRACE(name << ":false (DELETEd no relevant fields)");
                return false;
            }
        }
        if (subscription->hasSearchCriteria()) {
            if (!changedObjectHasMembers(changedObject)) {
                SUBSCR_DEBUG("Missing Request-Payload for search criteria check, accept event now and do data compare");
                return true;
            }
            const auto freetexts = subscription->extractSearchCriteria<Command::AnyValueSearch>();
            const auto attributes = subscription->extractSearchCriteria<Command::AttributeValueSearch>();
            if (!freetexts.empty() && !Command::QueryFilterJSON::findContainedFreetexts(*changedObject, freetexts)) {
                SUBSCR_TRACE(name << ":false (not all relevant freetexts matched)");
                return false;
            }
            if (!attributes.empty()) {
                if (!Command::QueryFilterJSON::findContainedAttributePairs(*changedObject, attributes)) {
                    if (subscription->getUrlPath().getCharacteristic() == UrlPath::SERVICE_RESOURCE) {
                        return true;
                    }
                    SUBSCR_TRACE(name << ":false (not all relevant attribute pairs matched)");
                    return false;
                }
            }
        }
    } catch (...) {
        SUBSCR_ERROR("Subscription--Update failed due to unexpected error.");
        return false;
    }
    SUBSCR_TRACE(name << ":true");
    return true;
}

}  // namespace Service
}  // namespace Wexa
