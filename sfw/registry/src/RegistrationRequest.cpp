#include "RequestHandler.h"

#include "RegistrationCheck.h"
#include "RegistryComponents.h"
#include "RegistryConstants.h"
#include "RequestLog.h"

#include "ClientConnectionManager.h"
#include "DataLayer/WexaServiceDescription.h"
#include "OEMDispatcher.h"
#include "ServiceDiscovery.h"
#include "sfw/capcache/CapabilityCache.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/util/LogPace.h"
#include "SubscrTriggerSR.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/String.h>

#include <exception>

namespace Wexa {
namespace ServiceRegistry {

using Command::HttpRequest;
using Command::HttpResponse;
using sfw_registry_requests::quoted;

namespace {

const char* const putName = "processPutRequest";
// A capability server that fails fails every client's registration: said
// once a period, however many clients ask.
Util::LogPace capabilityFailures;
const std::string rejectedByDiscovery =
    "Service could not register. ServiceDiscovery rejected Service. (Duplicate or Version-String non semVer-format?)";

HttpResponse badRequest(int code, const std::string& message)
{
    return HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, code, message);
}

// A JSON integer from 1 to 65535: a service is reached on a socket port.
bool servicePortOf(const Poco::JSON::Object& service, uint16_t& port)
{
    const Poco::Dynamic::Var value = service.get("port");
    if (value.isEmpty() || !value.isInteger() || value.isBoolean()) {
        return false;
    }
    try {
        const Poco::Int64 number = value.convert<Poco::Int64>();
        if (number < 1 || number > 65535) {
            return false;
        }
        port = static_cast<uint16_t>(number);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

std::string addressWithoutScope(const Poco::Net::IPAddress& address)
{
    const std::string text = address.toString();
    return text.substr(0, text.find('%'));
}

std::string nameOf(const Poco::JSON::Object& service)
{
    const Poco::Dynamic::Var name = service.get("name");
    return !name.isEmpty() && name.isString() ? name.extract<std::string>() : std::string();
}

}  // namespace

void RequestHandler::processPutRequest(const HttpRequest& request, HttpResponse& response)
{
    auto store = registryStore();
    auto connections = registryConnections();
    auto discovery = registryDiscovery();
    auto trigger = registryTrigger();
    // A discovery that does not run belongs to a registry that starts or
    // stops: nothing registered then could be announced.
    if (store.isNull() || connections.isNull() || discovery.isNull() || trigger.isNull() || !discovery->running()) {
        answerMissingComponents(response);
        return;
    }
    const std::string& service = request.getUrlPath().getService();
    SRH_TRACE("PUT on /" << service);
    SRH_TRACE("PUT body:\t" << request.getMessage());

    const Poco::Nullable<Poco::Net::IPAddress>& external = store->getExternalIPAddress();
    if (external.isNull()) {
        SRH_ERROR("No external IP found!");
        response = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, 500,
                                             "no external ip available");
        return;
    }
    if (service.empty()) {
        response = badRequest(403, "No service specified in URI.");
        return;
    }
    if (!request.hasMessage()) {
        response = badRequest(403, "No ServiceObject attached.");
        return;
    }
    if (request.getUrlPath().getCharacteristic() != Command::UrlPath::SERVICE) {
        response = badRequest(403, "Service could not register. Please specify a service (path depth 1).");
        return;
    }
    // The refusals below are answered to the client, which may send as
    // many as it likes: they are debug lines.
    const Poco::JSON::Object::Ptr body = request.asJson();
    if (!body) {
        SRH_DEBUG(putName << ": error parsing Json in put request.");
        response = badRequest(400, "bad json content");
        return;
    }
    const std::string name = nameOf(*body);
    if (name.empty() || Poco::icompare(name, service) != 0) {
        response = badRequest(400, "mismatch of service name in URI and ServiceObject.");
        return;
    }
    uint16_t port = 0;
    if (!servicePortOf(*body, port)) {
        response = badRequest(400, "no valid service port");
        return;
    }
    const std::string unannounceable = checkAnnouncedTexts(*body);
    if (!unannounceable.empty()) {
        response = badRequest(400, unannounceable);
        return;
    }
    if (!isSenderCapableOf(name, port, request.getHttpRequest())) {
        // Said, and written to the event memory, once per client until it
        // may offer: a client that asks again and again fills neither.
        Net::ClientConnectionInformation client;
        const std::string peer = requestClient(*connections, request.getHttpRequest(), client)
            ? client.peerIdentity()
            : request.getHttpRequest().clientAddress().host().toString();
        if (store->tellRefusal(Data::ServiceContainer::Refusal::forbiddenOffer, peer)) {
            writeEventLog(name, addressWithoutScope(external.value()), port);
        } else {
            SRH_DEBUG("Forbidden Service offer regarding " << quoted(name) << " by " << peer << " refused again.");
        }
        response = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_FORBIDDEN, 403,
                                             "Service could not register. Rights missing in Capability Cache.");
        return;
    }
    if (!body->has("description")) {
        response = badRequest(400, "description is missing");
        return;
    }
    const Poco::Net::HTTPServerRequest& http = request.getHttpRequest();
    Net::ClientConnectionInformation client;
    if (!requestClient(*connections, http, client)) {
        // Its connection went (a failure to ask the host is said by requestClient).
        SRH_DEBUG("Could not load client information");
        response = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, 500,
                                             "client infos not available");
        return;
    }

    store->letThrough(Data::ServiceContainer::Refusal::forbiddenOffer, client.peerIdentity());
    Data::ServiceContainer::RecordPtr record;
    const auto added =
        store->addService(request.getMessage(), SR_LOCALHOST, clientIdentity(client), client.peerIdentity(), record);
    if (added == Data::ServiceContainer::FULL) {
        response = HttpResponse::createError(Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, 503,
                                             "Service could not register. Too many registrations.");
        return;
    }
    if (added == Data::ServiceContainer::DUPLICATE) {
        SRH_NOTICE(putName << ": Service already exists. " << request.getMessage() << " "
                           << http.clientAddress().host().toString());
        response = HttpResponse(Poco::Net::HTTPResponse::HTTP_CREATED);
        response.setLocation(serviceLocationUrl(record->getIdString()));
        return;
    }
    if (added != Data::ServiceContainer::OK) {
        SRH_DEBUG("Service could not register. Not a valid ServiceObject. " << request.getMessage() << " "
                                                                            << http.clientAddress().host().toString());
        response = badRequest(400, "Service could not register. Not a valid ServiceObject.");
        return;
    }

    const std::string id = record->getIdString();
    std::string refusal;
    try {
        if (auto host = registryHostDispatcher()) {
            const std::string text = record->getName() + " registered";
            const WeXa_Ifc_PerformanceMarkerEvent_t marker{text.c_str()};
            host->callSendEventPerformanceMarkerEvent(marker);
        }
        const std::vector<std::string> versions = record->getVersions();
        if (versions.empty()) {
            // The client's choice: stored, not announced.
            SRH_DEBUG("Failed to add Service with UUID " << quoted(id) << " (" << record->getName()
                                                         << ") to Service Discovery: No Versions provided!");
        } else {
            const std::vector<std::string> categories =
                record->hasValue(::Wexa::Data::ServiceBase::KEY_SERVICE_CATEGORIES) ? record->getServiceCategories()
                                                                                    : std::vector<std::string>();
            const ServiceDiscovery::WexaServiceDescription description(
                record->getName(), versions, categories, external.value(), port,
                ServiceDiscovery::SOME_IP_SD_Types::OptionL4Protocol::TCP, id);
            if (!discovery->addService(description)) {
                refusal = "ServiceDiscovery rejected Service";
            }
        }
    } catch (const Poco::Exception& e) {
        refusal = e.message().empty() ? e.displayText() : e.message();
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    if (!refusal.empty()) {
        store->deleteByUUIDValue(id);
        if (!discovery->running()) {
            // Stopped meanwhile: not the client's fault.
            SRH_ERROR("Failed to add Service with UUID " << quoted(id) << " (" << record->getName()
                                                         << ") to Service Discovery: " << refusal << "!");
            answerMissingComponents(response);
            return;
        }
        // What the client registered (a duplicate or a record the discovery
        // cannot announce), answered to it.
        SRH_DEBUG("Failed to add Service with UUID " << quoted(id) << " (" << record->getName()
                                                     << ") to Service Discovery: " << refusal << "!");
        response = badRequest(400, rejectedByDiscovery);
        return;
    }
    // Looked at again once it is offered: a removal that took the record
    // before the offer found nothing to withdraw, and the discovery would
    // offer a service the registry no longer lists. A removal after this
    // look withdraws it itself.
    if (!store->getService(id).second) {
        SRH_NOTICE(putName << ": Service with UUID " << quoted(id) << " was removed while it was being offered.");
        discovery->removeService(id);
    }

    response = HttpResponse(Poco::Net::HTTPResponse::HTTP_CREATED);
    response.setLocation(serviceLocationUrl(id));
    if (!trigger->byRequest(request)) {
        SRH_WARNING(putName << "failed to notify subscription trigger about added service");
    }
}

bool RequestHandler::isSenderCapableOf(const std::string& name, uint32_t port,
                                       const Poco::Net::HTTPServerRequest& request)
{
    auto cache = registryCapabilityCache();
    if (cache.isNull()) {
        // Without the cache nobody may offer: a check that cannot be asked
        // never admits.
        SRH_ERROR("isSenderCapableOf: No CapabilityCache present!");
        return false;
    }
    try {
        return cache->isLocalOfferAllowed(CapabilityCache::Offering(name, static_cast<uint16_t>(port & 0xFFFFu)),
                                          request);
    } catch (const std::exception& e) {
        std::uint64_t heldBack = 0;
        if (sfw_registry_requests::logActive(Poco::Message::PRIO_ERROR) && capabilityFailures.admit(heldBack)) {
            SRH_ERROR("isSenderCapableOf: " << e.what() << Util::LogPace::heldBackText(heldBack));
        }
        return false;
    }
}

void RequestHandler::writeEventLog(const std::string& name, const std::string& address, uint16_t port) const
{
    SRH_WARNING("Writing 'Ereignisspeicher' for forbidden Service offer regarding " << quoted(name) << " @ ["
                                                                                     << address << "]:" << port
                                                                                     << " !");
    if (auto host = registryHostDispatcher()) {
        host->callLogEvent(name.c_str(), "http", address.c_str(), port);
        return;
    }
    SRH_ERROR("Failed to write Eventlog - OEM Dispatcher missing!");
}

}  // namespace ServiceRegistry
}  // namespace Wexa
