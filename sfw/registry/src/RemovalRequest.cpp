/*
 * Removes a registered service on request: it validates the URL, fetches the components,
 * identifies the client, compares it with the record's owner and only then takes the record out of
 * the store. Subscribers are told next, from the extracted record, and the discovery last. Each
 * failing step up to the extraction writes its own error response and returns, so a refused
 * request leaves the record in place.
 */
#include "RequestHandler.h"

#include "RegistryComponents.h"
#include "RequestLog.h"

#include "ClientConnectionManager.h"
#include "ServiceDiscovery.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "SubscrTriggerSR.h"

#include <Poco/Net/HTTPServerRequest.h>

namespace Wexa {
namespace ServiceRegistry {

namespace {

const char* const deleteName = "processDeleteRequest";

}  // namespace

void RequestHandler::processDeleteRequest(const Command::HttpRequest& request, Command::HttpResponse& response) const
{
    using Command::HttpResponse;
    if (request.getUrlPath().getCharacteristic() != Command::UrlPath::SERVICE) {
        // The second number is separate from the HTTP status and need not match it: here status
        // 400 goes with 403, and an id that is not found gives status 404 with 403.
        response = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, 403,
                                             "Service could not be deleted. UUID is invalid.");
        return;
    }
    const std::string& uuid = request.getUrlPath().getService();
    if (uuid.empty()) {
        response = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, 400,
                                             "Service could not be deleted. UUID not specified.");
        return;
    }
    // These shared pointers keep the objects alive until the method returns, even if the locator
    // gives them up meanwhile.
    auto store = registryStore();
    auto connections = registryConnections();
    auto discovery = registryDiscovery();
    auto trigger = registryTrigger();
    // The null tests come first because running() is called through the pointer. A discovery that
    // is present but not running counts as missing.
    if (store.isNull() || connections.isNull() || discovery.isNull() || trigger.isNull() || !discovery->running()) {
        answerMissingComponents(response);
        return;
    }
    const Poco::Net::HTTPServerRequest& http = request.getHttpRequest();
    Net::ClientConnectionInformation client;
    if (!requestClient(*connections, http, client)) {
        response = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, 500,
                                             "client infos not available");
        return;
    }
    // Only the identified client that registered the record may take it
    // away: a record found by discovery has no owner, and clients the host
    // did not identify own nothing. Superusers may remove any record.
    if (!store->checkIdentity(uuid, clientIdentity(client)) && !client.isSuperUser()) {
        // Once per client until a removal of it is let through: a client
        // may ask as often as it likes.
        if (store->tellRefusal(Data::ServiceContainer::Refusal::foreignRemoval, client.peerIdentity())) {
            SRH_ERROR(deleteName << ": client identity check failed. Delete request is denied. ("
                                 << client.peerIdentity() << ", said once until a removal of it is let through)");
        } else {
            SRH_DEBUG(deleteName << ": client identity check failed. Delete request is denied.");
        }
        response = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_FORBIDDEN, 403,
                                             "Service is not same as when registered.");
        return;
    }
    // Reached by the owner or a superuser, and before the record is looked for, so it also takes
    // effect when the id turns out to be unknown.
    store->letThrough(Data::ServiceContainer::Refusal::foreignRemoval, client.peerIdentity());
    const auto removed = store->extractByUUIDValue(uuid);
    // Still needed after the identity check: a superuser passes that check with any id, including
    // one that has no record.
    if (!removed.second) {
        SRH_DEBUG(deleteName << ": Service id " << uuid << " "
                             << "not found or invalid.");
        response = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_NOT_FOUND, 403,
                                             "Not found. Bad Service UUID.");
        return;
    }
    const Poco::JSON::Object::Ptr json = removed.first->toJSON(0);
    // A failed notification is only logged. The record is already out of the store, so the request
    // goes on and still ends with 200.
    if (!json) {
        SRH_WARNING("Can not send subscription event cause deleted json object was not found");
    } else if (!trigger->byDeleteRequest(request, json.get())) {
        SRH_WARNING(deleteName << "failed to notify subscription trigger about deleted service");
    }
    // Runs whether or not the subscribers were told, since the discovery must not miss a removal
    // the store has already made.
    discovery->removeService(uuid);
    response = HttpResponse::createStatusOk(Poco::Net::HTTPResponse::HTTP_OK);
}

}  // namespace ServiceRegistry
}  // namespace Wexa
