#pragma once

// The request handler factories of the framework services. Before the
// service's own handler runs, the base logs the request (the Authorization
// header never), records the client's software id from "X-SWID" in the
// client connection manager, and sends a websocket upgrade to the websocket
// side and every other request to the service's HTTP handler.

#include <mutex>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/SharedPtr.h>

#include "Websocket/WebSocketGenericRequestHandler.h"
#include "Websocket/WebsocketConnectionManager.h"

namespace Wexa::Net {

class RequestHandlerFactoryBase : public Poco::Net::HTTPRequestHandlerFactory {
public:
    ~RequestHandlerFactoryBase() override = default;

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;
    virtual Poco::Net::HTTPRequestHandler* createHttpRequestHandler() = 0;
    virtual Poco::Net::HTTPRequestHandler* createWebsocketRequestHandler();

protected:
    // The process's websocket manager from the service locator, once it is there.
    void loadPrerequisite();
    Poco::SharedPtr<WebsocketConnectionManager> websocketManager();

    Poco::SharedPtr<WebsocketConnectionManager> m_wsMgr;

private:
    std::mutex m_wsMgrMutex;
};

template <class HttpReqHandler, class WebsocketReqHandler = WebSocketGenericRequestHandler>
class GenericRequestHandlerFactory : public RequestHandlerFactoryBase {
public:
    Poco::Net::HTTPRequestHandler* createHttpRequestHandler() override { return new HttpReqHandler(); }
    Poco::Net::HTTPRequestHandler* createWebsocketRequestHandler() override
    {
        loadPrerequisite();
        return new WebsocketReqHandler(websocketManager());
    }
};

} // namespace Wexa::Net
