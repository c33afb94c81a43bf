/*
 * Declares a two-layer store: nodes that descend a URL path level by level, and a tree that holds
 * the root node, the mutex and a per-websocket index. Nodes have no lock of their own, so they
 * rely on being reached through the tree. When a node places or removes a subscription by path, it
 * reports the affected node through a reference, in the pointer type the index helpers take.
 * Removals and searches pass their subscriptions back through list parameters.
 */
#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONTREE_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONTREE_H

// The stored subscriptions by URL path (root, service, resource, element)
// and by websocket. One re-entrant mutex guards every node and the index;
// under it the tree calls only the grouped lists and read-only accessors,
// never an event, a websocket write or another lock. A node left without
// subscriptions and children is pruned, also after a failed placement and
// after a connection's removal.

#include "sfw/service/SubscriptionHandling/GroupedSubscriptionList.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/RequestBase.h"
#include "sfw/rest/Command/UrlPath.h"

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Wexa {
namespace Service {

// A node holds its children through shared pointers and has no pointer back to its parent. It
// cannot unlink itself, so an emptied node has to be erased from above, by code that has the
// parent.
class SubscriptionTreeNode {
public:
    using SubscriptionTreeNodePtr = Poco::SharedPtr<SubscriptionTreeNode>;
    using SubscriptionTreeChildList = std::map<std::string, SubscriptionTreeNodePtr>;
    using SubscriptionList = GroupedSubscriptionList::SubscriptionList;
    using Characteristic = Command::UrlPath::Characteristic;

    explicit SubscriptionTreeNode(Characteristic level) : m_level(level) {}

    bool addChild(const Net::WebSocketProxy& websocket, const Command::WebSocketRequestObject& command,
                  const SubscriptionObjectPtr& subscription, SubscriptionTreeNodePtr& nodeResult);
    bool removeChild(const Net::WebSocketProxy& websocket, const Command::UrlPath& urlPath,
                     SubscriptionTreeNodePtr& modifiedNode, SubscriptionList& removedSubscriptions);
    bool removeByWebsocket(const Net::WebSocketProxy& websocket, SubscriptionList& removedSubscriptions);
    bool searchSubscriptions(const SubscriptionTreeNode* parentNode, Command::HttpRequest::RequestType requestType,
                             const Command::RequestBase& requestCommand,
                             GroupedSubscriptionList::GroupedSubList& foundSubscriptionList) const;
    bool searchElementSubscriptionsPerWebsocketPerResource(const Command::UrlPath& url,
                                                           const Net::WebSocketProxy& websocket,
                                                           SubscriptionList& foundSubscriptionList) const;
    SubscriptionList getNodeSubscriptionsPerWebsocket(const Net::WebSocketProxy& websocket) const;
    // Copies the map but not the nodes: later insertions or erasures in the original do not show
    // in the copy, while changes inside a child do. The copy also keeps erased children alive.
    SubscriptionTreeChildList getChildNodeList() const { return m_childNodeList; }
    // Static because the step down depends on the level and the path alone. The next level and the
    // child's name come back through the last two parameters.
    static void getNextTreeLevel(Characteristic currentLevel, const Command::UrlPath& urlPath,
                                 Characteristic& nextLevel, std::string& nextLevelName);
    // Both halves matter. With a single subscription on an element, the nodes above it hold none
    // themselves but still have a child; pruning one of them would lose the element's
    // subscription.
    bool isEmpty() const { return m_groupedSubscriptionList.isEmpty() && m_childNodeList.empty(); }
    bool hasSubscriptionsForWebsocket(const Net::WebSocketProxy& websocket) const;
    Characteristic level() const { return m_level; }
    // Drops empty descendants; used after removals that bypass the path.
    void prune();
    void clear();

private:
    SubscriptionTreeChildList m_childNodeList;
    // Const, so a node keeps its level for life and cannot be assigned from another node.
    const Characteristic m_level;
    GroupedSubscriptionList m_groupedSubscriptionList;
};

class SubscriptionTree {
public:
    using SubscriptionTreeNodePtr = SubscriptionTreeNode::SubscriptionTreeNodePtr;
    using SubscriptionList = SubscriptionTreeNode::SubscriptionList;

    struct WebsocketSubscriptionMapEntry {
        // Shared pointers: a node listed here stays alive even after its parent's map has let it
        // go.
        std::vector<SubscriptionTreeNodePtr> nodes;
        uint32_t subscriptionCount = 0;
    };

    SubscriptionTree();
    ~SubscriptionTree();
    // A copied root pointer would let two trees reach the same nodes, each under a different
    // mutex.
    SubscriptionTree(const SubscriptionTree&) = delete;
    SubscriptionTree& operator=(const SubscriptionTree&) = delete;

    bool add(const Net::WebSocketProxy& websocket, const Command::WebSocketRequestObject& command,
             const SubscriptionObjectPtr& subscription);
    bool remove(const Net::WebSocketProxy& websocket, const Command::WebSocketRequestObject& command,
                SubscriptionList& removedSubscriptionList);
    bool remove(const Net::WebSocketProxy& websocket, const Command::UrlPath& urlPath,
                SubscriptionList& removedSubscriptionList);
    bool remove(const Net::WebSocketProxy& websocket, SubscriptionList& removedSubscriptionList);
    bool searchSubscriptions(Command::HttpRequest::RequestType requestType, const Command::RequestBase& requestCommand,
                             GroupedSubscriptionList::GroupedSubList& foundSubscriptionList) const;
    uint32_t getSubscriptionCountPerWebsocket(const Net::WebSocketProxy& websocket) const;
    uint32_t getSubscriptionCount() const;
    bool getElementSubscriptionsPerWebsocket(const Command::UrlPath& urlPath, const Net::WebSocketProxy& websocket,
                                             SubscriptionList& foundSubscriptionList) const;
    void clear();

    // For tests: whether the root has no children and holds nothing, and
    // the nodes the connection's index entry lists.
    bool isEmpty() const;
    size_t indexedNodeCount(const Net::WebSocketProxy& websocket) const;

private:
    void addToWebsocketMap(const Net::WebSocketProxy& websocket, const SubscriptionTreeNodePtr& node);
    void removeFromWebsocketMap(const Net::WebSocketProxy& websocket, const SubscriptionTreeNodePtr& node,
                                uint32_t count);

    SubscriptionTreeNodePtr m_root;
    // Mutable so that the const searches and counts can lock it too.
    mutable Poco::Mutex m_subscriptionTreeMutex;
    std::map<Net::WebSocketProxy, WebsocketSubscriptionMapEntry> m_websocketSubscriptionsMap;
};

}  // namespace Service
}  // namespace Wexa

#endif
