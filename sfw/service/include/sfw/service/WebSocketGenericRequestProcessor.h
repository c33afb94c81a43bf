#ifndef SFW_SERVICE_WEBSOCKETGENERICREQUESTPROCESSOR_H
#define SFW_SERVICE_WEBSOCKETGENERICREQUESTPROCESSOR_H

// Answers the messages websocket clients send to a service, one complete
// JSON message at a time: "subscribe" and "unsubscribe" against the
// subscription manager, everything else refused. Every message gets one
// answer on its connection; an accepted subscription's acknowledgement is
// followed by its first data.
//
// The first data load (the service's fetchData) and the element
// subscriptions of "autosubscribe" run on the processor's own workers, not
// on the thread that delivered the message, so one slow load holds up no
// other websocket. Log lines name the connection and the event, never the
// message text (it may carry "Authorization").

#include "sfw/service/SubscriptionDelegateFactory.h"
#include "sfw/service/SubscriptionHandling/SubscriptionManager.h"
#include "sfw/service/SubscriptionHandling/SubscriptionObject.h"

#include "Websocket/WebSocketProxy.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Wexa {
namespace Command {
class WebSocketRequestObject;
}

namespace Service {

class WebSocketGenericRequestProcessor {
public:
    static constexpr unsigned DEFAULT_WORKERS = 4;

    WebSocketGenericRequestProcessor(SubscriptionManager* manager,
                                     const Poco::SharedPtr<ISubscriptionDelegateFactory>& factory,
                                     unsigned workers = DEFAULT_WORKERS);
    // Waits for the first loads under way; those not yet started are dropped.
    ~WebSocketGenericRequestProcessor();
    WebSocketGenericRequestProcessor(const WebSocketGenericRequestProcessor&) = delete;
    WebSocketGenericRequestProcessor& operator=(const WebSocketGenericRequestProcessor&) = delete;

    void webSocketRequestReceived(const Net::WebsocketDataEventPayload& payload);
    // The new subscription, or empty when it was refused (and answered).
    SubscriptionObjectPtr subscribe(const Net::WebsocketDataEventPayload& payload,
                                    Command::WebSocketRequestObject& request);

private:
    void deliverFirstData(const SubscriptionObjectPtr& subscription);
    void post(std::function<void()> work);
    void runWorker();

    SubscriptionManager* subscriptionHandler;
    Poco::SharedPtr<ISubscriptionDelegateFactory> delegateFactory;

    std::mutex m_workMutex;
    std::condition_variable m_workReady;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

}  // namespace Service
}  // namespace Wexa

#endif
