#ifndef SFW_REGISTRY_WEBSOCKETREQUESTHANDLER_H
#define SFW_REGISTRY_WEBSOCKETREQUESTHANDLER_H

// One websocket upgrade request to the registry. At the root it becomes a
// websocket of the registry itself (for subscriptions to the service
// list); on a path that names a service the client is sent to that
// service like a plain request, but without a discovery search and
// without "Expires": 307 with the query kept, 300 for several, 404 for
// none.

#include "Websocket/WebSocketGenericRequestHandler.h"

namespace Wexa {
namespace ServiceRegistry {

class WebSocketRequestHandler : public Net::WebSocketGenericRequestHandler {
public:
    explicit WebSocketRequestHandler(const Poco::SharedPtr<Net::WebsocketConnectionManager>& connMgr);
    ~WebSocketRequestHandler() override = default;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    void answer(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
};

}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
