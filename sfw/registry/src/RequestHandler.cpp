#include "RequestHandler.h"

#include "RegistryComponents.h"
#include "RequestLog.h"
#include "ResponseDump.h"
#include "SearchBudget.h"

#include "ClientConnectionManager.h"
#include "DataLayer/WexaServiceDescription.h"
#include "Http/HTTPCacheHandler.h"
#include "Http/HTTPEncoderDecoder.h"
#include "ServiceDiscovery.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Command/ResponseObject.h"
#include "sfw/rest/Http/WexaHttpCacheHandler.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Timestamp.h>

#include <exception>
#include <vector>

namespace Wexa {
namespace ServiceRegistry {

using Command::HttpRequest;
using Command::HttpResponse;
using Command::UrlPath;

namespace {

const uint16_t registryPort = 80;
const char* const logPerformanceService = "logPerformance";
const char* const resetPerformanceService = "resetPerformance";
const Poco::Timespan redirectLifetime(8, 0);

const std::vector<std::string>& allowedMethods()
{
    static const std::vector<std::string> methods{"GET", "HEAD", "PUT", "POST", "DELETE", "OPTIONS", "PATCH"};
    return methods;
}

bool isRootLevel(const HttpRequest& request)
{
    const UrlPath& path = request.getUrlPath();
    const bool putOrDelete = request.getType() == HttpRequest::PUT || request.getType() == HttpRequest::DELETE;
    return path.getService().empty() || (putOrDelete && path.getResource().empty());
}

void traceSent(const Poco::Net::HTTPServerResponse& response)
{
    SRH_TRACE("HTTP Response:\t" << static_cast<const Poco::Net::HTTPResponse&>(response));
}

// Sends the response as it stands, without a body.
void sendEmpty(Poco::Net::HTTPServerResponse& response)
{
    response.setContentLength(0);
    response.send();
    traceSent(response);
}

// Searches under way (a search ends 700 ms after it starts): 64 in all, 16
// of one peer, so that a peer asking for name after name neither floods the
// links with finds nor takes every search from the others.
SearchBudget& searchBudget()
{
    static SearchBudget budget(64, 16, std::chrono::seconds(1));
    return budget;
}

// Who asks: a local client the host identified by its user (and process),
// any other by its address.
std::string askingPeer(const Poco::Net::HTTPServerRequest& http)
{
    auto connections = registryConnections();
    Net::ClientConnectionInformation client;
    if (!connections.isNull() && requestClient(*connections, http, client)) {
        return client.peerIdentity();
    }
    return http.clientAddress().host().toString();
}

// A search through discovery for a name nobody registered here.
void searchService(const std::string& name, const Poco::Net::HTTPServerRequest& http,
                   Poco::Net::HTTPServerResponse& response, Net::HTTPEncoderDecoder& coder)
{
    auto discovery = registryDiscovery();
    if (discovery.isNull()) {
        SRH_ERROR("ServiceDiscovery is not available.");
        HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_NOT_FOUND, 403, "no service found: " + name)
            .send(response, coder, false);
        return;
    }
    if (!discovery->running()) {
        HttpResponse answer;
        answerMissingComponents(answer);
        answer.send(response, coder, false);
        return;
    }
    if (!searchBudget().admit(askingPeer(http))) {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "Too many searches");
        response.set("Retry-After", "1");
        sendEmpty(response);
        return;
    }
    const ServiceDiscovery::WexaServiceDescription wanted(name, {}, {}, Poco::Net::IPAddress("::"), 0,
                                                          ServiceDiscovery::SOME_IP_SD_Types::OptionL4Protocol::TCP,
                                                          "");
    if (discovery->findService(wanted)) {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_ACCEPTED);
        response.set("Retry-After", "2");
        sendEmpty(response);
        return;
    }
    const std::string failed = "Failed to initiate ServiceDiscovery FIND_SERVICE.";
    SRH_ERROR(failed);
    HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, 500, failed)
        .send(response, coder, false);
}

// 307 to the one service of that name, 300 with the candidates, or a search.
void redirect(const std::string& name, const HttpRequest& request, Poco::Net::HTTPServerResponse& response,
              Net::HTTPEncoderDecoder& coder)
{
    auto store = registryStore();
    if (store.isNull() || registryConnections().isNull()) {
        HttpResponse answer;
        answerMissingComponents(answer);
        answer.send(response, coder, false);
        return;
    }
    const Poco::JSON::Array::Ptr targets = store->getServiceRedirect(name, request.getUri().getPathEtc());
    if (targets->size() == 0) {
        if (request.getType() == HttpRequest::HEAD) {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
            sendEmpty(response);
            return;
        }
        searchService(name, request.getHttpRequest(), response, coder);
        return;
    }
    Poco::Timestamp expires;
    expires += redirectLifetime;
    response.set("Expires", Poco::DateTimeFormatter::format(expires, Poco::DateTimeFormat::HTTP_FORMAT));
    if (targets->size() == 1) {
        response.set("Location", targets->getObject(0)->getValue<std::string>("hostAddress"));
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_TEMPORARY_REDIRECT);
        sendEmpty(response);
        return;
    }
    const Command::ResponseObject candidates(targets);
    HttpResponse(Poco::Net::HTTPResponse::HTTP_MULTIPLE_CHOICES, candidates).send(response, coder, false);
}

}  // namespace

RequestHandler::RequestHandler()
{
    m_corsHandler.setAllowedMethods(allowedMethods());
}

void RequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    try {
        dispatch(request, response);
        return;
    } catch (const Poco::Exception& e) {
        SRH_ERROR("handleRequest: " << e.displayText());
    } catch (const std::exception& e) {
        SRH_ERROR("handleRequest: " << e.what());
    } catch (...) {
        SRH_ERROR("handleRequest: unknown exception");
    }
    // Nothing leaves for the server thread: an answer that was not sent yet
    // becomes 500.
    if (!response.sent()) {
        try {
            response.clear();
            Net::HTTPEncoderDecoder plain(request, response);
            HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "")
                .send(response, plain, false);
        } catch (...) {
            SRH_ERROR("handleRequest: the error answer could not be sent");
        }
    }
}

void RequestHandler::dispatch(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    if (!m_corsHandler.handleRequest(request, response)) {
        return;
    }
    Net::HTTPEncoderDecoder coder(request, response);
    if (request.serverAddress().port() != registryPort) {
        HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_FORBIDDEN, 403, "Request is not valid for this port!")
            .send(response, coder, false);
        return;
    }
    const HttpRequest restRequest(request, coder);
    if (restRequest.getBodyStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        HttpResponse::createError(restRequest.getBodyStatus(), "").send(response, coder, false);
        return;
    }
    if (!restRequest.getUrlPath().isValid()) {
        // Answered to the client, which sends as many as it likes.
        SRH_DEBUG("Invalid request URI " << request.getURI());
        HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, 400, "invalid uri")
            .send(response, coder, false);
        return;
    }
    const bool head = restRequest.getType() == HttpRequest::HEAD;

    if (isRootLevel(restRequest)) {
        if (Net::HTTPCacheHandler::checkRequestHeader(request) == Net::HTTPCacheHandler::PRECONDITION_FAILED) {
            SRH_DEBUG("HTTP Cache Requests are only allowed for GET and HEAD requests.");
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_PRECONDITION_FAILED);
            sendEmpty(response);
            return;
        }
        HttpResponse answer;
        switch (restRequest.getType()) {
        case HttpRequest::GET:
        case HttpRequest::HEAD:
            processGetRequest(restRequest, answer);
            if (answer.getStatus() == Poco::Net::HTTPResponse::HTTP_OK &&
                Net::WexaHttpCacheHandler::handleRequest(request, response, answer) ==
                    Net::HTTPCacheHandler::CONTENT_UNCHANGED) {
                sendEmpty(response);
                return;
            }
            break;
        case HttpRequest::DELETE:
            processDeleteRequest(restRequest, answer);
            break;
        case HttpRequest::PUT:
            processPutRequest(restRequest, answer);
            break;
        default:
            answer = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_FORBIDDEN, 403,
                                               "No other operations than GET, PUT and DELETE are allowed on root-level");
            break;
        }
        answer.send(response, coder, head);
        return;
    }

    const std::string& service = restRequest.getUrlPath().getService();
    if (service == logPerformanceService) {
        Command::ResponseObject done;
        done.setTimeStamp();
        HttpResponse(Poco::Net::HTTPResponse::HTTP_OK, done).send(response, coder, head);
        return;
    }
    if (service == resetPerformanceService) {
        HttpResponse(Poco::Net::HTTPResponse::HTTP_OK).send(response, coder, head);
        return;
    }
    redirect(service, restRequest, response, coder);
}

void RequestHandler::processGetRequest(const HttpRequest& request, HttpResponse& response) const
{
    auto store = registryStore();
    if (store.isNull()) {
        answerMissingComponents(response);
        return;
    }
    try {
        if (request.getUrlPath().getCharacteristic() == UrlPath::ROOT_ID) {
            response = HttpResponse(Poco::Net::HTTPResponse::HTTP_OK);
            response.setDataFromText(store->getId().toString(), "text/plain");
            return;
        }
        const Command::ResponseObject::Ptr list = store->selectServicesAsJson(request);
        if (list.isNull()) {
            response = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "");
            return;
        }
        response = HttpResponse(Poco::Net::HTTPResponse::HTTP_OK, *list);
    } catch (const Poco::Exception& e) {
        // The registry's id is not set yet (start-up), or a search could not
        // be applied to a value.
        SRH_ERROR("processGetRequest: " << e.displayText());
        response = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "");
    }
}

}  // namespace ServiceRegistry
}  // namespace Wexa
