// The service handler: registry subscription, address, service socket and
// reconnect thread.

#include "sfw/client/ServiceHandler.h"

#include "Anchored.h"
#include "ClientLog.h"
#include "NotificationPacer.h"

#include "sfw/client/ClientLib.h"
#include "sfw/client/IClientLibInterface.h"
#include "sfw/client/WebSocketRequestHandler.h"
#include "sfw/rest/Command/UrlPath.h"
#include "sfw/rest/Command/WebSocketRequestObject.h"
#include "sfw/rest/ServiceRegistryConnection.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Random.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include "Websocket/WebsocketDataObjectSplitter.h"

#include <chrono>

namespace Wexa::Client {

std::atomic<int> ServiceHandler::unique_id_per_session_counter{10};

namespace {

// Bounds the repeated shutdown of a socket whose thread is held by a subscriber.
constexpr int socketShutdownAttempts = 100;
constexpr std::chrono::milliseconds retryPause{30};

} // namespace

ServiceHandler::ServiceHandler(const std::string& serviceName, IClientLibInterface* clientLib,
                               IMessageSyncInterface* messageSync, uint32_t timeoutBeforePing, bool autoReconnect)
    : _clientLibInterface(clientLib), _messageSyncInterface(messageSync), _serviceName(serviceName),
      _autoReconnect(autoReconnect), _timeoutBeforePing(timeoutBeforePing), _anchor(std::make_shared<CallbackAnchor>()),
      _pacer(std::make_unique<NotificationPacer>(std::chrono::milliseconds(subscriptionUpdateLimitMs),
                                                 [this](const std::string& event) { return queuePaced(event); }))
{
}

ServiceHandler::~ServiceHandler()
{
    _destroying = true;
    _pacer->stop();
    _anchor->close();
    // The reconnect thread uses this handler: it has ended before anything
    // goes. A connect in progress ends within its own time-outs.
    while (!stopReconnectThread()) {
        SFW_CLIENT_WARNING("ServiceHandler::~ServiceHandler: " << _serviceName
                                                               << ": waiting for the reconnect thread");
    }
    for (int i = 0; i < socketShutdownAttempts && !shutdownWebSocket(); ++i) {
        std::this_thread::sleep_for(retryPause);
    }
    try {
        leaveRegistrySocket();
        destroyWebsocket();
    } catch (...) {
    }
}

std::string ServiceHandler::getUniqueId()
{
    return std::to_string(++unique_id_per_session_counter);
}

bool ServiceHandler::isAvailable() const
{
    std::lock_guard<std::mutex> lock(_stateMutex);
    return !_serviceAddress.empty() && _isSocketConnected;
}

bool ServiceHandler::isReconnectPossible() const
{
    std::lock_guard<std::mutex> lock(_stateMutex);
    return !_serviceAddress.empty();
}

std::string ServiceHandler::getServiceDescription() const
{
    std::lock_guard<std::mutex> lock(_stateMutex);
    return _serviceName + " (" + _serviceAddress + ")";
}

void ServiceHandler::LogServiceAvailability() const
{
    SFW_CLIENT_INFO("LogServiceAvailability (" << _serviceName << "): "
                                               << (isAvailable() ? ": AVAILABLE" : ": NOT AVAILABLE"));
}

Poco::SharedPtr<WebSocketRequestHandler> ServiceHandler::getWebSocket() const
{
    Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
    return _serviceWebSocket;
}

bool ServiceHandler::isSubscribedAt(const Poco::SharedPtr<WebSocketRequestHandler>& registrySocket) const
{
    Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
    return !registrySocket.isNull() && _registrySocket == registrySocket;
}

void ServiceHandler::setReconnectParameters(uint8_t count, uint32_t delayMs)
{
    _countConnectServiceRetry = count;
    _delayConnectServiceRetry = delayMs;
}

void ServiceHandler::setNewServiceAddress(const std::string& address, uint16_t port)
{
    {
        std::lock_guard<std::mutex> lock(_stateMutex);
        _serviceAddress = address;
        _servicePort = port;
    }
    ServiceAvailabilityChanged(!address.empty());
}

void ServiceHandler::TriggerMicroServiceRegistrationChanged()
{
    RaiseMicroServiceRegistrationChangedInternal(ServiceRegistrationEventData_t{this});
}

void ServiceHandler::operator<<(const Wexa::Command::WebSocketRequestObject& request)
{
    sendOnServiceSocket(request, nullptr);
}

bool ServiceHandler::sendOnServiceSocket(const Wexa::Command::WebSocketRequestObject& request, uint64_t* sentOn)
{
    try {
        Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
        if (_serviceWebSocket) {
            *_serviceWebSocket << request;
            if (sentOn != nullptr) {
                *sentOn = _socketNumber;
            }
            return true;
        }
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("void Wexa::Client::ServiceHandler::operator<<(const Wexa::Command::WebSocketRequestObject&)"
                         << " - exception: " << e.displayText());
    }
    return false;
}

bool ServiceHandler::queueMessage(Wexa::Util::DataMessageBase* message, const char* what, bool asError)
{
    if (_messageSyncInterface != nullptr && _messageSyncInterface->enqueueDataMessage(message)) {
        return true;
    }
    if (_messageSyncInterface == nullptr) {
        message->release();
    }
    SFW_CLIENT_LOG(asError ? Poco::Message::PRIO_ERROR : Poco::Message::PRIO_WARNING,
                   what << ": Could not enqueue message!");
    return false;
}

void ServiceHandler::leaveRegistrySocket()
{
    Poco::SharedPtr<WebSocketRequestHandler> registry;
    {
        Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
        registry.swap(_registrySocket);
    }
    if (registry) {
        Poco::ScopedLock<Poco::Mutex> lock(registry->getSocketMutex());
        registry->SocketDataAvailable -= Poco::delegate(this, &ServiceHandler::WebSocketDataAvailableHandler);
    }
}

void ServiceHandler::start()
{
    try {
        const std::string event = "/?name=" + _serviceName + "#" + getUniqueId() + "-" + _serviceName;
        SFW_CLIENT_INFO("ServiceHandler::start" << ": subscribe to service registry " << event);
        startup();
        const Wexa::Command::WebSocketRequestObject request(Wexa::Command::WebSocketRequestObject::TYPE_SUBSCRIBE,
                                                            event, Poco::Optional<long>(), Poco::Optional<long>(),
                                                            nullptr, false);
        Poco::SharedPtr<WebSocketRequestHandler> registry =
            _clientLibInterface == nullptr ? nullptr : _clientLibInterface->getServiceRegistryWebSocket();
        if (registry.isNull()) {
            // The registry socket is connected off the caller's thread; once
            // it is up, the client library starts every handler again.
            SFW_CLIENT_INFO("ServiceHandler::start" << ": no registry socket yet; " << _serviceName
                                                    << " subscribes once the registry is connected");
            return;
        }
        // A repeated start leaves the earlier registry socket first, so the
        // handler is on the events of one socket, once. Only its data: the
        // registry socket's close is the registry handler's to mend, and
        // says nothing about this handler's own socket.
        leaveRegistrySocket();
        Poco::ScopedLock<Poco::Mutex> lock(registry->getSocketMutex());
        registry->SocketDataAvailable += Poco::delegate(this, &ServiceHandler::WebSocketDataAvailableHandler);
        {
            Poco::ScopedLock<Poco::Mutex> socketLock(_socketMutex);
            _registrySocket = registry;
        }
        *registry << request;
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceHandler::start" << " - exception: " << e.displayText());
    } catch (...) {
    }
}

void ServiceHandler::shutdown()
{
    try {
        leaveRegistrySocket();
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            _serviceAddress.clear();
        }
        stopReconnectThread();
        destroyWebsocket();
        ServiceAvailabilityChanged(false);
        MultiThreadingObject::shutdown();
    } catch (...) {
    }
}

void ServiceHandler::WebSocketDataAvailableHandler(const void*, const Wexa::Net::WebsocketDataEventPayload& payload)
{
    MultiThreadingObjectLockGuard guard(this);
    if (!guard.tryEnter()) {
        return;
    }
    static const Wexa::Net::WebsocketDataObjectSplitter splitter;
    std::vector<std::string> texts;
    splitter.splitJsonDataObjectString(payload.data, texts);
    for (std::string& text : texts) {
        ClientLib::cleanJsonString(text);
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(text);
        const Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
        if (object.isNull() || object->size() == 0) {
            SFW_CLIENT_ERROR("OnWebSocketNotification: error parsing JSON: " << text);
            continue;
        }
        const std::string event = object->getValue<std::string>("event");
        const std::string type = object->getValue<std::string>("type");
        std::string handlerFragment;
        std::string additionalFragment;
        const std::string normalized = normalizeUrl(event);
        parseUriFragments(normalized, handlerFragment, additionalFragment);
        if (handlerFragment != _serviceName) {
            continue;
        }
        SFW_CLIENT_INFO("OnWebSocketNotification: " << text);
        const bool registryListing = normalized.substr(0, normalized.find_first_of("?#")) == "/";
        if (registryListing || type == Wexa::Command::WebSocketRequestObject::TYPE_SUBSCRIBE) {
            // Registry listings and acknowledgements: few, and each one counts.
            queueMessage(new WebSocketDataAvailableMessage(_anchor, this, object),
                         "ServiceHandler::WebSocketDataAvailableHandler", false);
        } else {
            _pacer->offer(event, object);
        }
    }
}

void ServiceHandler::WebSocketDataAvailableHandlerSync(const Poco::JSON::Object::Ptr& data)
{
    MultiThreadingObjectLockGuard guard(this);
    if (!guard.tryEnter()) {
        return;
    }
    try {
        const std::string event = data->getValue<std::string>("event");
        const std::string type = data->getValue<std::string>("type");
        const Poco::URI uri(event);
        std::string handlerFragment;
        std::string additionalFragment;
        parseUriFragments(event, handlerFragment, additionalFragment);
        if (type == Wexa::Command::WebSocketRequestObject::TYPE_SUBSCRIBE || handlerFragment != _serviceName) {
            return;
        }
        if (uri.getPath() == "/") {
            if (type == Wexa::Command::WebSocketRequestObject::TYPE_DATA) {
                handleServiceUpdates(data);
            }
            return;
        }
        fanOut(data, event, type);
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceHandler::WebSocketDataAvailableHandlerSync" << " - exception: " << e.displayText());
    } catch (const std::exception& e) {
        SFW_CLIENT_ERROR("ServiceHandler::WebSocketDataAvailableHandlerSync" << " - exception: " << e.what());
    } catch (...) {
        SFW_CLIENT_ERROR("ServiceHandler::WebSocketDataAvailableHandlerSync" << " - unknown exception: ");
    }
}

bool ServiceHandler::queuePaced(const std::string& event)
{
    auto* message = new PacedDataMessage(_anchor, [this, event](bool deliver) {
        if (deliver) {
            WebSocketPacedDataHandlerSync(event);
        } else {
            _pacer->take(event);
        }
    });
    return queueMessage(message, "ServiceHandler::WebSocketDataAvailableHandler", false);
}

void ServiceHandler::WebSocketPacedDataHandlerSync(const std::string& event)
{
    const Poco::JSON::Object::Ptr newest = _pacer->take(event);
    if (newest) {
        WebSocketDataAvailableHandlerSync(newest);
    }
}

void ServiceHandler::handleServiceUpdates(const Poco::JSON::Object::Ptr& data)
{
    std::string address;
    int port = 0;
    const Poco::JSON::Array::Ptr entries =
        data->has(Wexa::Command::WebSocketRequestObject::TYPE_DATA) && data->isArray("data") ? data->getArray("data")
                                                                                           : nullptr;
    if (entries) {
        for (size_t i = 0; i < entries->size(); ++i) {
            const Poco::JSON::Object::Ptr entry = entries->getObject(static_cast<unsigned>(i));
            if (entry.isNull()) {
                continue;
            }
            if (entry->getValue<std::string>("name") != _serviceName) {
                continue;
            }
            const Poco::URI uri(entry->getValue<std::string>("uri"));
            address = uri.getHost().empty() ? Wexa::ServiceRegistryConnection::ADDRESS : uri.getHost();
            port = entry->getValue<int>("port");
            if (port < 0 || port > 65535) {
                throw Poco::RangeException("service port out of range");
            }
            break;
        }
    }
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(_stateMutex);
        changed = address != _serviceAddress || port != _servicePort;
    }
    if (changed) {
        setNewServiceAddress(address, static_cast<uint16_t>(port));
    }
}

void ServiceHandler::ServiceAvailabilityChanged(bool available)
{
    if (available == _lastServiceAvailableValue || Disposing() || _serviceAvailabilityChangedEntered) {
        return;
    }
    _serviceAvailabilityChangedEntered = true;
    SFW_CLIENT_DEBUG("ServiceHandler::ServiceAvailabilityChanged" << ": " << getServiceDescription() << " = "
                                                                  << (available ? 1 : 0));
    try {
        if (available || (_autoReconnect && isReconnectPossible())) {
            // The connect runs on the reconnect thread, its first attempt at
            // once: a service that accepts and never answers the handshake
            // must not hold up the worker.
            if (!available) {
                destroyWebsocket();
            }
            startReconnectThread(true);
        } else {
            for (int i = 0; i < socketShutdownAttempts && !shutdownWebSocket(); ++i) {
                std::this_thread::sleep_for(retryPause);
            }
            destroyWebsocket();
        }
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceHandler::ServiceAvailabilityChanged" << " - exception: " << e.displayText());
    } catch (...) {
        SFW_CLIENT_ERROR("ServiceHandler::ServiceAvailabilityChanged" << " - unspecified exception");
    }
    RaiseMicroServiceRegistrationChanged(ServiceRegistrationEventData_t{this});
    _serviceAvailabilityChangedEntered = false;
}

void ServiceHandler::RaiseMicroServiceRegistrationChanged(const ServiceRegistrationEventData_t& data)
{
    RaiseMicroServiceRegistrationChangedInternal(data);
}

void ServiceHandler::RaiseMicroServiceRegistrationChangedInternal(const ServiceRegistrationEventData_t& data)
{
    LogServiceAvailability();
    const bool available = isAvailable();
    if (available == _lastServiceAvailableValue) {
        return;
    }
    _lastServiceAvailableValue = available;
    try {
        MicroServiceRegistrationChanged.notify(this, data);
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceHandler::RaiseMicroServiceRegistrationChangedInternal" << " - exception: "
                                                                                        << e.displayText());
    } catch (...) {
    }
}

bool ServiceHandler::reconnectServiceSocket()
{
    SFW_CLIENT_DEBUG("reconnectServiceSocket" << ": reconnecting to service: " << getServiceDescription());
    destroyWebsocket();
    std::string address;
    int port = 0;
    {
        std::lock_guard<std::mutex> lock(_stateMutex);
        address = _serviceAddress;
        port = _servicePort;
    }
    if (address.empty() || _clientLibInterface == nullptr) {
        return false;
    }
    Poco::SharedPtr<WebSocketRequestHandler> socket;
    try {
        // No lock is held here: the connect has its own time-out, and a slow
        // peer must not stall the owner's other work.
        socket = _clientLibInterface->createNewWebsocket(_serviceName, address, port, _timeoutBeforePing);
    } catch (...) {
        return false;
    }
    if (socket.isNull()) {
        return false;
    }
    Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
    bool wanted = false;
    {
        std::lock_guard<std::mutex> stateLock(_stateMutex);
        wanted = address == _serviceAddress && port == _servicePort && !_destroying;
    }
    if (!wanted || _serviceWebSocket) {
        // The address changed (or another attempt won) meanwhile.
        _clientLibInterface->destroyWebsocket(socket);
        socket->shutdown();
        return !_serviceWebSocket.isNull() && wanted;
    }
    _serviceWebSocket = socket;
    ++_socketNumber;
    {
        Poco::ScopedLock<Poco::Mutex> handlerLock(socket->getSocketMutex());
        socket->SocketDataAvailable += Poco::delegate(this, &ServiceHandler::WebSocketDataAvailableHandler);
        socket->SocketClosed += Poco::delegate(this, &ServiceHandler::WebSocketClosedHandler);
    }
    std::lock_guard<std::mutex> stateLock(_stateMutex);
    _isSocketConnected = true;
    return true;
}

bool ServiceHandler::destroyWebsocket()
{
    Poco::SharedPtr<WebSocketRequestHandler> socket;
    {
        Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
        socket.swap(_serviceWebSocket);
        std::lock_guard<std::mutex> stateLock(_stateMutex);
        _isSocketConnected = false;
    }
    if (socket) {
        try {
            {
                Poco::ScopedLock<Poco::Mutex> handlerLock(socket->getSocketMutex());
                socket->SocketDataAvailable -= Poco::delegate(this, &ServiceHandler::WebSocketDataAvailableHandler);
                socket->SocketClosed -= Poco::delegate(this, &ServiceHandler::WebSocketClosedHandler);
            }
            if (_clientLibInterface != nullptr) {
                _clientLibInterface->destroyWebsocket(socket);
            }
            socket->shutdown();
        } catch (const Poco::Exception& e) {
            SFW_CLIENT_ERROR("ServiceHandler::destroyWebsocket" << " - exception: " << e.displayText());
        }
    }
    return true;
}

bool ServiceHandler::shutdownWebSocket()
{
    Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
    if (!_serviceWebSocket) {
        return true;
    }
    {
        Poco::ScopedLock<Poco::Mutex> handlerLock(_serviceWebSocket->getSocketMutex());
        _serviceWebSocket->SocketDataAvailable -= Poco::delegate(this, &ServiceHandler::WebSocketDataAvailableHandler);
        _serviceWebSocket->SocketClosed -= Poco::delegate(this, &ServiceHandler::WebSocketClosedHandler);
    }
    return _serviceWebSocket->shutdown();
}

void ServiceHandler::startReconnectThread(bool attemptAtOnce)
{
    SFW_CLIENT_DEBUG("startReconnectThread");
    std::lock_guard<std::mutex> lock(_threadMutex);
    if (Disposing() || _destroying || !isReconnectPossible()) {
        return;
    }
    if (_reconnectRunning) {
        if (attemptAtOnce) {
            _attemptNow = true;
            _reconnectWake.notify_all();
        }
        return;
    }
    if (_reconnectThreadObject.joinable()) {
        _reconnectThreadObject.join(); // it has left run()
    }
    _stopReconnect = false;
    _attemptNow = attemptAtOnce;
    _reconnectRunning = true;
    _reconnectThreadObject = std::thread([this] { run(); });
}

bool ServiceHandler::stopReconnectThread(std::chrono::milliseconds bound)
{
    SFW_CLIENT_DEBUG("stopReconnectThread");
    std::unique_lock<std::mutex> lock(_threadMutex);
    _stopReconnect = true;
    _reconnectWake.notify_all();
    if (!_reconnectWake.wait_for(lock, bound, [this] { return !_reconnectRunning; })) {
        return false;
    }
    std::thread finished = std::move(_reconnectThreadObject);
    lock.unlock();
    if (finished.joinable()) {
        finished.join();
    }
    return true;
}

ServiceHandler::Pause ServiceHandler::pause(long ms)
{
    std::unique_lock<std::mutex> lock(_threadMutex);
    _reconnectWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return _stopReconnect || _attemptNow; });
    if (_stopReconnect) {
        return Pause::Stop;
    }
    if (_attemptNow) {
        _attemptNow = false;
        return Pause::AttemptNow;
    }
    return Pause::Elapsed;
}

bool ServiceHandler::attemptReconnect()
{
    if (!reconnectServiceSocket()) {
        return false;
    }
    if (queueMessage(new WebSocketOpenedMessage(_anchor, this), "ServiceHandler::WebSocketDataAvailableHandler", true)) {
        SFW_CLIENT_INFO("run" << ": reconnect done");
        return true;
    }
    return false;
}

void ServiceHandler::run()
{
    struct Done {
        ServiceHandler& handler;
        ~Done()
        {
            std::lock_guard<std::mutex> lock(handler._threadMutex);
            handler._reconnectRunning = false;
            handler._reconnectWake.notify_all();
        }
    } done{*this};
    try {
        Poco::Random random(256);
        const Poco::Timestamp now;
        const auto micros = now.epochMicroseconds();
        random.seed(static_cast<Poco::UInt32>(micros % 1000000));
        bool atOnce = false;
        {
            std::lock_guard<std::mutex> lock(_threadMutex);
            atOnce = _attemptNow;
            _attemptNow = false;
        }
        if (atOnce && attemptReconnect()) {
            return;
        }
        uint32_t retries = _countConnectServiceRetry;
        long delay = _delayConnectServiceRetry;
        for (;;) {
            while (retries != 0 && !Disposing() && !_destroying) {
                delay = static_cast<long>(_delayConnectServiceRetry + random.next() % 100);
                const Pause paused = pause(delay);
                if (paused == Pause::Stop) {
                    return;
                }
                if (!isReconnectPossible()) {
                    SFW_CLIENT_INFO("run" << ": won't try reconnect since service is not registered at SR");
                    return;
                }
                SFW_CLIENT_DEBUG("run" << ": try reconnect");
                if (attemptReconnect()) {
                    return;
                }
                if (paused != Pause::AttemptNow) {
                    --retries;
                }
            }
            if (Disposing() || _destroying) {
                return;
            }
            SFW_CLIENT_WARNING("run" << ": service " << getServiceDescription() << " is not reachable (semi-permanent)!");
            bool atOnceAgain = false;
            for (int i = 0; i < 20 && !atOnceAgain; ++i) {
                const Pause paused = pause(delay);
                if (paused == Pause::Stop || Disposing() || _destroying) {
                    return;
                }
                atOnceAgain = paused == Pause::AttemptNow;
            }
            if (atOnceAgain && attemptReconnect()) {
                return;
            }
            retries = static_cast<uint32_t>(_countConnectServiceRetry) + 1;
        }
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceHandler::start" << " - exception: " << e.displayText());
    } catch (const std::exception& e) {
        SFW_CLIENT_ERROR("ServiceHandler::start" << " - exception: " << e.what());
    } catch (...) {
    }
}

void ServiceHandler::WebSocketOpenedHandlerSync()
{
    MultiThreadingObjectLockGuard guard(this);
    if (!guard.tryEnter()) {
        return;
    }
    SFW_CLIENT_INFO("WebSocketOpenedHandlerSync" << ": reconnect msg received");
    // First the news (a listener may subscribe anew from it), then every
    // subscription not yet on this socket.
    RaiseMicroServiceRegistrationChanged(ServiceRegistrationEventData_t{this});
    resendSubscriptions();
}

void ServiceHandler::resendSubscriptions()
{
    uint64_t current = 0;
    {
        Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
        if (!_serviceWebSocket) {
            return;
        }
        current = _socketNumber;
    }
    for (auto& [url, entry] : _subscrUriValueMap) {
        if (entry.sentOnSocket == current) {
            continue;
        }
        SFW_CLIENT_INFO("ServiceHandler::resendSubscriptions" << ": subscriptionUri=" << entry.subscrUri);
        sendOnServiceSocket(Wexa::Command::WebSocketRequestObject(
                                Wexa::Command::WebSocketRequestObject::TYPE_SUBSCRIBE, entry.subscrUri,
                                Poco::Optional<long>(0), Poco::Optional<long>(subscriptionUpdateLimitMs), nullptr,
                                entry.autosubscribe),
                            &entry.sentOnSocket);
    }
}

void ServiceHandler::WebSocketClosedHandler(const void*, const Wexa::Net::WebsocketEventPayload& payload)
{
    queueMessage(new WebSocketClosedMessage(_anchor, this, payload), "ServiceHandler::WebSocketClosedHandler", false);
}

void ServiceHandler::WebSocketClosedHandlerSync(const Wexa::Net::WebsocketEventPayload& payload)
{
    MultiThreadingObjectLockGuard guard(this);
    if (!guard.tryEnter()) {
        return;
    }
    try {
        {
            // A close of a socket this handler has already replaced says
            // nothing about the current one.
            Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
            if (!_serviceWebSocket || payload.webSocketProxy.webSocket.isNull() ||
                !_serviceWebSocket->holds(*payload.webSocketProxy.webSocket)) {
                return;
            }
        }
        SFW_CLIENT_ERROR("WebSocketClosedHandlerSync" << ": communication error with service: "
                                                      << getServiceDescription() << ";" << payload.Reason);
        // The subscriptions stay: they go out again on the next socket. The
        // application hears of the gap (unavailable now, available once
        // the new socket is up) before the thread may have connected.
        destroyWebsocket();
        RaiseMicroServiceRegistrationChanged(ServiceRegistrationEventData_t{this});
        if (_autoReconnect && isReconnectPossible()) {
            startReconnectThread(true);
        }
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceHandler::WebSocketClosedHandlerSync" << " - exception: " << e.displayText());
    } catch (const std::exception& e) {
        SFW_CLIENT_ERROR("ServiceHandler::WebSocketClosedHandlerSync" << " - exception: " << e.what());
    } catch (...) {
        SFW_CLIENT_ERROR("ServiceHandler::WebSocketClosedHandlerSync" << " - unknown exception: ");
    }
}

} // namespace Wexa::Client
