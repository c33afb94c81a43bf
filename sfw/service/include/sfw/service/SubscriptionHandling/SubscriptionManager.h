#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONMANAGER_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONMANAGER_H

// Every websocket subscription of one framework service: admission
// (expansion level, the event's length, 1000 per service, 200 per
// connection, a share per peer, listeners' veto),
// storage, removal, the search for the subscriptions a change concerns, and
// auto-subscription of a collection's elements.
//
// No lock of the manager is held while a data source is asked, a websocket
// is written or auto-subscription runs: a slow service holds up only the
// thread that reported its change. The changes of one subscription group
// are handled one run at a time (GroupRuns): a change that comes during a
// run hands its group to that run instead of waiting. A thread runs at most
// MAX_ROUNDS_PER_CALL rounds of a run (group passes, or auto-subscription
// passes of one collection) for the changes that came meanwhile; changes
// still coming after those, it hands the run on to the updater's worker,
// which goes on with it the same way, so the reporting thread (a host
// thread, the element notification worker) is never held for as long as
// others write, and the last change is still loaded. Lock order inside the
// engine: the auto-subscription bookkeeping lock (held only for its set),
// then the tree's mutex, the updater's mutex, an event's mutex and a
// subscription's update mutex; the tree's mutex is never held while an
// event is raised or a websocket is written.

#include "sfw/service/SubscriptionHandling/GroupRuns.h"
#include "sfw/service/SubscriptionHandling/SubscriptionTree.h"
#include "sfw/service/SubscriptionHandling/SubscriptionUpdater.h"
#include "sfw/rest/Command/HttpRequest.h"

#include <Poco/BasicEvent.h>
#include <Poco/JSON/Object.h>
#include <Poco/Mutex.h>
#include <Poco/Net/IPAddress.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Wexa {
namespace Service {

struct SubscriptionSubscribingEventPayload {
    explicit SubscriptionSubscribingEventPayload(SubscriptionRequest& subscription) : request(subscription) {}
    void cancelSubscribing(SubscriptionError error, const std::string& message) { request.cancel(error, message); }
    SubscriptionRequest& request;
};

struct SubscriptionAddedEventPayload {
    explicit SubscriptionAddedEventPayload(const SubscriptionRequest& added) : subscription(added) {}
    const SubscriptionRequest& subscription;
};

struct SubscriptionRemovedEventPayload {
    explicit SubscriptionRemovedEventPayload(const SubscriptionRequest& removed) : subscription(removed) {}
    const SubscriptionRequest& subscription;
};

class SubscriptionManager {
public:
    static const uint32_t MAX_SUBSCRIPTIONS_TOTAL;
    static const uint32_t MAX_SUBSCRIPTIONS_PER_WEBSOCKET;
    static const unsigned MAX_EXPANSION_LEVEL;
    static const unsigned MAX_ROUNDS_PER_CALL;

    // What one service keeps. A subscription stores its event several times
    // over (request, URI, path, query, criteria), so its length is bounded,
    // and so is the message it came in (its JSON object is kept too). The
    // share of a peer keeps a few connections of one peer from taking every
    // place of the service, and a quarter of the whole keeps room for
    // others: three peers at their share leave a quarter free. A peer is its
    // address, or for a local client the host identified its user (and
    // process for the superuser), since every local client has the same
    // address; a program of this host at another of its addresses is the
    // user the kernel names as its socket's owner (WebSocketProxy::peer).
    struct Limits {
        uint32_t total = 1000;
        uint32_t perWebsocket = 200;
        uint32_t perPeerAddress = 250;
        std::size_t maxEventBytes = 4096;
        std::size_t maxRequestBytes = 16384;
    };

    explicit SubscriptionManager(uint32_t updaterMaxWaitMs = SubscriptionUpdater::MAX_WAIT_MS);
    ~SubscriptionManager();
    SubscriptionManager(const SubscriptionManager&) = delete;
    SubscriptionManager& operator=(const SubscriptionManager&) = delete;

    Poco::BasicEvent<SubscriptionSubscribingEventPayload, Poco::FastMutex> SubscriptionSubscribing;
    Poco::BasicEvent<SubscriptionAddedEventPayload, Poco::FastMutex> SubscriptionAdded;
    Poco::BasicEvent<SubscriptionRemovedEventPayload, Poco::FastMutex> SubscriptionRemoved;

    SubscriptionObjectPtr addSubscription(Net::WebSocketProxy& webSocket,
                                          const Command::WebSocketRequestObject& command);
    int removeSubscription(const Net::WebSocketProxy& websocket, const Command::WebSocketRequestObject& request);
    int removeAllSubscriptions(const Net::WebSocketProxy& webSocket);
    bool hasValidSubscriptionCommand(const Command::WebSocketRequestObject& command) const;
    bool hasValidSubscriptionExpansionLevel(const Command::WebSocketRequestObject& command) const;
    void updateSubscriptionsFromRequest(Command::HttpRequest::RequestType requestType,
                                        const Command::RequestBase& command, const Poco::JSON::Object* sourceObj);
    void handleAutoSubscribe(const SubscriptionObjectPtr& subscription);

    uint32_t getSubscriptionCount() const { return m_subscriptionTree.getSubscriptionCount(); }
    uint32_t getSubscriptionCountPerWebsocket(const Net::WebSocketProxy& webSocket) const
    {
        return m_subscriptionTree.getSubscriptionCountPerWebsocket(webSocket);
    }
    const SubscriptionTree& tree() const { return m_subscriptionTree; }

    static const char* requestTypeName(Command::HttpRequest::RequestType type);

    void setLimits(const Limits& limits);
    Limits limits() const;
    uint32_t getSubscriptionCountPerPeerAddress(const Poco::Net::IPAddress& peer) const;
    // `peer` as WebSocketProxy::peer names it.
    uint32_t getSubscriptionCountOfPeer(const std::string& peer) const;

    // Stops the updater and forgets every subscription; nothing is sent
    // afterwards. For the stop of the service, before its websockets and
    // its trigger go.
    void shutdown();
    // Whether this thread is the updater's worker.
    bool runsOnUpdater() const { return m_subscriptionUpdater.runsOnWorker(); }

private:
    void checkSubscriptions(Command::HttpRequest::RequestType requestType, const Command::RequestBase& requestCommand,
                            const Poco::JSON::Object* sourceObj);
    // The rounds of a group's run that this thread owns: at most
    // MAX_ROUNDS_PER_CALL, then the rest is handed to the updater.
    void runGroup(const std::string& key, GroupRuns::Group group);
    // One pass over a group's members: load, send, auto-subscribe.
    void updateGroup(const GroupedSubscriptionList::SubscriptionList& group);
    // The rounds of an auto-subscription run this thread owns (its entry in
    // m_autoRuns), handed on the same way.
    void runAuto(const SubscriptionObjectPtr& subscription);
    void runAutoSubscribe(const SubscriptionObject& subscriptionObject);
    void handleAutoUnSubscribe(const SubscriptionObject& subscriptionObject,
                               const Command::WebSocketRequestObject& request);
    void loadElementUris(const SubscriptionObject& subscriptionObject, std::vector<std::string>& current);

    // Takes back the places of removed subscriptions.
    void released(const SubscriptionTree::SubscriptionList& removed);
    // SubscriptionRemoved for a removed subscription, unless its addition is
    // still being told (its adder tells the removal after it).
    void tellRemoved(SubscriptionObjectPtr subscription);
    // Under m_countMutex: gives back the places of one subscription.
    void releaseLocked(const Net::WebSocketProxy& websocket, const std::string& peer);

    SubscriptionTree m_subscriptionTree;
    SubscriptionUpdater m_subscriptionUpdater;
    GroupRuns m_groupRuns;  // by SubscriptionObject::groupKey

    // The limits, the places taken (stored subscriptions and additions under
    // way) in all, per connection and per peer (WebSocketProxy::peer), and
    // the peers told once that they hold their share. A place is checked
    // and taken in one step, so additions at once never pass a limit.
    mutable std::mutex m_countMutex;
    Limits m_limits;
    uint32_t m_held = 0;
    std::map<Net::WebSocketProxy, uint32_t> m_perWebsocket;
    std::map<std::string, uint32_t> m_perPeer;
    std::set<std::string> m_refusedPeers;

    struct AutoRun {
        explicit AutoRun(const Net::WebSocketProxy& socket) : websocket(socket) {}
        Net::WebSocketProxy websocket;
        bool again = false;      // another pass wanted
        bool withdrawn = false;  // its websocket closed meanwhile
    };
    bool autoRunWithdrawn(uint64_t serial, const Net::WebSocketProxy& websocket);
    void dropAutoElements(const SubscriptionObject& subscriptionObject);

    // Auto-subscription runs of resource subscriptions (by serial): one run
    // at a time per subscription; a request that comes during a run makes
    // that run go once more instead of starting a second one, so no element
    // is subscribed twice and nobody waits. A run ends in the same step
    // that finds no request came, so none is lost. A websocket that closes marks
    // the runs on it before its subscriptions are removed, and is listed as
    // closing until they are: a run checks after every element it adds and
    // takes its elements back, so a closed connection leaves nothing behind.
    std::mutex m_autoMutex;
    std::map<uint64_t, AutoRun> m_autoRuns;
    std::multiset<Net::WebSocketProxy> m_closingSockets;
};

}  // namespace Service
}  // namespace Wexa

#endif
