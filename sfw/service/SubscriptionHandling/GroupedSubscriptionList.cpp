#include "sfw/service/SubscriptionHandling/GroupedSubscriptionList.h"

#include "SubscriptionLog.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Service {

bool GroupedSubscriptionList::addSubscription(const SubscriptionObjectPtr& subscription)
{
    if (subscription.isNull()) {
        SUBSCR_ERROR("SubscriptionObjectPtr is null, function: " << "addSubscription");
        return false;
    }
    m_subscriptionMap[subscription->groupKey()].push_back(subscription);
    return true;
}

bool GroupedSubscriptionList::removeSubscription(const Net::WebSocketProxy& websocket, const Command::UrlPath& urlPath,
                                                 SubscriptionList& removedSubscriptions)
{
    return internal_removeSubscriptions(removedSubscriptions, websocket, &urlPath);
}

bool GroupedSubscriptionList::removeByWebsocket(const Net::WebSocketProxy& websocket,
                                                SubscriptionList& removedSubscriptions)
{
    return internal_removeSubscriptions(removedSubscriptions, websocket, nullptr);
}

bool GroupedSubscriptionList::internal_removeSubscriptions(SubscriptionList& removedSubscriptions,
                                                           const Net::WebSocketProxy& websocket,
                                                           const Command::UrlPath* urlPath)
{
    bool result = false;
    for (auto group = m_subscriptionMap.begin(); group != m_subscriptionMap.end();) {
        SubscriptionList& members = group->second;
        for (auto it = members.begin(); it != members.end();) {
            if (it->isNull()) {
                throw Poco::NullPointerException("grouped subscription list member");
            }
            const SubscriptionObject& member = **it;
            bool matches = *member.getWebsocket() == websocket;
            if (matches && urlPath != nullptr) {
                const Poco::URI& own = member.getUri();
                const Poco::URI& wanted = urlPath->getUri();
                matches = own.getPath() == wanted.getPath() && own.getFragment() == wanted.getFragment();
            }
            if (matches) {
                removedSubscriptions.push_back(*it);
                it = members.erase(it);
                result = true;
            } else {
                ++it;
            }
        }
        group = members.empty() ? m_subscriptionMap.erase(group) : std::next(group);
    }
    return result;
}

void GroupedSubscriptionList::getGroupedList(GroupedSubList& foundSubscriptions) const
{
    for (const auto& group : m_subscriptionMap) {
        foundSubscriptions.push_back(group.second);
    }
}

bool GroupedSubscriptionList::existsSubscriptionForWebsocket(const Net::WebSocketProxy& websocket) const
{
    for (const auto& group : m_subscriptionMap) {
        for (const auto& member : group.second) {
            if (!member.isNull() && *member->getWebsocket() == websocket) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace Service
}  // namespace Wexa
