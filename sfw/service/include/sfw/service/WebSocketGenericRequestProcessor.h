#ifndef SFW_SERVICE_WEBSOCKETGENERICREQUESTPROCESSOR_H
#define SFW_SERVICE_WEBSOCKETGENERICREQUESTPROCESSOR_H

// Answers the messages websocket clients send to a service, one complete
// JSON message at a time: "subscribe" and "unsubscribe" against the
// subscription manager, everything else refused. Every message gets one
// answer on its connection; an accepted subscription's acknowledgement is
// followed by its first data.
//
// The thread that delivers the messages of every websocket of the process
// only queues them here. The processor's own workers handle them, the
// messages of one connection one at a time and in their order, those of
// different connections side by side. So a slow vetting, first load or
// auto-(un)subscription holds up only its own connection, and an answer
// never overtakes the one before it ("subscribe" then "unsubscribe" in one
// frame: the data, if any, comes before the unsubscribe acknowledgement).
//
// Each connection's queue is bounded in messages and bytes, and so is the
// whole: a message past a bound is answered 503 and dropped. A message
// longer than the subscription manager's request limit is not kept at all
// (answered 400 in its turn). A connection
// that closes loses its queued messages; one under way that adds a
// subscription to it takes that subscription back. Log lines name the
// connection and the event, never the message text (it may carry
// "Authorization").
//
// What the processor keeps of a closed connection is a mark. The close
// comes on the delivery thread itself, behind the connection's last
// message; by the mark a worker still handling one of its messages takes
// back the subscription that message adds, and a message handed in after
// the close is dropped. The mark goes once no worker handles the
// connection and nothing else holds its websocket, so no copy is left to
// hand a message in with: checked at every close and by the workers every
// SWEEP_PERIOD while marks are left, whether or not anyone sends a message.

#include "sfw/service/SubscriptionDelegateFactory.h"
#include "sfw/service/SubscriptionHandling/SubscriptionManager.h"
#include "sfw/service/SubscriptionHandling/SubscriptionObject.h"

#include "Websocket/WebSocketProxy.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Wexa {
namespace Command {
class WebSocketRequestObject;
}

namespace Service {

class WebSocketGenericRequestProcessor {
public:
    static constexpr unsigned DEFAULT_WORKERS = 8;
    static constexpr std::chrono::milliseconds SWEEP_PERIOD{200};

    struct Limits {
        std::size_t messagesPerConnection = 256;
        std::size_t bytesPerConnection = 1024 * 1024;
        std::size_t bytesTotal = 16 * 1024 * 1024;
    };

    WebSocketGenericRequestProcessor(SubscriptionManager* manager,
                                     const Poco::SharedPtr<ISubscriptionDelegateFactory>& factory,
                                     unsigned workers = DEFAULT_WORKERS);
    WebSocketGenericRequestProcessor(SubscriptionManager* manager,
                                     const Poco::SharedPtr<ISubscriptionDelegateFactory>& factory, unsigned workers,
                                     const Limits& limits);
    ~WebSocketGenericRequestProcessor();
    WebSocketGenericRequestProcessor(const WebSocketGenericRequestProcessor&) = delete;
    WebSocketGenericRequestProcessor& operator=(const WebSocketGenericRequestProcessor&) = delete;

    // Queues the message for the workers.
    void webSocketRequestReceived(const Net::WebsocketDataEventPayload& payload);
    // Drops the connection's queued messages; call before its subscriptions
    // are removed.
    void connectionClosed(const Net::WebSocketProxy& connection);
    // Drops what is queued and waits for the messages under way; nothing is
    // handled afterwards. The destructor does it too.
    void stop();
    // Whether this thread is one of the processor's workers (which its
    // destructor joins).
    bool runsOnWorker() const;

    // The new subscription, or empty when it was refused (and answered).
    SubscriptionObjectPtr subscribe(const Net::WebsocketDataEventPayload& payload,
                                    Command::WebSocketRequestObject& request);

    // Messages queued and not yet handled, for tests and diagnostics.
    std::size_t queuedMessages() const;
    // Connections the processor keeps anything of (queued or running
    // messages, the mark of a closed one), for tests and diagnostics.
    std::size_t trackedConnections() const;

private:
    struct Message {
        std::string text;
        std::size_t tooLong = 0;  // the size of a message not kept, else 0
    };
    struct Lane {
        std::deque<Message> messages;
        std::size_t bytes = 0;
        bool running = false;  // a worker handles one of its messages
        bool closed = false;   // the connection went
    };

    void handle(const Net::WebSocketProxy& connection, const Message& message);
    void firstData(const Net::WebSocketProxy& connection, const SubscriptionObjectPtr& subscription);
    bool isClosed(const Net::WebSocketProxy& connection);
    void runWorker();
    // Erases the closed lanes that no worker runs and whose websocket
    // nobody else holds any more; under m_workMutex. The caller lets the
    // returned keys go after it, which ends their websockets.
    std::vector<Net::WebSocketProxy> forgetClosedLanes();

    SubscriptionManager* subscriptionHandler;
    Poco::SharedPtr<ISubscriptionDelegateFactory> delegateFactory;
    const Limits m_limits;

    mutable std::mutex m_workMutex;
    std::condition_variable m_workReady;
    std::map<Net::WebSocketProxy, Lane> m_lanes;
    std::deque<Net::WebSocketProxy> m_ready;  // lanes with messages and no worker
    std::size_t m_queuedBytes = 0;
    std::size_t m_queuedMessages = 0;
    std::size_t m_closedLanes = 0;  // lanes marked closed, not yet erased
    std::chrono::steady_clock::time_point m_lastSweep;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
    std::vector<std::thread::id> m_workerIds;  // set in the constructor, never changed
};

}  // namespace Service
}  // namespace Wexa

#endif
