#pragma once

// What service handlers and service listeners hold instead of the client
// library object: websocket factory, registry socket, REST requests through
// the registry and the two element lookups.

#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

namespace Poco::Net {
class HTTPResponse;
}

namespace Wexa::Client {

class ServiceHandler;
class WebSocketRequestHandler;

class IClientLibInterface {
public:
    virtual Poco::SharedPtr<ServiceHandler> getServiceHandler(const std::string& service) const = 0;
    virtual Poco::SharedPtr<WebSocketRequestHandler> getServiceRegistryWebSocket() const = 0;
    // Throws when the connect or the handshake fails (within a time-out).
    virtual Poco::SharedPtr<WebSocketRequestHandler> createNewWebsocket(const std::string& service,
                                                                        const std::string& address, int port,
                                                                        uint32_t timeoutBeforePing) = 0;
    virtual void destroyWebsocket(const Poco::SharedPtr<WebSocketRequestHandler>& handler) = 0;
    virtual bool sendRequest(Poco::Net::HTTPResponse& response, std::string& body, const std::string& method,
                             const std::string& uri, const std::string& content) const = 0;
    virtual Poco::JSON::Object::Ptr getResourceElement(const std::string& uri) const = 0;
    virtual Poco::JSON::Object::Ptr findElementByName(const std::string& resource, const std::string& name) const = 0;
    virtual void startup() = 0;
    virtual void shutdown() = 0;

protected:
    ~IClientLibInterface() = default;
};

} // namespace Wexa::Client
