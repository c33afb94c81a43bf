#include "sfw/service/SubscriptionHandling/SubscriptionTree.h"

#include "SubscriptionLog.h"

#include <algorithm>

namespace Wexa {
namespace Service {

using Command::UrlPath;

void SubscriptionTreeNode::getNextTreeLevel(Characteristic currentLevel, const UrlPath& urlPath,
                                            Characteristic& nextLevel, std::string& nextLevelName)
{
    switch (currentLevel) {
    case UrlPath::ROOT:
        nextLevel = UrlPath::SERVICE;
        nextLevelName = urlPath.getService();
        break;
    case UrlPath::SERVICE:
        nextLevel = UrlPath::SERVICE_RESOURCE;
        nextLevelName = urlPath.getResource();
        break;
    case UrlPath::SERVICE_RESOURCE:
        nextLevel = UrlPath::SERVICE_RESOURCE_ELEMENT;
        nextLevelName = urlPath.getElement();
        break;
    default:
        nextLevel = UrlPath::INVALID;
        nextLevelName.clear();
        break;
    }
}

bool SubscriptionTreeNode::addChild(const Net::WebSocketProxy& websocket, const Command::WebSocketRequestObject& command,
                                    const SubscriptionObjectPtr& subscription, SubscriptionTreeNodePtr& nodeResult)
{
    const Characteristic c = command.getUrlPath().getCharacteristic();
    if (c == UrlPath::INVALID) {
        SUBSCR_ERROR("invalid characteristic in url path");
        return false;
    }
    if (c == m_level) {
        SUBSCR_TRACE("add subscription to tree");
        return m_groupedSubscriptionList.addSubscription(subscription);
    }
    Characteristic next = UrlPath::INVALID;
    std::string name;
    getNextTreeLevel(m_level, command.getUrlPath(), next, name);
    if (next == UrlPath::INVALID) {
        SUBSCR_ERROR("cannot get next level in function: " << "addChild");
        return false;
    }
    auto it = m_childNodeList.find(name);
    if (it == m_childNodeList.end()) {
        it = m_childNodeList.emplace(name, SubscriptionTreeNodePtr(new SubscriptionTreeNode(next))).first;
    }
    SubscriptionTreeNodePtr child = it->second;
    nodeResult = child;
    const bool placed = child->addChild(websocket, command, subscription, nodeResult);
    // A failed placement leaves no empty nodes behind.
    if (!placed && child->isEmpty()) {
        m_childNodeList.erase(name);
    }
    return placed;
}

bool SubscriptionTreeNode::removeChild(const Net::WebSocketProxy& websocket, const UrlPath& urlPath,
                                       SubscriptionTreeNodePtr& modifiedNode, SubscriptionList& removedSubscriptions)
{
    if (urlPath.getCharacteristic() == m_level) {
        return m_groupedSubscriptionList.removeSubscription(websocket, urlPath, removedSubscriptions);
    }
    Characteristic next = UrlPath::INVALID;
    std::string name;
    getNextTreeLevel(m_level, urlPath, next, name);
    const auto it = m_childNodeList.find(name);
    if (next == UrlPath::INVALID || it == m_childNodeList.end()) {
        return false;
    }
    SubscriptionTreeNodePtr child = it->second;
    modifiedNode = child;
    const bool removed = child->removeChild(websocket, urlPath, modifiedNode, removedSubscriptions);
    if (child->isEmpty()) {
        m_childNodeList.erase(name);
    }
    return removed;
}

bool SubscriptionTreeNode::removeByWebsocket(const Net::WebSocketProxy& websocket,
                                             SubscriptionList& removedSubscriptions)
{
    return m_groupedSubscriptionList.removeByWebsocket(websocket, removedSubscriptions);
}

void SubscriptionTreeNode::prune()
{
    for (auto it = m_childNodeList.begin(); it != m_childNodeList.end();) {
        it->second->prune();
        it = it->second->isEmpty() ? m_childNodeList.erase(it) : std::next(it);
    }
}

bool SubscriptionTreeNode::searchSubscriptions(const SubscriptionTreeNode* parentNode,
                                               Command::HttpRequest::RequestType requestType,
                                               const Command::RequestBase& requestCommand,
                                               GroupedSubscriptionList::GroupedSubList& foundSubscriptionList) const
{
    (void)parentNode;
    const Characteristic c = requestCommand.getUrlPath().getCharacteristic();
    Characteristic next = UrlPath::INVALID;
    std::string name;
    getNextTreeLevel(m_level, requestCommand.getUrlPath(), next, name);
    if (c == UrlPath::INVALID) {
        return true;
    }
    if (c == m_level || c == next) {
        m_groupedSubscriptionList.getGroupedList(foundSubscriptionList);
    }
    if (next == UrlPath::INVALID || c == m_level) {
        return true;
    }
    const auto it = m_childNodeList.find(name);
    if (it != m_childNodeList.end()) {
        it->second->searchSubscriptions(this, requestType, requestCommand, foundSubscriptionList);
    }
    return true;
}

bool SubscriptionTreeNode::searchElementSubscriptionsPerWebsocketPerResource(const UrlPath& url,
                                                                             const Net::WebSocketProxy& websocket,
                                                                             SubscriptionList& foundSubscriptionList) const
{
    foundSubscriptionList.clear();
    if (m_level != UrlPath::ROOT) {
        SUBSCR_ERROR("Wrong entry level to get element subscriptions per websocket per resource");
        return false;
    }
    if (url.getCharacteristic() != UrlPath::SERVICE_RESOURCE) {
        SUBSCR_ERROR("Wrong URL characteristic to get elem subscriptions per websocket per resource ");
        return false;
    }
    const auto service = m_childNodeList.find(url.getService());
    if (service == m_childNodeList.end()) {
        SUBSCR_ERROR("searchElementSubscriptionsPerWebsocketPerResource" << " no service found");
        return false;
    }
    const SubscriptionTreeChildList resources = service->second->getChildNodeList();
    const auto resource = resources.find(url.getResource());
    if (resource == resources.end()) {
        SUBSCR_ERROR("searchElementSubscriptionsPerWebsocketPerResource" << " no resource found");
        return false;
    }
    for (const auto& element : resource->second->getChildNodeList()) {
        const SubscriptionList own = element.second->getNodeSubscriptionsPerWebsocket(websocket);
        foundSubscriptionList.insert(foundSubscriptionList.end(), own.begin(), own.end());
    }
    return true;
}

SubscriptionTreeNode::SubscriptionList SubscriptionTreeNode::getNodeSubscriptionsPerWebsocket(
    const Net::WebSocketProxy& websocket) const
{
    GroupedSubscriptionList::GroupedSubList groups;
    m_groupedSubscriptionList.getGroupedList(groups);
    SubscriptionList result;
    for (const auto& group : groups) {
        for (const auto& member : group) {
            if (!member.isNull() && *member->getWebsocket() == websocket) {
                result.push_back(member);
            }
        }
    }
    return result;
}

bool SubscriptionTreeNode::hasSubscriptionsForWebsocket(const Net::WebSocketProxy& websocket) const
{
    return m_groupedSubscriptionList.existsSubscriptionForWebsocket(websocket);
}

void SubscriptionTreeNode::clear()
{
    m_childNodeList.clear();
    m_groupedSubscriptionList.clear();
}

SubscriptionTree::SubscriptionTree() : m_root(new SubscriptionTreeNode(UrlPath::ROOT)) {}

SubscriptionTree::~SubscriptionTree()
{
    SUBSCR_TRACE("dtor Subscription tree");
}

bool SubscriptionTree::add(const Net::WebSocketProxy& websocket, const Command::WebSocketRequestObject& command,
                           const SubscriptionObjectPtr& subscription)
{
    Poco::Mutex::ScopedLock lock(m_subscriptionTreeMutex);
    SubscriptionTreeNodePtr nodeResult = m_root;
    const bool result = m_root->addChild(websocket, command, subscription, nodeResult);
    if (result) {
        addToWebsocketMap(websocket, nodeResult);
    }
    return result;
}

bool SubscriptionTree::remove(const Net::WebSocketProxy& websocket, const Command::WebSocketRequestObject& command,
                              SubscriptionList& removedSubscriptionList)
{
    return remove(websocket, command.getUrlPath(), removedSubscriptionList);
}

bool SubscriptionTree::remove(const Net::WebSocketProxy& websocket, const UrlPath& urlPath,
                              SubscriptionList& removedSubscriptionList)
{
    Poco::Mutex::ScopedLock lock(m_subscriptionTreeMutex);
    SubscriptionTreeNodePtr modifiedNode = m_root;
    const size_t before = removedSubscriptionList.size();
    const bool result = m_root->removeChild(websocket, urlPath, modifiedNode, removedSubscriptionList);
    if (result) {
        removeFromWebsocketMap(websocket, modifiedNode,
                               static_cast<uint32_t>(removedSubscriptionList.size() - before));
    }
    return result;
}

bool SubscriptionTree::remove(const Net::WebSocketProxy& websocket, SubscriptionList& removedSubscriptionList)
{
    Poco::Mutex::ScopedLock lock(m_subscriptionTreeMutex);
    const auto entry = m_websocketSubscriptionsMap.find(websocket);
    if (entry == m_websocketSubscriptionsMap.end()) {
        SUBSCR_DEBUG("Websocket not found in websocket map!");
        return false;
    }
    bool result = false;
    for (auto node : entry->second.nodes) {
        result = node->removeByWebsocket(websocket, removedSubscriptionList);
    }
    m_websocketSubscriptionsMap.erase(entry);
    // The connection's nodes may now be empty: a closed connection leaves
    // nothing behind.
    m_root->prune();
    return result;
}

bool SubscriptionTree::searchSubscriptions(Command::HttpRequest::RequestType requestType,
                                           const Command::RequestBase& requestCommand,
                                           GroupedSubscriptionList::GroupedSubList& foundSubscriptionList) const
{
    Poco::Mutex::ScopedLock lock(m_subscriptionTreeMutex);
    m_root->searchSubscriptions(nullptr, requestType, requestCommand, foundSubscriptionList);
    return true;
}

uint32_t SubscriptionTree::getSubscriptionCountPerWebsocket(const Net::WebSocketProxy& websocket) const
{
    Poco::Mutex::ScopedLock lock(m_subscriptionTreeMutex);
    const auto entry = m_websocketSubscriptionsMap.find(websocket);
    return entry == m_websocketSubscriptionsMap.end() ? 0 : entry->second.subscriptionCount;
}

uint32_t SubscriptionTree::getSubscriptionCount() const
{
    Poco::Mutex::ScopedLock lock(m_subscriptionTreeMutex);
    uint32_t total = 0;
    for (const auto& entry : m_websocketSubscriptionsMap) {
        total += entry.second.subscriptionCount;
    }
    return total;
}

bool SubscriptionTree::getElementSubscriptionsPerWebsocket(const UrlPath& urlPath, const Net::WebSocketProxy& websocket,
                                                           SubscriptionList& foundSubscriptionList) const
{
    Poco::Mutex::ScopedLock lock(m_subscriptionTreeMutex);
    return m_root->searchElementSubscriptionsPerWebsocketPerResource(urlPath, websocket, foundSubscriptionList);
}

void SubscriptionTree::clear()
{
    Poco::Mutex::ScopedLock lock(m_subscriptionTreeMutex);
    m_root->clear();
    m_websocketSubscriptionsMap.clear();
}

bool SubscriptionTree::isEmpty() const
{
    Poco::Mutex::ScopedLock lock(m_subscriptionTreeMutex);
    return m_root->isEmpty() && m_websocketSubscriptionsMap.empty();
}

size_t SubscriptionTree::indexedNodeCount(const Net::WebSocketProxy& websocket) const
{
    Poco::Mutex::ScopedLock lock(m_subscriptionTreeMutex);
    const auto entry = m_websocketSubscriptionsMap.find(websocket);
    return entry == m_websocketSubscriptionsMap.end() ? 0 : entry->second.nodes.size();
}

void SubscriptionTree::addToWebsocketMap(const Net::WebSocketProxy& websocket, const SubscriptionTreeNodePtr& node)
{
    WebsocketSubscriptionMapEntry& entry = m_websocketSubscriptionsMap[websocket];
    const auto known = std::find_if(entry.nodes.begin(), entry.nodes.end(),
                                    [&](const SubscriptionTreeNodePtr& n) { return n.get() == node.get(); });
    if (known == entry.nodes.end()) {
        entry.nodes.push_back(node);
    }
    ++entry.subscriptionCount;
}

void SubscriptionTree::removeFromWebsocketMap(const Net::WebSocketProxy& websocket, const SubscriptionTreeNodePtr& node,
                                              uint32_t count)
{
    const auto entry = m_websocketSubscriptionsMap.find(websocket);
    if (entry == m_websocketSubscriptionsMap.end()) {
        SUBSCR_ERROR("Websocket not found in websocket map!");
        return;
    }
    entry->second.subscriptionCount -= std::min(count, entry->second.subscriptionCount);
    if (!node->hasSubscriptionsForWebsocket(websocket)) {
        auto& nodes = entry->second.nodes;
        nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                                   [&](const SubscriptionTreeNodePtr& n) { return n.get() == node.get(); }),
                    nodes.end());
    }
    if (entry->second.subscriptionCount == 0) {
        m_websocketSubscriptionsMap.erase(entry);
    }
}

}  // namespace Service
}  // namespace Wexa
