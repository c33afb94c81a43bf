#include "sfw/service/SubscriptionHandling/SubscriptionManager.h"

#include "SubscriptionLog.h"
#include "sfw/service/SubscriptionHandling/OnChangeSubscriptionObject.h"
#include "sfw/service/SubscriptionHandling/SubscriptionMatching.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <exception>

namespace Wexa {
namespace Service {

using Command::UrlPath;
using Command::WebSocketRequestObject;
using Command::WebSocketResponseObject;

const uint32_t SubscriptionManager::MAX_SUBSCRIPTIONS_TOTAL = Limits().total;
const uint32_t SubscriptionManager::MAX_SUBSCRIPTIONS_PER_WEBSOCKET = Limits().perWebsocket;
const unsigned SubscriptionManager::MAX_EXPANSION_LEVEL = 3;
const unsigned SubscriptionManager::MAX_ROUNDS_PER_CALL = 4;

SubscriptionManager::SubscriptionManager(uint32_t updaterMaxWaitMs) : m_subscriptionUpdater(updaterMaxWaitMs) {}

SubscriptionManager::~SubscriptionManager()
{
    m_subscriptionUpdater.stop();
    m_subscriptionUpdater.clear();
    m_subscriptionTree.clear();
}

const char* SubscriptionManager::requestTypeName(Command::HttpRequest::RequestType type)
{
    switch (type) {
    case Command::HttpRequest::UNSUPPORTED:
        return "UNSUPPORTED";
    case Command::HttpRequest::GET:
        return "GET";
    case Command::HttpRequest::HEAD:
        return "HEAD";
    case Command::HttpRequest::POST:
        return "POST";
    case Command::HttpRequest::PUT:
        return "PUT";
    case Command::HttpRequest::DELETE:
        return "DELETE";
    default:
        return "UNKNOWN type";
    }
}

bool SubscriptionManager::hasValidSubscriptionCommand(const WebSocketRequestObject& command) const
{
    return command.getUrlPath().getCharacteristic() != UrlPath::INVALID;
}

bool SubscriptionManager::hasValidSubscriptionExpansionLevel(const WebSocketRequestObject& command) const
{
    const unsigned level = command.getExpansionLevel();
    const bool element = command.getUrlPath().getCharacteristic() == UrlPath::SERVICE_RESOURCE_ELEMENT;
    return (level == 0 || element) && level <= MAX_EXPANSION_LEVEL;
}

void SubscriptionManager::setLimits(const Limits& limits)
{
    std::lock_guard<std::mutex> lock(m_countMutex);
    m_limits = limits;
}

SubscriptionManager::Limits SubscriptionManager::limits() const
{
    std::lock_guard<std::mutex> lock(m_countMutex);
    return m_limits;
}

uint32_t SubscriptionManager::getSubscriptionCountPerPeerAddress(const Poco::Net::IPAddress& peer) const
{
    return getSubscriptionCountOfPeer(peer.toString());
}

uint32_t SubscriptionManager::getSubscriptionCountOfPeer(const std::string& peer) const
{
    std::lock_guard<std::mutex> lock(m_countMutex);
    const auto it = m_perPeer.find(peer);
    return it == m_perPeer.end() ? 0 : it->second;
}

SubscriptionObjectPtr SubscriptionManager::addSubscription(Net::WebSocketProxy& webSocket,
                                                           const WebSocketRequestObject& command)
{
    const Limits limits = this->limits();
    SubscriptionObjectPtr subscription = SubscriptionObject::Create(webSocket, command);
    if (!hasValidSubscriptionExpansionLevel(command)) {
        subscription->cancel(SubscriptionError::access_denied_or_token_invalid_or_expired, "expansion level not valid.");
        return subscription;
    }
    if (command.getEvent().toString().size() > limits.maxEventBytes) {
        // Answered to the client, which sends as many as it likes.
        subscription->cancel(SubscriptionError::syntax_error, "event too long");
        SUBSCR_DEBUG("Subscription refused: event longer than " << limits.maxEventBytes << " bytes");
        return subscription;
    }
    // Its address for most peers; every local client has the same one, so a
    // local client the host identified is told apart by its user (and
    // process): one local peer cannot take the places of every other.
    const std::string peer = webSocket.peer();
    enum class Refusal { none, total, websocket, peer } refusal = Refusal::none;
    bool tellPeer = false;
    {
        // Checked and taken in one step: additions at once (other
        // connections, or a connection's own subscribe beside an
        // auto-subscription for it) cannot together pass a limit.
        std::lock_guard<std::mutex> lock(m_countMutex);
        const auto socketHeld = m_perWebsocket.find(webSocket);
        const auto peerHeld = m_perPeer.find(peer);
        if (m_held >= limits.total) {
            refusal = Refusal::total;
        } else if ((socketHeld == m_perWebsocket.end() ? 0 : socketHeld->second) >= limits.perWebsocket) {
            refusal = Refusal::websocket;
        } else if ((peerHeld == m_perPeer.end() ? 0 : peerHeld->second) >= limits.perPeerAddress) {
            refusal = Refusal::peer;
            const auto holds = [this](const std::string& noted) { return m_perPeer.count(noted) != 0; };
            tellPeer = m_refusedPeers.refused(peer, holds);
        } else {
            ++m_held;
            ++m_perWebsocket[webSocket];
            ++m_perPeer[peer];
            m_refusedPeers.admitted(peer);
        }
    }
    std::uint64_t heldBack = 0;
    switch (refusal) {
    case Refusal::none:
        break;
    case Refusal::total:
        subscription->cancel(SubscriptionError::maximum_number_of_event_subscriptions_reached,
                             "N_EVENT_TOTAL_MAX limit reached");
        if (sfw_subscr::logActive(Poco::Message::PRIO_WARNING) && m_totalRefusals.admit(heldBack)) {
            SUBSCR_WARNING("Subscription limit for service reached!" << Util::LogPace::heldBackText(heldBack));
        }
        return subscription;
    case Refusal::websocket:
        subscription->cancel(SubscriptionError::maximum_number_of_event_subscriptions_reached,
                             "N_EVENT_SUB_MAX limit reached");
        if (sfw_subscr::logActive(Poco::Message::PRIO_WARNING) && m_websocketRefusals.admit(heldBack)) {
            SUBSCR_WARNING("Subscription limit for websocket connection reached!"
                           << Util::LogPace::heldBackText(heldBack));
        }
        return subscription;
    case Refusal::peer:
        subscription->cancel(SubscriptionError::maximum_number_of_event_subscriptions_reached,
                             "N_EVENT_PEER_MAX limit reached");
        if (tellPeer) {
            SUBSCR_WARNING("Subscription limit for peer " << peer << " reached! (said once until it has room)");
        }
        return subscription;
    }
    bool stored = false;
    struct GiveBack {
        SubscriptionManager& manager;
        const Net::WebSocketProxy& websocket;
        const std::string& peer;
        const bool& stored;
        ~GiveBack()
        {
            if (stored) {
                return;
            }
            std::lock_guard<std::mutex> lock(manager.m_countMutex);
            manager.releaseLocked(websocket, peer);
        }
    } giveBack{*this, webSocket, peer, stored};
    SubscriptionSubscribingEventPayload subscribing(*subscription);
    SubscriptionSubscribing.notify(this, subscribing);
    if (subscription->isCanceled()) {
        return subscription;
    }
    // Registered for updates before it can be found in the tree: a removal
    // on another thread (a closed connection) that finds it there then also
    // finds it in the updater. The other way round, the updater could adopt
    // it after such a removal and keep it for good.
    m_subscriptionUpdater.add(subscription);
    if (!m_subscriptionTree.add(webSocket, command, subscription)) {
        m_subscriptionUpdater.remove(subscription);
        subscription->cancel(SubscriptionError::syntax_error, "Subscription can not be added");
        return subscription;
    }
    stored = true;
    SubscriptionAddedEventPayload added(*subscription);
    SubscriptionAdded.notify(this, added);
    if (!subscription->addedTold()) {
        // Removed on another thread while its addition was told.
        SubscriptionRemovedEventPayload removed(*subscription);
        SubscriptionRemoved.notify(this, removed);
    }
    return subscription;
}

void SubscriptionManager::tellRemoved(SubscriptionObjectPtr subscription)
{
    if (subscription->removalToBeTold()) {
        SubscriptionRemovedEventPayload payload(*subscription);
        SubscriptionRemoved.notify(this, payload);
    }
}

void SubscriptionManager::released(const SubscriptionTree::SubscriptionList& removed)
{
    std::lock_guard<std::mutex> lock(m_countMutex);
    for (const auto& subscription : removed) {
        releaseLocked(*subscription->getWebsocket(), subscription->getWebsocket()->peer());
    }
}

void SubscriptionManager::releaseLocked(const Net::WebSocketProxy& websocket, const std::string& peer)
{
    if (m_held > 0) {
        --m_held;
    }
    const auto socketHeld = m_perWebsocket.find(websocket);
    if (socketHeld != m_perWebsocket.end() && --socketHeld->second == 0) {
        m_perWebsocket.erase(socketHeld);
    }
    const auto peerHeld = m_perPeer.find(peer);
    if (peerHeld != m_perPeer.end() && --peerHeld->second == 0) {
        m_perPeer.erase(peerHeld);
    }
}

void SubscriptionManager::shutdown()
{
    m_subscriptionUpdater.stop();
    m_subscriptionUpdater.clear();
    m_subscriptionTree.clear();
    std::lock_guard<std::mutex> lock(m_countMutex);
    m_held = 0;
    m_perWebsocket.clear();
    m_perPeer.clear();
    m_refusedPeers.clear();
}

int SubscriptionManager::removeSubscription(const Net::WebSocketProxy& websocket, const WebSocketRequestObject& request)
{
    SubscriptionTree::SubscriptionList removed;
    if (!m_subscriptionTree.remove(websocket, request, removed) || removed.empty()) {
        SUBSCR_DEBUG("removeSubscription: no subscriptions found for connection to "
                     << websocket.peerAddress().toString());
        return 0;
    }
    released(removed);
    for (const auto& subscription : removed) {
        SubscriptionObjectPtr(subscription)->markWithdrawn();
        m_subscriptionUpdater.remove(subscription);
        tellRemoved(subscription);
    }
    if (request.isAutosubscribe()) {
        for (const auto& subscription : removed) {
            handleAutoUnSubscribe(*subscription, request);
        }
    }
    return static_cast<int>(removed.size());
}

int SubscriptionManager::removeAllSubscriptions(const Net::WebSocketProxy& webSocket)
{
    {
        std::lock_guard<std::mutex> lock(m_autoMutex);
        m_closingSockets.insert(webSocket);
        for (auto& run : m_autoRuns) {
            if (run.second.websocket == webSocket) {
                run.second.withdrawn = true;
            }
        }
    }
    SubscriptionTree::SubscriptionList removed;
    m_subscriptionTree.remove(webSocket, removed);
    released(removed);
    for (const auto& subscription : removed) {
        SubscriptionObjectPtr(subscription)->markWithdrawn();
    }
    {
        std::lock_guard<std::mutex> lock(m_autoMutex);
        m_closingSockets.erase(m_closingSockets.find(webSocket));
    }
    for (const auto& subscription : removed) {
        m_subscriptionUpdater.remove(subscription);
        tellRemoved(subscription);
    }
    return static_cast<int>(removed.size());
}

void SubscriptionManager::updateSubscriptionsFromRequest(Command::HttpRequest::RequestType requestType,
                                                         const Command::RequestBase& command,
                                                         const Poco::JSON::Object* sourceObj)
{
    SUBSCR_TRACE("updateSubscriptionsFromRequest" << " for " << requestTypeName(requestType) << " @ "
                                                  << command.getUrlPath().getUri().toString());
    checkSubscriptions(requestType, command, sourceObj);
}

void SubscriptionManager::checkSubscriptions(Command::HttpRequest::RequestType requestType,
                                             const Command::RequestBase& requestCommand,
                                             const Poco::JSON::Object* sourceObj)
{
    // The tree hands out copies of its groups: no lock of the manager is
    // held while members load, send or auto-subscribe.
    GroupedSubscriptionList::GroupedSubList grouped;
    m_subscriptionTree.searchSubscriptions(requestType, requestCommand, grouped);
    for (const auto& found : grouped) {
        if (found.empty() || found.front().isNull()) {
            continue;
        }
        std::string key;
        try {
            if (!subscriptionApplies(requestType, requestCommand, sourceObj, found.front().get())) {
                continue;
            }
            key = found.front()->groupKey();
        } catch (const Poco::Exception& e) {
            SUBSCR_ERROR("checkSubscriptions: update of a subscription group failed: " << e.displayText());
            continue;
        } catch (const std::exception& e) {
            SUBSCR_ERROR("checkSubscriptions: update of a subscription group failed: " << e.what());
            continue;
        }
        if (!m_groupRuns.enter(key, found)) {
            continue;  // the run under way loads once more for this change
        }
        runGroup(key, found);
    }
}

void SubscriptionManager::runGroup(const std::string& key, GroupRuns::Group group)
{
    struct EndRun {
        GroupRuns& runs;
        const std::string& key;
        bool ended = false;
        ~EndRun()
        {
            if (!ended) {
                runs.end(key);
            }
        }
    } endRun{m_groupRuns, key};
    for (unsigned round = 1;; ++round) {
        updateGroup(group);
        if (!m_groupRuns.again(key, group)) {
            endRun.ended = true;
            return;
        }
        if (round == MAX_ROUNDS_PER_CALL) {
            // Others keep changing the group: the run goes on on the
            // updater's worker, with the newest members, and this thread
            // returns. Refused only once stopping, when nothing is sent.
            endRun.ended = m_subscriptionUpdater.handOver([this, key, group] { runGroup(key, group); });
            return;
        }
    }
}

void SubscriptionManager::updateGroup(const GroupedSubscriptionList::SubscriptionList& group)
{
    try {
        SubscriptionObject::NotificationPtr notification;
        for (SubscriptionObjectPtr member : group) {
            notification = member->subscribedDataChanged(notification);
            handleAutoSubscribe(member);
        }
    } catch (const Poco::Exception& e) {
        SUBSCR_ERROR("checkSubscriptions: update of a subscription group failed: " << e.displayText());
    } catch (const std::exception& e) {
        SUBSCR_ERROR("checkSubscriptions: update of a subscription group failed: " << e.what());
    }
}

void SubscriptionManager::handleAutoSubscribe(const SubscriptionObjectPtr& subscription)
{
    SUBSCR_TRACE("handleAutoSubscribe");
    if (subscription.isNull() || !subscription->isAutosubscribe() ||
        subscription->getUrlPath().getCharacteristic() != UrlPath::SERVICE_RESOURCE) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_autoMutex);
        const auto running = m_autoRuns.find(subscription->serial());
        if (running != m_autoRuns.end()) {
            running->second.again = true;  // the running pass goes once more
            return;
        }
        m_autoRuns.emplace(subscription->serial(), AutoRun(*subscription->getWebsocket()));
    }
    runAuto(subscription);
}

void SubscriptionManager::runAuto(const SubscriptionObjectPtr& subscription)
{
    const uint64_t serial = subscription->serial();
    struct Done {
        SubscriptionManager& manager;
        uint64_t serial;
        bool kept = false;  // ended already, or handed on
        ~Done()
        {
            if (!kept) {
                std::lock_guard<std::mutex> lock(manager.m_autoMutex);
                manager.m_autoRuns.erase(serial);
            }
        }
    } done{*this, serial};
    for (unsigned round = 1;; ++round) {
        runAutoSubscribe(*subscription);
        if (autoRunWithdrawn(serial, *subscription->getWebsocket())) {
            dropAutoElements(*subscription);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_autoMutex);
            const auto run = m_autoRuns.find(serial);
            if (run == m_autoRuns.end() || !run->second.again) {
                if (run != m_autoRuns.end()) {
                    m_autoRuns.erase(run);
                }
                done.kept = true;
                return;
            }
            run->second.again = false;
        }
        if (round == MAX_ROUNDS_PER_CALL) {
            // As for a group: the rest of the run goes to the updater.
            done.kept = m_subscriptionUpdater.handOver([this, subscription] { runAuto(subscription); });
            return;
        }
    }
}

bool SubscriptionManager::autoRunWithdrawn(uint64_t serial, const Net::WebSocketProxy& websocket)
{
    std::lock_guard<std::mutex> lock(m_autoMutex);
    const auto run = m_autoRuns.find(serial);
    return (run != m_autoRuns.end() && run->second.withdrawn) ||
           m_closingSockets.count(websocket) != 0;
}

void SubscriptionManager::dropAutoElements(const SubscriptionObject& subscriptionObject)
{
    SubscriptionTree::SubscriptionList found;
    m_subscriptionTree.getElementSubscriptionsPerWebsocket(subscriptionObject.getUrlPath(),
                                                           *subscriptionObject.getWebsocket(), found);
    for (const auto& s : found) {
        if (s->autoParent() == subscriptionObject.serial()) {
            SubscriptionTree::SubscriptionList removed;
            m_subscriptionTree.remove(*s->getWebsocket(), s->getUrlPath(), removed);
            released(removed);
            for (const auto& r : removed) {
                SubscriptionObjectPtr(r)->markWithdrawn();
                m_subscriptionUpdater.remove(r);
                tellRemoved(r);
            }
        }
    }
}

void SubscriptionManager::runAutoSubscribe(const SubscriptionObject& subscriptionObject)
{
    std::vector<std::string> current;
    loadElementUris(subscriptionObject, current);
    SubscriptionTree::SubscriptionList found;
    if (!m_subscriptionTree.getElementSubscriptionsPerWebsocket(subscriptionObject.getUrlPath(),
                                                                *subscriptionObject.getWebsocket(), found)) {
        SUBSCR_ERROR("Loading elements for autoSubscribe failed");
        return;
    }
    SubscriptionTree::SubscriptionList toUnsubscribe;
    for (const auto& s : found) {
        if (s->autoParent() != subscriptionObject.serial()) {
            continue;  // asked for by the client itself, or by another auto-subscription
        }
        const auto known = std::find(current.begin(), current.end(), s->getUri().toString());
        if (known != current.end()) {
            current.erase(known);
        } else {
            toUnsubscribe.push_back(s);
        }
    }
    const Poco::Optional<long> interval = subscriptionObject.hasInterval()
                                              ? Poco::Optional<long>(static_cast<long>(subscriptionObject.getInterval()))
                                              : Poco::Optional<long>();
    const Poco::Optional<long> updateLimit =
        subscriptionObject.hasUpdateLimit() ? Poco::Optional<long>(static_cast<long>(subscriptionObject.getUpdateLimit()))
                                            : Poco::Optional<long>();
    // The element subscriptions are vetted like the collection's: they
    // carry its authorisation.
    const std::string* authorization =
        subscriptionObject.hasAuthorization() ? &subscriptionObject.getAuthorization() : nullptr;
    for (const auto& text : current) {
        if (subscriptionObject.isWithdrawn() ||
            autoRunWithdrawn(subscriptionObject.serial(), *subscriptionObject.getWebsocket())) {
            return;  // the connection went; the caller takes back what was added
        }
        WebSocketRequestObject request(WebSocketRequestObject::TYPE_SUBSCRIBE, text, interval, updateLimit,
                                       authorization, false);
        Net::WebSocketProxy ws = *subscriptionObject.getWebsocket();
        if (!hasValidSubscriptionExpansionLevel(request)) {
            ws.write(WebSocketResponseObject(request, WebSocketResponseObject::invalideSubscriptionExpansionLevel, "")
                         .toJsonString());
            continue;
        }
        SubscriptionObjectPtr added = addSubscription(ws, request);
        if (!added->isCanceled()) {
            added->setAutoParent(subscriptionObject.serial());
            if (ISubscriptionDataSource* source = subscriptionObject.getDataSource()) {
                added->registerDataSource(*source);
            }
            ws.write(WebSocketResponseObject(request).toJsonString());
            added->initialUpdate();
        } else {
            ws.write(WebSocketResponseObject(request, static_cast<Poco::UInt16>(added->result().errorCode),
                                             added->result().errorMsg)
                         .toJsonString());
        }
    }
    for (const auto& s : toUnsubscribe) {
        Net::WebSocketProxy ws = *s->getWebsocket();
        WebSocketRequestObject request(WebSocketRequestObject::TYPE_UNSUBSCRIBE, s->getUri().toString(), {}, {},
                                       nullptr, false);
        if (removeSubscription(ws, request) != 0) {
            ws.write(WebSocketResponseObject(request).toJsonString());
        } else {
            SUBSCR_DEBUG("removeSubscription: no subscriptions found for connection to " << ws.peerAddress().toString());
        }
    }
}

void SubscriptionManager::loadElementUris(const SubscriptionObject& subscriptionObject,
                                          std::vector<std::string>& current)
{
    WebSocketResponseObject resource(subscriptionObject);
    resource.setType(WebSocketResponseObject::TYPE_DATA);
    ISubscriptionDataSource* source = subscriptionObject.getDataSource();
    if (source == nullptr) {
        return;
    }
    source->fetchData(subscriptionObject, resource);
    const Poco::JSON::Array::Ptr elements = resource.getDataAsJsonArray();
    if (elements.isNull()) {
        return;
    }
    const auto parameters = subscriptionObject.getUrlPath().getQueryParameters();
    const std::string fragment = subscriptionObject.getUri().getFragment();
    for (unsigned i = 0; i < elements->size(); ++i) {
        const Poco::JSON::Object::Ptr element = elements->get(i).extract<Poco::JSON::Object::Ptr>();
        std::string ev = Poco::URI(element->get("uri").convert<std::string>()).getPathEtc();
        std::string prefix = "?";
        for (const auto& parameter : parameters) {
            if (parameter.first == UrlPath::QUERY_FIELDS || parameter.first == UrlPath::QUERY_EXPAND) {
                ev += prefix + parameter.first + "=" + parameter.second;
                prefix = "&";
            }
        }
        if (!fragment.empty()) {
            ev += "#" + fragment;
        }
        current.push_back(ev);
    }
}

void SubscriptionManager::handleAutoUnSubscribe(const SubscriptionObject& subscriptionObject,
                                                const WebSocketRequestObject& request)
{
    SUBSCR_TRACE("handleAutoUnSubscribe");
    if (!subscriptionObject.isAutosubscribe() ||
        subscriptionObject.getUrlPath().getCharacteristic() != UrlPath::SERVICE_RESOURCE) {
        return;
    }
    SubscriptionTree::SubscriptionList list;
    if (!m_subscriptionTree.getElementSubscriptionsPerWebsocket(subscriptionObject.getUrlPath(),
                                                                *subscriptionObject.getWebsocket(), list)) {
        SUBSCR_ERROR("Loading elements for autoUnSubscribe failed");
        return;
    }
    if (request.hasPagingCriteria()) {
        OnChangeSubscriptionObject pageProbe(*subscriptionObject.getWebsocket(), request);
        if (ISubscriptionDataSource* source = subscriptionObject.getDataSource()) {
            pageProbe.registerDataSource(*source);
        }
        std::vector<std::string> page;
        loadElementUris(pageProbe, page);
        SubscriptionTree::SubscriptionList kept;
        for (const auto& s : list) {
            if (std::find(page.begin(), page.end(), s->getUri().toString()) != page.end()) {
                kept.push_back(s);
            }
        }
        list.swap(kept);
    }
    const std::string fragment = subscriptionObject.getUri().getFragment();
    for (const auto& s : list) {
        if (s->getUri().getFragment() != fragment) {
            continue;
        }
        std::string text = s->getUri().getPath();
        if (!fragment.empty()) {
            text += "#" + fragment;
        }
        WebSocketRequestObject unsubscribe(WebSocketRequestObject::TYPE_UNSUBSCRIBE, text, {}, {}, nullptr, false);
        Net::WebSocketProxy ws = *s->getWebsocket();
        if (removeSubscription(ws, unsubscribe) == 0) {
            SUBSCR_DEBUG("removeSubscription: no subscriptions found for connection to " << ws.peerAddress().toString());
        } else {
            ws.write(WebSocketResponseObject(unsubscribe).toJsonString());
        }
    }
}

}  // namespace Service
}  // namespace Wexa
