#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_GROUPEDSUBSCRIPTIONLIST_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_GROUPEDSUBSCRIPTIONLIST_H

// The subscriptions of one tree node in groups that may share one data
// load (SubscriptionObject::groupKey). No lock: the tree's mutex guards it.

#include "sfw/service/SubscriptionHandling/SubscriptionObject.h"
#include "sfw/rest/Command/UrlPath.h"

#include <map>
#include <string>
#include <vector>

namespace Wexa {
namespace Service {

class GroupedSubscriptionList {
public:
    using SubscriptionList = std::vector<SubscriptionObjectPtr>;
    using GroupedSubList = std::vector<SubscriptionList>;
    using GroupedSubMap = std::map<std::string, SubscriptionList>;

    bool addSubscription(const SubscriptionObjectPtr& subscription);
    // The websocket's members whose URI has the path and fragment of
    // urlPath's URI, whatever their query.
    bool removeSubscription(const Net::WebSocketProxy& websocket, const Command::UrlPath& urlPath,
                            SubscriptionList& removedSubscriptions);
    bool removeByWebsocket(const Net::WebSocketProxy& websocket, SubscriptionList& removedSubscriptions);
    void getGroupedList(GroupedSubList& foundSubscriptions) const;
    bool existsSubscriptionForWebsocket(const Net::WebSocketProxy& websocket) const;
    bool isEmpty() const { return m_subscriptionMap.empty(); }
    void clear() { m_subscriptionMap.clear(); }

private:
    bool internal_removeSubscriptions(SubscriptionList& removedSubscriptions, const Net::WebSocketProxy& websocket,
                                      const Command::UrlPath* urlPath);

    GroupedSubMap m_subscriptionMap;
};

}  // namespace Service
}  // namespace Wexa

#endif
