#ifndef SFW_SERVICE_WEBSOCKETSUBSYSTEM_H
#define SFW_SERVICE_WEBSOCKETSUBSYSTEM_H

// The websocket side of a service: the process's websocket connection
// manager delivers data blocks, a splitter cuts them into single JSON
// messages, and the request processor handles each against the service's
// subscription manager, whose data come from the service's trigger. A
// closed connection ends its subscriptions.
//
// Initialising publishes the trigger (and a connection manager when the
// process has none) in the service locator, so one subsystem of a process
// is initialised at a time; uninitialising withdraws only what this
// subsystem published. The chain's listeners may run on several threads at
// once: none of them is serialised by its delegate.

#include "sfw/service/SubscriptionDelegateFactory.h"
#include "sfw/service/SubscriptionHandling/SubscriptionManager.h"
#include "sfw/service/SubscriptionHandling/SubscriptionTrigger.h"
#include "sfw/service/WebSocketGenericRequestProcessor.h"

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

namespace Wexa {
namespace Net {
class WebsocketConnectionManager;
class WebsocketDataObjectSplitter;
struct WebsocketEventPayload;
struct WebsocketDataEventPayload;
}  // namespace Net

namespace Service {

class WebsocketSubsystem {
public:
    // Null for a null trigger; an empty factory gives the default one.
    static WebsocketSubsystem* create(const SubscriptionTrigger::Ptr& trigger,
                                      const Poco::SharedPtr<ISubscriptionDelegateFactory>& factory);
    ~WebsocketSubsystem();
    WebsocketSubsystem(const WebsocketSubsystem&) = delete;
    WebsocketSubsystem& operator=(const WebsocketSubsystem&) = delete;

    // True when initialised (also already before). Poco::AssertionViolation
    // "SubscriptionTrigger is already registered" while another subsystem of
    // the process is.
    bool initializeSystem();
    void uninitializeSystem();
    bool isInitialized() const;

    void onSocketClosed(const Net::WebsocketEventPayload& payload);

    Poco::SharedPtr<SubscriptionManager> subscriptionManager() const;
    // Empty while not initialised.
    Poco::SharedPtr<WebSocketGenericRequestProcessor> requestProcessor() const;

private:
    WebsocketSubsystem(const SubscriptionTrigger::Ptr& trigger,
                       const Poco::SharedPtr<ISubscriptionDelegateFactory>& factory);
    void onDataBlock(const Net::WebsocketDataEventPayload& payload);
    void onMessage(const Net::WebsocketDataEventPayload& payload);

    Poco::SharedPtr<Net::WebsocketConnectionManager> m_connectionManager;
    bool m_publishedConnectionManager = false;
    Poco::SharedPtr<Net::WebsocketDataObjectSplitter> m_seperator;
    Poco::SharedPtr<WebSocketGenericRequestProcessor> m_requestProcessor;
    Poco::SharedPtr<ISubscriptionDelegateFactory> m_factory;
    SubscriptionTrigger::Ptr m_subscrTrigger;
    Poco::SharedPtr<SubscriptionManager> m_subscrManager;
    mutable Poco::Mutex m_mtxInit;
    bool m_isInitialized = false;
};

}  // namespace Service
}  // namespace Wexa

#endif
