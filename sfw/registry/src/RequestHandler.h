#ifndef SFW_REGISTRY_REQUESTHANDLER_H
#define SFW_REGISTRY_REQUESTHANDLER_H

// One plain HTTP request to the registry (websocket upgrades go to
// WebSocketRequestHandler). At the root it lists the registered services
// (GET, HEAD), tells the registry's id (/id), registers a service (PUT
// /name) and removes one (DELETE /id); a path that names a service is sent
// on to it (307 for one match, 300 for several) or, for a name the
// registry does not list, starts a discovery search (202, Retry-After: 2).
//
// Every answer is sent inside handleRequest, also when something throws
// (500). Everything it needs comes from the service locator per request;
// while the registry starts or stops (no store, a discovery that does not
// run) requests that need them get 500.

#include "Http/CorsRequestHandler.h"

#include <Poco/Net/HTTPRequestHandler.h>

#include <cstdint>
#include <string>

namespace Wexa {
namespace Command {
class HttpRequest;
class HttpResponse;
}  // namespace Command

namespace ServiceRegistry {

class RequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    RequestHandler();
    ~RequestHandler() override = default;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    void processGetRequest(const Command::HttpRequest& request, Command::HttpResponse& response) const;
    void processPutRequest(const Command::HttpRequest& request, Command::HttpResponse& response);
    void processDeleteRequest(const Command::HttpRequest& request, Command::HttpResponse& response) const;
    bool isSenderCapableOf(const std::string& name, uint32_t port, const Poco::Net::HTTPServerRequest& request);
    void writeEventLog(const std::string& name, const std::string& address, uint16_t port) const;

private:
    void dispatch(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

    Net::CorsRequestHandler m_corsHandler;
};

}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
