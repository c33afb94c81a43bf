#include "WebSocketRequestHandler.h"

#include "RegistryComponents.h"
#include "RequestLog.h"

#include "Http/HTTPEncoderDecoder.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Command/ResponseObject.h"
#include "sfw/rest/Command/StatusObject.h"
#include "sfw/rest/Command/UrlPath.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <exception>

namespace Wexa {
namespace ServiceRegistry {

namespace {

const int noServicesCode = 10;

bool isRootLevelUpgrade(const Poco::Net::HTTPServerRequest& request, const Command::UrlPath& path)
{
    const bool putOrDelete = request.getMethod() == Poco::Net::HTTPRequest::HTTP_PUT ||
                             request.getMethod() == Poco::Net::HTTPRequest::HTTP_DELETE;
    return path.getService().empty() || (putOrDelete && path.getResource().empty());
}

}  // namespace

WebSocketRequestHandler::WebSocketRequestHandler(const Poco::SharedPtr<Net::WebsocketConnectionManager>& connMgr)
    : WebSocketGenericRequestHandler(connMgr)
{
}

void WebSocketRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response)
{
    try {
        answer(request, response);
        return;
    } catch (const Poco::Exception& e) {
        SRH_ERROR("WebSocketRequestHandler: " << e.displayText());
    } catch (const std::exception& e) {
        SRH_ERROR("WebSocketRequestHandler: " << e.what());
    } catch (...) {
        SRH_ERROR("WebSocketRequestHandler: unknown exception");
    }
    if (!response.sent()) {
        try {
            response.clear();
            Net::HTTPEncoderDecoder plain(request, response);
            Command::HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "")
                .send(response, plain, false);
        } catch (...) {
            SRH_ERROR("WebSocketRequestHandler: the error answer could not be sent");
        }
    }
}

void WebSocketRequestHandler::answer(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    using Command::HttpResponse;
    Net::HTTPEncoderDecoder coder(request, response);
    const Poco::URI uri(request.getURI());
    const Command::UrlPath path(uri);
    if (isRootLevelUpgrade(request, path)) {
        WebSocketGenericRequestHandler::handleRequest(request, response);
        return;
    }
    auto store = registryStore();
    if (store.isNull()) {
        SRH_FATAL("Fatal error. Data::ServiceContainer not found.");
        // The registry starts or stops: the client is told at once.
        HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "")
            .send(response, coder, false);
        return;
    }
    const Poco::JSON::Array::Ptr targets = store->getServiceRedirect(path.getService(), uri.getPath());
    const std::string query = uri.getRawQuery().empty() ? std::string() : "?" + uri.getRawQuery();
    if (targets->size() == 0) {
        const Command::StatusObject none(noServicesCode, "No Services found.");
        HttpResponse notFound(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        notFound.setDataFromObject(none.getObject());
        notFound.send(response, coder, false);
        return;
    }
    if (targets->size() == 1) {
        response.set("Location", targets->getObject(0)->getValue<std::string>("hostAddress") + query);
        const Command::StatusObject ok;
        HttpResponse moved(Poco::Net::HTTPResponse::HTTP_TEMPORARY_REDIRECT);
        moved.setDataFromObject(ok.getObject());
        moved.send(response, coder, false);
        return;
    }
    const Command::ResponseObject candidates(targets);
    HttpResponse(Poco::Net::HTTPResponse::HTTP_MULTIPLE_CHOICES, candidates).send(response, coder, false);
}

}  // namespace ServiceRegistry
}  // namespace Wexa
