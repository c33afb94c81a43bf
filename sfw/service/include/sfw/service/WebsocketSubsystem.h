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
//
// Uninitialising waits for the listeners, the request workers, the changes
// and the updater under way, outside the initialisation mutex: a change, a
// message or a load may stop the subsystem from inside (its own thread is
// not waited for), also while another thread's stop waits for it (that one
// is not waited for either; it returns at once). A stop from any other
// thread waits until a stop under way has ended. What a stop or the
// destructor lets go while its thread is still inside it (a change, a
// request worker, the updater) ends on a thread of its own once this one is
// through with it. The last owner lets the subsystem go only after the
// stops it started have returned.

#include "sfw/service/SubscriptionDelegateFactory.h"
#include "sfw/service/SubscriptionHandling/CallsInFlight.h"
#include "sfw/service/SubscriptionHandling/SubscriptionManager.h"
#include "sfw/service/SubscriptionHandling/SubscriptionTrigger.h"
#include "sfw/service/WebSocketGenericRequestProcessor.h"

#include <Poco/SharedPtr.h>

#include <condition_variable>
#include <memory>
#include <mutex>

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
    // the process is. Waits for a stop under way; false from inside one of
    // the subsystem's own calls while it stops.
    bool initializeSystem();
    void uninitializeSystem();
    bool isInitialized() const;

    void onSocketClosed(const Net::WebsocketEventPayload& payload);

    Poco::SharedPtr<SubscriptionManager> subscriptionManager() const;
    // Empty while not initialised.
    Poco::SharedPtr<WebSocketGenericRequestProcessor> requestProcessor() const;

private:
    // What a stop or the destructor lets go, released in this order: the
    // processor's workers use the manager, the factory and the trigger; the
    // updater's worker loads from the trigger.
    struct Parts {
        Parts() = default;
        Parts(Parts&&) = default;
        Parts& operator=(Parts&&) = delete;
        ~Parts() { release(); }
        void release();

        Poco::SharedPtr<WebSocketGenericRequestProcessor> processor;
        Poco::SharedPtr<Net::WebsocketDataObjectSplitter> splitter;
        Poco::SharedPtr<Net::WebsocketConnectionManager> connectionManager;
        Poco::SharedPtr<SubscriptionManager> manager;
        SubscriptionTrigger::Ptr trigger;
        Poco::SharedPtr<ISubscriptionDelegateFactory> factory;
    };

    WebsocketSubsystem(const SubscriptionTrigger::Ptr& trigger,
                       const Poco::SharedPtr<ISubscriptionDelegateFactory>& factory);
    void onDataBlock(const Net::WebsocketDataEventPayload& payload);
    void onMessage(const Net::WebsocketDataEventPayload& payload);
    // Whether this thread runs inside the parts: a listener call, a change,
    // a vetting, a request worker or the updater's worker.
    bool insideParts(const Parts& parts) const;
    // Releases them here, or on a thread of their own once this thread has
    // left them (their destructors join the workers, and this thread goes on
    // inside them once it returns).
    void letGo(Parts parts) const;

    Poco::SharedPtr<Net::WebsocketConnectionManager> m_connectionManager;
    bool m_publishedConnectionManager = false;
    Poco::SharedPtr<Net::WebsocketDataObjectSplitter> m_seperator;
    Poco::SharedPtr<WebSocketGenericRequestProcessor> m_requestProcessor;
    Poco::SharedPtr<ISubscriptionDelegateFactory> m_factory;
    SubscriptionTrigger::Ptr m_subscrTrigger;
    Poco::SharedPtr<SubscriptionManager> m_subscrManager;
    // The listeners' calls: shared with their delegates, which an event's
    // copy of its listeners may still hold after the subsystem went.
    const std::shared_ptr<Detail::CallsInFlight> m_listenerCalls = std::make_shared<Detail::CallsInFlight>();
    // Held only to look at and change the members, never across a wait for
    // a listener, a worker or a change.
    mutable std::mutex m_mtxInit;
    std::condition_variable m_stopEnded;
    bool m_isInitialized = false;
    bool m_stopping = false;  // a stop is under way outside m_mtxInit
};

}  // namespace Service
}  // namespace Wexa

#endif
