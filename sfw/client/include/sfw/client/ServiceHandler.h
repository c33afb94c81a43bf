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
// messages that hold a shared anchor of this handler. Every connect and
// handshake runs on the reconnect thread, never on the worker. Address, port
// and the connected flag share one lock; no lock is held across a connect.
//
// Subscriptions outlive their socket: a lost service socket is reported
// (available false, then true once a new one is up) and every wire
// subscription is sent again on the new socket, so its subscribers see data
// again without doing anything. Notifications of one subscription reach the
// worker at most once per update limit (the one the handler asks the service
// for): newer ones replace a queued older one, the newest always arrives.

#include "sfw/client/MessageSyncInterface.h"
#include "sfw/client/MultiThreadingObject.h"

#include <Poco/BasicEvent.h>
#include <Poco/JSON/Object.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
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
    // The service socket (by its number) the subscribe went out on; 0: none.
    uint64_t sentOnSocket = 0;
};

class NotificationPacer;

class ServiceHandler : public MultiThreadingObject,
                       public IWebSocketOpenedHandlerImpl,
                       public IWebSocketClosedHandlerImpl,
                       public IWebSocketDataAvailableImpl {
public:
    using Ptr = Poco::SharedPtr<ServiceHandler>;
    using SubscCounterMapType = std::map<std::string, unsigned>;
    using SubscripersMapType = std::map<std::string, std::vector<std::string>>;
    using SubscrUriValueMapType = std::map<std::string, SubscriptionUriValue_t>;

    // The update limit the handler asks for (milliseconds) and keeps itself:
    // one subscription's notifications reach the worker at most this often.
    static constexpr long subscriptionUpdateLimitMs = 100;
    // How long stopping the reconnect thread waits for it.
    static constexpr std::chrono::milliseconds reconnectJoinWait{1000};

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
    // Whether the last start subscribed on this registry socket.
    bool isSubscribedAt(const Poco::SharedPtr<WebSocketRequestHandler>& registrySocket) const;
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
    // The newest paced notification of `event`, handled as received.
    void WebSocketPacedDataHandlerSync(const std::string& event);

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
    // Starts the reconnect thread; `attemptAtOnce`: its first attempt comes
    // without a pause (and wakes a pausing thread for one).
    void startReconnectThread(bool attemptAtOnce = false);
    // False when the thread was still running after `bound`.
    bool stopReconnectThread(std::chrono::milliseconds bound = reconnectJoinWait);
    void leaveRegistrySocket();
    bool queueMessage(Wexa::Util::DataMessageBase* message, const char* what, bool asError);

    IClientLibInterface* _clientLibInterface;
    IMessageSyncInterface* _messageSyncInterface;

private:
    enum class Pause { Elapsed, AttemptNow, Stop };

    void run();
    Pause pause(long ms);
    bool attemptReconnect();
    bool sendOnServiceSocket(const Wexa::Command::WebSocketRequestObject& request, uint64_t* sentOn);
    void resendSubscriptions();
    bool queuePaced(const std::string& event);
    void fanOut(const Poco::JSON::Object::Ptr& data, const std::string& event, const std::string& type);

    const std::string _serviceName;
    mutable std::mutex _stateMutex; // address, port and the connected flag
    bool _isSocketConnected = false;
    std::string _serviceAddress;
    int _servicePort = 0;
    Poco::SharedPtr<WebSocketRequestHandler> _serviceWebSocket; // under _socketMutex
    uint64_t _socketNumber = 0;                                  // counts service sockets; under _socketMutex
    mutable Poco::Mutex _socketMutex;
    Poco::SharedPtr<WebSocketRequestHandler> _registrySocket; // the socket whose events we are on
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
    std::mutex _threadMutex; // the reconnect thread and its three flags
    std::condition_variable _reconnectWake;
    std::thread _reconnectThreadObject;
    bool _reconnectRunning = false;
    bool _stopReconnect = false;
    bool _attemptNow = false;
    std::atomic<bool> _destroying{false};
    const CallbackAnchorPtr _anchor;
    const std::unique_ptr<NotificationPacer> _pacer;
};

} // namespace Wexa::Client
