// The service handler: registry subscription, address, service socket and
// reconnect thread.

#include "sfw/client/ServiceHandler.h"

#include "ClientLog.h"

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
      _autoReconnect(autoReconnect), _timeoutBeforePing(timeoutBeforePing), _anchor(std::make_shared<CallbackAnchor>())
{
}

ServiceHandler::~ServiceHandler()
{
    _destroying = true;
    _anchor->close();
    _wait.set();
    for (int i = 0; i < socketShutdownAttempts && !shutdownWebSocket(); ++i) {
        std::this_thread::sleep_for(retryPause);
    }
    stopReconnectThread();
    {
        std::lock_guard<std::mutex> lock(_threadMutex);
        if (_reconnectThreadObject.joinable()) {
            _reconnectThreadObject.join();
        }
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
    try {
        Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
        if (_serviceWebSocket) {
            *_serviceWebSocket << request;
        }
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("void Wexa::Client::ServiceHandler::operator<<(const Wexa::Command::WebSocketRequestObject&)"
                         << " - exception: " << e.displayText());
    }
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
        registry->SocketClosed -= Poco::delegate(this, &ServiceHandler::WebSocketClosedHandler);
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
            throw Poco::NullPointerException("no service registry websocket");
        }
        // A repeated start leaves the earlier registry socket first, so the
        // handler is on the events of one socket, once.
        leaveRegistrySocket();
        Poco::ScopedLock<Poco::Mutex> lock(registry->getSocketMutex());
        registry->SocketDataAvailable += Poco::delegate(this, &ServiceHandler::WebSocketDataAvailableHandler);
        registry->SocketClosed += Poco::delegate(this, &ServiceHandler::WebSocketClosedHandler);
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
        destroyWebsocket();
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            _isSocketConnected = false;
            _serviceAddress.clear();
        }
        ServiceAvailabilityChanged(false);
        stopReconnectThread();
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
        (void)object->getValue<std::string>("type");
        std::string handlerFragment;
        std::string additionalFragment;
        parseUriFragments(normalizeUrl(event), handlerFragment, additionalFragment);
        if (handlerFragment != _serviceName) {
            continue;
        }
        SFW_CLIENT_INFO("OnWebSocketNotification: " << text);
        queueMessage(new WebSocketDataAvailableMessage(_anchor, this, object),
                     "ServiceHandler::WebSocketDataAvailableHandler", false);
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
            if (!reconnectServiceSocket()) {
                startReconnectThread();
            }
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

void ServiceHandler::startReconnectThread()
{
    SFW_CLIENT_DEBUG("startReconnectThread");
    std::lock_guard<std::mutex> lock(_threadMutex);
    if (Disposing() || _destroying || _reconnectRunning || !isReconnectPossible()) {
        return;
    }
    if (_reconnectThreadObject.joinable()) {
        _reconnectThreadObject.join();
    }
    _wait.reset();
    _reconnectRunning = true;
    _reconnectThreadObject = std::thread([this] { run(); });
}

bool ServiceHandler::stopReconnectThread()
{
    SFW_CLIENT_DEBUG("stopReconnectThread");
    _wait.set();
    std::lock_guard<std::mutex> lock(_threadMutex);
    if (!_reconnectThreadObject.joinable()) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (_reconnectRunning && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (_reconnectRunning) {
        return false;
    }
    _reconnectThreadObject.join();
    return true;
}

void ServiceHandler::run()
{
    struct Done {
        std::atomic<bool>& running;
        ~Done() { running = false; }
    } done{_reconnectRunning};
    try {
        Poco::Random random(256);
        const Poco::Timestamp now;
        const auto micros = now.epochMicroseconds();
        random.seed(static_cast<Poco::UInt32>(micros % 1000000));
        const std::string name = _serviceName;
        uint32_t retries = _countConnectServiceRetry;
        long delay = _delayConnectServiceRetry;
        for (;;) {
            while (retries != 0 && !Disposing() && !_destroying) {
                delay = static_cast<long>(_delayConnectServiceRetry + random.next() % 100);
                if (_wait.tryWait(delay)) {
                    return;
                }
                if (!isReconnectPossible()) {
                    SFW_CLIENT_INFO("run" << ": won't try reconnect since service is not registered at SR");
                    return;
                }
                SFW_CLIENT_DEBUG("run" << ": try reconnect");
                if (reconnectServiceSocket()) {
                    if (queueMessage(new WebSocketOpenedMessage(_anchor, this),
                                     "ServiceHandler::WebSocketDataAvailableHandler", true)) {
                        SFW_CLIENT_INFO("run" << ": reconnect done");
                        return;
                    }
                }
                --retries;
            }
            if (Disposing() || _destroying) {
                return;
            }
            SFW_CLIENT_WARNING("run" << ": service " << getServiceDescription() << " is not reachable (semi-permanent)!");
            for (int i = 0; i < 20; ++i) {
                if (_wait.tryWait(delay) || Disposing() || _destroying) {
                    return;
                }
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
    SFW_CLIENT_INFO("WebSocketOpenedHandlerSync" << ": reconnect msg received");
    RaiseMicroServiceRegistrationChanged(ServiceRegistrationEventData_t{this});
}

void ServiceHandler::WebSocketClosedHandler(const void*, const Wexa::Net::WebsocketEventPayload& payload)
{
    queueMessage(new WebSocketClosedMessage(_anchor, this, payload), "ServiceHandler::WebSocketClosedHandler", false);
}

void ServiceHandler::WebSocketClosedHandlerSync(const Wexa::Net::WebsocketEventPayload& payload)
{
    {
        MultiThreadingObjectLockGuard guard(this);
        if (!guard.tryEnter()) {
            return;
        }
        try {
            SFW_CLIENT_ERROR("WebSocketClosedHandlerSync" << ": communication error with service: "
                                                          << getServiceDescription() << ";" << payload.Reason);
            {
                std::lock_guard<std::mutex> lock(_stateMutex);
                _isSocketConnected = false;
            }
            ServiceAvailabilityChanged(false);
        } catch (const Poco::Exception& e) {
            SFW_CLIENT_ERROR("ServiceHandler::WebSocketClosedHandlerSync" << " - exception: " << e.displayText());
        } catch (const std::exception& e) {
            SFW_CLIENT_ERROR("ServiceHandler::WebSocketClosedHandlerSync" << " - exception: " << e.what());
        } catch (...) {
            SFW_CLIENT_ERROR("ServiceHandler::WebSocketClosedHandlerSync" << " - unknown exception: ");
        }
    }
    _subscrMapSubscribers.clear();
    _subscrUriValueMap.clear();
}

} // namespace Wexa::Client
