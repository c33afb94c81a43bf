#pragma once

// The local counterpart of one framework service. It learns the service's
// address from the registry's notifications (over the registry's shared
// websocket), keeps one websocket of its own to the service and reconnects
// it on a thread of its own, and multiplexes local subscriptions onto one
// wire subscription per resource URL, replaying the last value to late
// subscribers.
//
// Threads: the websocket request handlers' threads only parse, filter and
// queue; everything else runs on the application's message worker (the
// operations ending in Sync), reached through IMessageSyncInterface with
// messages that hold a shared anchor of this handler. Address, port and the
// connected flag share one lock; no lock is held across a connect, and
// every connect has a time-out.

#include "sfw/client/MessageSyncInterface.h"
#include "sfw/client/MultiThreadingObject.h"

#include <Poco/BasicEvent.h>
#include <Poco/Event.h>
#include <Poco/JSON/Object.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Wexa::Command {
class WebSocketRequestObject;
}

namespace Wexa::Client {

class IClientLibInterface;
class WebSocketRequestHandler;
class ServiceHandler;

struct ServiceRegistrationEventData_t {
    ServiceHandler* handler;
};

struct ServiceHandlerNotificationData_t {
    ServiceHandler* handler = nullptr;
    std::string event;
    Poco::JSON::Object::Ptr container;
    std::string additionalFragment;
    std::string type;
    // An "error" notification whose "code" is 410.
    bool hasElementGone() const;
};

struct SubscriptionUriValue_t {
    std::string subscrUri;
    Poco::JSON::Object::Ptr Value;
    bool autosubscribe = false;
};

class ServiceHandler : public MultiThreadingObject,
                       public IWebSocketOpenedHandlerImpl,
                       public IWebSocketClosedHandlerImpl,
                       public IWebSocketDataAvailableImpl {
public:
    using Ptr = Poco::SharedPtr<ServiceHandler>;
    using SubscCounterMapType = std::map<std::string, unsigned>;
    using SubscripersMapType = std::map<std::string, std::vector<std::string>>;
    using SubscrUriValueMapType = std::map<std::string, SubscriptionUriValue_t>;

    Poco::BasicEvent<const ServiceHandlerNotificationData_t, Poco::FastMutex> SocketDataAvailable;
    Poco::BasicEvent<const ServiceRegistrationEventData_t, Poco::FastMutex> MicroServiceRegistrationChanged;

    ServiceHandler(const std::string& serviceName, IClientLibInterface* clientLib, IMessageSyncInterface* messageSync,
                   uint32_t timeoutBeforePing, bool autoReconnect = true);
    ~ServiceHandler() override;

    // Subscribes at the registry; again after every call (idempotent: the
    // handler is on the registry socket's events once).
    virtual void start();
    void shutdown() override;

    virtual std::string addSubscription(const std::string& url, const std::string& fragment, bool autosubscribe);
    virtual void removeSubscription(const std::string& subscriberUri);
    void RefreshSubscription(std::string& url, std::string& subscriberUri, const std::string& newUrl);

    virtual bool isAvailable() const;
    bool isReconnectPossible() const;
    virtual std::string getServiceDescription() const;
    virtual void LogServiceAvailability() const;
    const std::string& getServiceName() const { return _serviceName; }
    Poco::SharedPtr<WebSocketRequestHandler> getWebSocket() const;
    void setReconnectParameters(uint8_t count, uint32_t delayMs);
    void setNewServiceAddress(const std::string& address, uint16_t port);
    void TriggerMicroServiceRegistrationChanged();
    void operator<<(const Wexa::Command::WebSocketRequestObject& request);

    static std::string getUniqueId();
    static std::string normalizeUrl(const std::string& url);
    static void parseUriFragments(const std::string& eventUri, std::string& handlerFragment,
                                  std::string& additionalFragment);

    // The handling of one text received on a websocket, on the caller's
    // thread (the websocket request handler's, or a fuzz target's): parsed,
    // filtered, queued. Throws for a text that is no JSON object with
    // "event" and "type".
    void WebSocketDataAvailableHandler(const void* sender, const Wexa::Net::WebsocketDataEventPayload& payload);
    void WebSocketClosedHandler(const void* sender, const Wexa::Net::WebsocketEventPayload& payload);

    void WebSocketDataAvailableHandlerSync(const Poco::JSON::Object::Ptr& data) override;
    void WebSocketClosedHandlerSync(const Wexa::Net::WebsocketEventPayload& payload) override;
    void WebSocketOpenedHandlerSync() override;

    size_t wireSubscriptionCount() const { return _subscrUriValueMap.size(); }

protected:
    virtual void RaiseSocketDataAvailable(const ServiceHandlerNotificationData_t& data);
    virtual void RaiseMicroServiceRegistrationChanged(const ServiceRegistrationEventData_t& data);
    void RaiseMicroServiceRegistrationChangedInternal(const ServiceRegistrationEventData_t& data);
    void ServiceAvailabilityChanged(bool available);
    void handleServiceUpdates(const Poco::JSON::Object::Ptr& data);
    bool reconnectServiceSocket();
    bool destroyWebsocket();
    bool shutdownWebSocket();
    void startReconnectThread();
    bool stopReconnectThread();
    void leaveRegistrySocket();
    bool queueMessage(Wexa::Util::DataMessageBase* message, const char* what, bool asError);

    IClientLibInterface* _clientLibInterface;
    IMessageSyncInterface* _messageSyncInterface;

private:
    void run();
    void fanOut(const Poco::JSON::Object::Ptr& data, const std::string& event, const std::string& type);

    const std::string _serviceName;
    mutable std::mutex _stateMutex; // address, port and the connected flag
    bool _isSocketConnected = false;
    std::string _serviceAddress;
    int _servicePort = 0;
    Poco::SharedPtr<WebSocketRequestHandler> _serviceWebSocket; // under _socketMutex
    mutable Poco::Mutex _socketMutex;
    Poco::SharedPtr<WebSocketRequestHandler> _registrySocket; // the socket whose events we are on
    Poco::Event _wait{Poco::Event::EVENT_AUTORESET};
    std::atomic<bool> _lastServiceAvailableValue{false};
    SubscripersMapType _subscrMapSubscribers;
    SubscrUriValueMapType _subscrUriValueMap;
    static SubscCounterMapType _subscrCounter;
    static std::mutex _mutexSubscriptioncounter;
    static uint16_t _subscriptioncounter;
    static std::atomic<int> unique_id_per_session_counter;
    std::atomic<bool> _serviceAvailabilityChangedEntered{false};
    const bool _autoReconnect;
    std::atomic<uint8_t> _countConnectServiceRetry{4};
    std::atomic<uint32_t> _delayConnectServiceRetry{500};
    const uint32_t _timeoutBeforePing;
    std::mutex _threadMutex;
    std::thread _reconnectThreadObject;
    std::atomic<bool> _reconnectRunning{false};
    std::atomic<bool> _destroying{false};
    const CallbackAnchorPtr _anchor;
};

} // namespace Wexa::Client
