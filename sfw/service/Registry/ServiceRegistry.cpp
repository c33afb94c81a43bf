#include "sfw/service/Registry/ServiceRegistry.h"

#include "RegistryHttp.h"
#include "ServiceLog.h"
#include "sfw/util/JSONTools.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>
#include <Poco/UUID.h>

#include <memory>

namespace Wexa {
namespace Service {

namespace {

using ServiceList = ServiceRegistryAbstraction::ServiceList;

// Answers of registrations and removals are small; a list may be long.
const size_t registryAnswerLimit = 64 * 1024;
const size_t registryListLimit = 16 * 1024 * 1024;

std::string consumeBody(std::istream& body, size_t limit)
{
    std::string text;
    if (!sfw_service::readRegistryBody(body, text, limit)) {
        throw Poco::DataException("answer body too long or broken off");
    }
    return text;
}

bool registerOnSession(Poco::Net::HTTPClientSession& session, MicroServiceInfo& service)
{
    const std::string name = service.getName();
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_PUT, "/" + sfw_service::encodeRegistryComponent(name),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setChunkedTransferEncoding(true);
    std::string body;
    Poco::Net::HTTPResponse response;
    {
        sfw_service::ExchangeDeadline deadline(session);
        std::ostream& out = session.sendRequest(request);
        service.toJSON(0)->stringify(out, 0);
        out << "\n";
        if (!out) {
            throw Poco::IOException("writing the registration body failed");
        }
        deadline.watch(session);
        std::istream& in = session.receiveResponse(response);
        sfw_service::logRegistryResponse(response);
        body = consumeBody(in, registryAnswerLimit);
    }
    SFW_SERVICE_LOG(Poco::Message::PRIO_TRACE, body);

    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_CREATED) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Registering service failed. Server responded with status " +
                                                       std::to_string(static_cast<int>(response.getStatus())));
        return false;
    }
    const std::string& location = response.get("Location");
    std::vector<std::string> segments;
    Poco::URI(location).getPathSegments(segments);
    Poco::UUID id;
    if (segments.empty() || !id.tryParse(segments.front())) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR,
                        "Registering service failed. Server responded with status HTTP_CREATED but did not provide "
                        "UUID information in the correct format. Location info is: '" +
                            location + "'");
        return false;
    }
    service.setId(id);
    SFW_SERVICE_LOG(Poco::Message::PRIO_DEBUG, "Registered Service with Name: " + name);
    return true;
}

bool registerGuarded(Poco::Net::HTTPClientSession& session, MicroServiceInfo& service)
{
    try {
        return registerOnSession(session, service);
    } catch (const Poco::Exception& e) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, e.displayText());
    }
    // The connection is in an unknown state after a failed exchange.
    session.reset();
    return false;
}

std::string nameForLog(const MicroServiceInfo& service)
{
    try {
        return service.getName();
    } catch (const Poco::Exception&) {
        return "<unnamed>";
    }
}

bool unregisterOnSession(Poco::Net::HTTPClientSession& session, const MicroServiceInfo& service)
{
    const std::string name = nameForLog(service);
    SFW_SERVICE_LOG(Poco::Message::PRIO_DEBUG, "De-register service on ServiceRegistry with name: " + name);
    if (!service.hasValue(Data::XObjectBase::KEY_ID)) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Missing attribute 'id' in service object");
        return false;
    }
    try {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_DELETE,
                                       "/" + sfw_service::encodeRegistryComponent(service.getIdString()),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentLength(0);
        Poco::Net::HTTPResponse response;
        {
            sfw_service::ExchangeDeadline deadline(session);
            session.sendRequest(request);
            deadline.watch(session);
            std::istream& in = session.receiveResponse(response);
            sfw_service::logRegistryResponse(response);
            SFW_SERVICE_LOG(Poco::Message::PRIO_TRACE, consumeBody(in, registryAnswerLimit));
        }
        if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) {
            return true;
        }
    } catch (const Poco::Exception& e) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR,
                        "Exception occured while removal of service registration: " + e.displayText());
        session.reset();
    }
    SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Failed to remove service registration for service " + name);
    return false;
}

// All entries or none: a list with an entry that is no description is not
// the registry's list.
bool extractServices(ServiceList& out, const std::string& body)
{
    Poco::JSON::Object::Ptr answer;
    try {
        if (!Util::JSONTools::parseJSONString(body, answer) || answer.isNull()) {
            answer = nullptr;
        }
    } catch (const Poco::Exception&) {
        answer = nullptr;
    }
    if (answer.isNull()) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Failed to parse response from ServiceRegistry.");
        return false;
    }
    try {
        const auto data = answer->getArray("data");
        if (data.isNull()) {
            throw Poco::DataException("no \"data\" array");
        }
        ServiceList read;
        read.reserve(data->size());
        for (size_t i = 0; i < data->size(); ++i) {
            const auto entry = data->getObject(static_cast<unsigned>(i));
            std::unique_ptr<MicroServiceInfo> service(MicroServiceInfo::FromJson(entry));
            if (!service) {
                throw Poco::DataException("entry " + std::to_string(i) + " is no service description");
            }
            read.push_back(std::move(*service));
        }
        for (auto& service : read) {
            out.push_back(std::move(service));
        }
        return true;
    } catch (const Poco::Exception& e) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Invalid service list returned from ServiceRegistry: " + e.displayText());
    }
    return false;
}

}  // namespace

bool ServiceRegistryAbstraction::registerService(MicroServiceInfo& service, const RegistryEndpoint& endpoint)
{
    const auto session = sfw_service::openRegistrySession(endpoint, true);
    return registerGuarded(*session, service);
}

bool ServiceRegistryAbstraction::registerServices(ServiceList& services, const RegistryEndpoint& endpoint)
{
    if (services.empty()) {
        return true;
    }
    const auto session = sfw_service::openRegistrySession(endpoint, true);
    for (auto& service : services) {
        if (!registerGuarded(*session, service)) {
            return false;
        }
    }
    return true;
}

bool ServiceRegistryAbstraction::unregisterService(const MicroServiceInfo& service, const RegistryEndpoint& endpoint)
{
    const auto session = sfw_service::openRegistrySession(endpoint, true);
    return unregisterOnSession(*session, service);
}

bool ServiceRegistryAbstraction::unregisterServices(const ServiceList& services, const RegistryEndpoint& endpoint)
{
    if (services.empty()) {
        return true;
    }
    const auto session = sfw_service::openRegistrySession(endpoint, true);
    for (const auto& service : services) {
        if (!unregisterOnSession(*session, service)) {
            return false;
        }
        if (!session->connected()) {
            SFW_SERVICE_LOG(Poco::Message::PRIO_INFORMATION, "reconnect to SR");
            session->reset();
        }
    }
    return true;
}

bool ServiceRegistryAbstraction::getServiceList(ServiceList& out, const RegistryEndpoint& endpoint)
{
    SFW_SERVICE_LOG(Poco::Message::PRIO_DEBUG, "Lookup full service list on ServiceRegistry");
    return readServiceList(out, "", endpoint);
}

bool ServiceRegistryAbstraction::findRegisteredService(const std::string& serviceName, ServiceList& outResults,
                                                       const RegistryEndpoint& endpoint)
{
    SFW_SERVICE_LOG(Poco::Message::PRIO_DEBUG, "Lookup services on ServiceRegistry with name: " + serviceName);
    const auto before = outResults.size();
    return readServiceList(outResults, serviceName, endpoint) && outResults.size() > before;
}

bool ServiceRegistryAbstraction::readServiceList(ServiceList& out, const std::string& name,
                                                 const RegistryEndpoint& endpoint)
{
    try {
        const auto session = sfw_service::openRegistrySession(endpoint, true);
        const std::string target = name.empty() ? "/" : "/?name=" + sfw_service::encodeRegistryComponent(name);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        sfw_service::ExchangeDeadline deadline(*session);
        session->sendRequest(request);
        deadline.watch(*session);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        sfw_service::logRegistryResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            SFW_SERVICE_LOG(Poco::Message::PRIO_DEBUG, consumeBody(in, registryAnswerLimit));
            return false;
        }
        return extractServices(out, consumeBody(in, registryListLimit));
    } catch (const Poco::Exception& e) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Exception occured while reading service list: " + e.displayText());
    }
    return false;
}

}  // namespace Service
}  // namespace Wexa
