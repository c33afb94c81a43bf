#pragma once

// The object through which an application uses the framework's services:
// REST requests through the service registry at [::1]:80 (one redirect
// followed, by 307 or by a 300 naming a host address, only to http
// targets), the websockets of the service handlers, and the handlers
// themselves by service name, started and stopped as the registry comes
// and goes.
//
// Threads: received websocket data and closes arrive on the connection
// manager's threads; the client holds its connection lock only to find the
// websocket's handler. REST requests hold no lock; each uses a connection of
// its own with connect and receive time-outs.

#include "sfw/client/IClientLibInterface.h"
#include "sfw/client/MessageSyncInterface.h"

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <atomic>
#include <cstddef>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Websocket/WebSocketProxy.h"

namespace Wexa::Net {
class WebsocketConnectionManager;
class WebsocketDataObjectSplitter;
}

namespace Wexa::Client {

class SRServiceHandler;
class PendingConnects;
class DeadlineWatch;
struct ServiceRegistrationEventData_t;

class ClientLib : public IClientLibInterface {
public:
    static constexpr std::size_t DEFAULT_MAX_RESPONSE_BODY_BYTES = 16 * 1024 * 1024;
    static constexpr uint32_t DEFAULT_REQUEST_DEADLINE_MS = 30000;

    struct ClientLibParameters {
        std::string useragent;
        uint32_t timeoutBeforePingServiceRegistry;
        bool tcp_keepalive_enabled;
        uint32_t tcp_keepalive_count_local;
        uint32_t tcp_keepalive_time_local;
        uint32_t tcp_keepalive_intval_local;
        uint32_t tcp_keepalive_count_external;
        uint32_t tcp_keepalive_time_external;
        uint32_t tcp_keepalive_intval_external;
        uint8_t countConnectService_Retry;
        uint32_t delayConnectService_Retry;
        // The largest response body a REST request reads (0: the default);
        // a longer one fails the request.
        std::size_t maxResponseBodyBytes = DEFAULT_MAX_RESPONSE_BODY_BYTES;
        // The time one REST exchange may take, connect to the last body byte
        // (0: the default); a redirect's second exchange has its own.
        uint32_t requestDeadlineMs = DEFAULT_REQUEST_DEADLINE_MS;
    };

    // Bounds of every connect and of every wait for an answer; a websocket's
    // connect and handshake take CONNECT_TIMEOUT each at most, and shutdown
    // ends them at once.
    static const Poco::Timespan CONNECT_TIMEOUT;
    static const Poco::Timespan RECEIVE_TIMEOUT;

    Poco::BasicEvent<const Wexa::Net::WebsocketDataEventPayload, Poco::FastMutex> SocketDataAvailable;
    Poco::BasicEvent<const Wexa::Net::WebsocketEventPayload, Poco::FastMutex> SocketClosed;

    ClientLib(IMessageSyncInterface* messageSync, const ClientLibParameters& params);
    virtual ~ClientLib();
    ClientLib(const ClientLib&) = delete;
    ClientLib& operator=(const ClientLib&) = delete;

    void startup() override;
    void shutdown() override;
    Poco::SharedPtr<ServiceHandler> addService(const Poco::SharedPtr<ServiceHandler>& handler);
    Poco::SharedPtr<ServiceHandler> getServiceHandler(const std::string& service) const override;
    bool sendRequest(Poco::Net::HTTPResponse& response, std::string& body, const std::string& method,
                     const std::string& uri, const std::string& content) const override;
    Poco::JSON::Object::Ptr getResourceElement(const std::string& uri) const override;
    Poco::JSON::Object::Ptr findElementByName(const std::string& resource, const std::string& name) const override;
    Poco::SharedPtr<WebSocketRequestHandler> createNewWebsocket(const std::string& service, const std::string& address,
                                                                int port, uint32_t timeoutBeforePing) override;
    void destroyWebsocket(const Poco::SharedPtr<WebSocketRequestHandler>& handler) override;
    Poco::SharedPtr<WebSocketRequestHandler> getServiceRegistryWebSocket() const override;

    static std::string createQuery(const std::string& uri, const std::string& fields, uint8_t expansionLevel,
                                   const std::string& filter);
    // Removes the record separator 0x1E between JSON values; bytes inside
    // JSON strings stay as they are.
    static void cleanJsonString(std::string& text);

    // The redirect step, also for the fuzz target: where an answer sends the
    // request next. 307: its Location; 300: the "hostAddress" of the first
    // entry of "data". Empty when the answer names no target (`ok` false for
    // a refusal); only http targets with a host are taken.
    static Poco::URI redirectionOf(int status, const std::string& location, bool hasLocation, const std::string& body,
                                   bool& ok);

protected:
    IMessageSyncInterface* _iMsgSync;
    std::atomic<bool> m_disposing{false};
    const ClientLibParameters _params;
    using services_t = std::map<std::string, Poco::SharedPtr<ServiceHandler>>;
    services_t _services;
    mutable std::recursive_mutex _mutexServices;

private:
    using WebsocketRequestHandlerContainer = std::vector<Poco::SharedPtr<WebSocketRequestHandler>>;

    bool sendRequest(const std::string& host, uint16_t port, Poco::Net::HTTPResponse& response, std::string& body,
                     const std::string& method, const std::string& uri, const std::string& content) const;
    bool sendRequestCore(const std::string& host, uint16_t port, Poco::Net::HTTPResponse& response, std::string& body,
                         const std::string& method, const std::string& uri, const std::string& content,
                         Poco::URI& redirection) const;
    virtual void DataAvailableHandler(const void* sender, const Wexa::Net::WebsocketDataEventPayload& payload);
    virtual void SocketClosedHandler(const void* sender, const Wexa::Net::WebsocketEventPayload& payload);
    void HandleServiceRegistryAvailabilityChanged(const void* sender, const ServiceRegistrationEventData_t& data);
    Poco::SharedPtr<WebSocketRequestHandler> findConnection(const Poco::Net::WebSocket& socket) const;
    bool disposing() const;
    std::vector<Poco::SharedPtr<ServiceHandler>> servicesInOrder() const;
    WebsocketRequestHandlerContainer connectionsNow() const;
    void abortConnects();
    std::size_t maxResponseBodyBytes() const;
    uint32_t requestDeadlineMs() const;
    // Reads the body up to maxResponseBodyBytes(); throws past it.
    void readBody(std::istream& in, std::string& body) const;

    mutable std::mutex _mutexState; // the manager, the splitter and the registry handler
    Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager> _wsConnectionManager;
    Poco::SharedPtr<Wexa::Net::WebsocketDataObjectSplitter> _wsOjectSplitter;
    WebsocketRequestHandlerContainer _connections;
    mutable Poco::Mutex _mutexConnections;
    Poco::SharedPtr<SRServiceHandler> _srServiceHandler;
    const std::unique_ptr<PendingConnects> _pendingConnects;
    const std::unique_ptr<DeadlineWatch> _deadlines;
};

} // namespace Wexa::Client
