#pragma once

// Upgrades a request to a websocket and registers it with the websocket
// connection manager, one websocket per identified user and server port for
// the clients the limit concerns (409 for a second one).

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/SharedPtr.h>

#include "Websocket/WebsocketConnectionManager.h"

namespace Wexa::Net {

class WebSocketGenericRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    // Poco::NullPointerException "WebsocketConnectionManager is not available!"
    explicit WebSocketGenericRequestHandler(const Poco::SharedPtr<WebsocketConnectionManager>& connMgr);
    ~WebSocketGenericRequestHandler() override = default;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
    static void registerNewConnection(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                      WebsocketConnectionManager* manager);

protected:
    Poco::SharedPtr<WebsocketConnectionManager> m_connMgr;
};

} // namespace Wexa::Net
