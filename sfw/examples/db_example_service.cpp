// An example database service: service "example" (version 1.0.0) on
// [::1] (port from the first argument, 8080 by default) with the resource
// "things", whose elements carry all six attribute types, a text array, a
// reference to an "owners" element and an array of such references, and
// may be read, created and deleted (global endpoints); an owner is written
// only through its title, which every write has to carry. Requests are served
// on the service's worker through the mapping data cache. The data handler
// prints each of its calls as a "handler: " line on standard output; it
// refuses the creation of an element titled "refused", takes every other
// one, and takes updates of elements over itself: answered 202 with the
// database unchanged, then written by the handler on the worker as a
// vehicle's answer would be. Websocket subscriptions to the service's
// elements and resources see those writes, creations and deletions. The
// service registers at the registry on [::1]:80 when one answers (tried
// again every 2 s until one does). Runs until SIGINT or SIGTERM.

#include "Wexa/Mapping/IServiceDataHandler.h"
#include "sfw/db/HttpRequestHandlerBase.h"
#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"
#include "sfw/db/Mapping/MappingServiceSubscrTrigger.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/service/GenericServiceBootstrap.h"
#include "sfw/util/ApplicationServices.h"
#include "sfw/util/Message/MessageSync.h"

#include "Http/HTTPServerFactory.h"
#include "Websocket/WebsocketConnectionManager.h"
#include "example_output.h"
#include "example_registration.h"
#include "worker_task.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>

#include <csignal>
#include <memory>
#include <string>

namespace {

using namespace Wexa::DBData;
using Wexa::Mapping::OperationResult;

class PrintingDataHandler : public Wexa::Mapping::IServiceDataHandler {
public:
    // Where a taken-over update is written later; set before requests come.
    void attach(Wexa::Util::MessageSync& worker, Wexa::Mapping::MappingServiceJSONDataCache& cache,
                Wexa::Service::SubscriptionTrigger& trigger)
    {
        m_worker = &worker;
        m_cache = &cache;
        m_trigger = &trigger;
    }

    OperationResult::Enum handleCreatedXObject(const std::string& service, const std::string& resource,
                                               const Wexa::Data::XObjectBase&,
                                               Wexa::Mapping::ProcessingData& data) override
    {
        print("handleCreatedXObject " + service + " " + resource);
        const bool refused = data.orgJsonObj != nullptr && data.orgJsonObj->has("title") &&
            data.orgJsonObj->get("title").toString() == "refused";
        return refused ? OperationResult::ErrorOnUpdate : OperationResult::ObjectUpdated;
    }
    OperationResult::Enum handleUpdateXObject(const std::string& service, const std::string& resource,
                                              const Wexa::Data::XObjectBase& element,
                                              Wexa::Mapping::ProcessingData& data) override
    {
        print("handleUpdateXObject " + service + " " + resource);
        if (data.orgJsonObj != nullptr && m_worker != nullptr) {
            // Taken over: the request is answered first, the write comes
            // after it on the worker, as the answer of a vehicle would.
            Poco::JSON::Object::Ptr body = new Poco::JSON::Object(*data.orgJsonObj);
            const std::string uuid = element.getId().toString();
            sfw_example::post(*m_worker, [this, service, resource, uuid, body] { write(service, resource, uuid, body); });
        }
        return OperationResult::ObjectProcessed;
    }
    OperationResult::Enum handleDeleteXObjectRequested(const std::string& service, const std::string& resource,
                                                       const Wexa::Data::XObjectBase&) override
    {
        print("handleDeleteXObjectRequested " + service + " " + resource);
        return OperationResult::ObjectUpdated;
    }
    void handleDeleteXObjectSuccessful(const std::string& service, const std::string& resource,
                                       const Wexa::Data::XObjectBase&) override
    {
        print("handleDeleteXObjectSuccessful " + service + " " + resource);
    }
    OperationResult::Enum handleDeleteAttributesRequested(const std::string& service, const std::string& resource,
                                                          const Wexa::Data::XObjectBase&,
                                                          const std::vector<std::string>&) override
    {
        print("handleDeleteAttributesRequested " + service + " " + resource);
        return OperationResult::ObjectUpdated;
    }
    void handleDeleteAttributesSuccessful(const std::string& service, const std::string& resource,
                                          const Wexa::Data::XObjectBase&, const std::vector<std::string>&) override
    {
        print("handleDeleteAttributesSuccessful " + service + " " + resource);
    }
    bool clearMapperCache(const std::string& service) override
    {
        print("clearMapperCache " + service);
        return true;
    }

private:
    // On the worker. The element may have gone meanwhile.
    void write(const std::string& service, const std::string& resource, const std::string& uuid,
               const Poco::JSON::Object::Ptr& body)
    {
        Wexa::DBData::XObject object(nullptr);
        if (!m_cache->selectXObjectByUUID(service, resource, uuid, object, 0, false)) {
            sfw_example::say("example service: update of gone element " + uuid + " dropped");
            return;
        }
        const OperationResult::Enum result = m_cache->updateCacheXObjectWithJSON(
            Wexa::DataLayer::JSONProcessingContext::InputContext_IPC, service, resource, object, body);
        if (result != OperationResult::ObjectUpdated && result != OperationResult::ObjectUnchanged) {
            sfw_example::say("example service: update of " + uuid + " not written");
            return;
        }
        m_trigger->changedElement(Wexa::Command::HttpRequest::POST, service, resource, uuid, body.get());
    }

    void print(const std::string& text) { sfw_example::say("handler: " + text); }
    Wexa::Util::MessageSync* m_worker = nullptr;
    Wexa::Mapping::MappingServiceJSONDataCache* m_cache = nullptr;
    Wexa::Service::SubscriptionTrigger* m_trigger = nullptr;
};

class ExampleHandler : public Wexa::HttpRequestHandlerBase {
public:
    ExampleHandler(Wexa::Util::MessageSync& sync, Wexa::Mapping::MappingServiceJSONDataCache& cache,
                   Wexa::Service::SubscriptionTrigger& trigger)
        : HttpRequestHandlerBase(sync), m_cache(cache), m_trigger(trigger)
    {}

protected:
    HTTPStatus processGetRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                 const Poco::URI&, const Segments&) override
    {
        return m_cache.queryCache(request, response);
    }
    HTTPStatus processHeadRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                  const Poco::URI&, const Segments&) override
    {
        return m_cache.queryCache(request, response);
    }
    HTTPStatus processPostRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                  const Poco::URI&, const Segments&) override
    {
        const HTTPStatus status = m_cache.updatePOSTCache(request, response);
        if (status == Poco::Net::HTTPResponse::HTTP_OK || status == Poco::Net::HTTPResponse::HTTP_CREATED) {
            m_trigger.byRequest(request);
        }
        return status;
    }
    HTTPStatus processDeleteRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                    const Poco::URI&, const Segments&) override
    {
        const HTTPStatus status = m_cache.updateDELETECache(request, response);
        if (status == Poco::Net::HTTPResponse::HTTP_OK) {
            m_trigger.byDeleteRequest(request, nullptr);
        }
        return status;
    }

private:
    Wexa::Mapping::MappingServiceJSONDataCache& m_cache;
    Wexa::Service::SubscriptionTrigger& m_trigger;
};

// A websocket for subscriptions, handed to the connection manager of the
// service's websocket subsystem.
class SubscriptionUpgrade : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        auto manager = ApplicationServices::getService<Wexa::Net::WebsocketConnectionManager>();
        try {
            if (manager.isNull()) {
                throw Poco::Net::WebSocketException("no websocket subsystem");
            }
            Poco::SharedPtr<Poco::Net::WebSocket> socket = new Poco::Net::WebSocket(request, response);
            manager->addConnection(socket, Wexa::Net::WebsocketConnectionManager::defaultPingTimeoutMs);
        } catch (const Poco::Net::WebSocketException& e) {
            const std::string body = "no websocket: " + e.displayText() + "\n";
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            response.setKeepAlive(false);
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            response.send() << body;
        }
    }
};

class ExampleFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    ExampleFactory(Wexa::Util::MessageSync& sync, Wexa::Mapping::MappingServiceJSONDataCache& cache,
                   Wexa::Service::SubscriptionTrigger& trigger)
        : m_sync(sync), m_cache(cache), m_trigger(trigger)
    {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override
    {
        if (Poco::icompare(request.get("Upgrade", ""), "websocket") == 0) {
            return new SubscriptionUpgrade();
        }
        return new ExampleHandler(m_sync, m_cache, m_trigger);
    }

private:
    Wexa::Util::MessageSync& m_sync;
    Wexa::Mapping::MappingServiceJSONDataCache& m_cache;
    Wexa::Service::SubscriptionTrigger& m_trigger;
};

EndpointList readWriteDelete()
{
    Endpoint all;
    all.setGet(true);
    all.setPost(true);
    all.setDelete(true);
    return {all};
}

// Owners may be read and deleted as a whole, but written only through
// their title, which a write has to carry.
EndpointList titleRequired(const Attribute::Ptr& title)
{
    Endpoint read;
    read.setGet(true);
    read.setDelete(true);
    Endpoint write;
    write.setPost(true);
    write.setRequired(true);
    write.setAttribute(title);
    return {read, write};
}

void addResource(Service& service, const std::string& name, const std::vector<Attribute::Ptr>& attributes,
                 const EndpointList& endpoints = readWriteDelete())
{
    Resource::Ptr resource = new Resource(service);
    resource->setName(name);
    resource->generateId();
    resource->setDescription("the " + name + " of the example");
    resource->setSpec("{\"resource\":\"" + name + "\"}");
    resource->setEndpoints(endpoints);
    Element::Ptr element = new Element(*resource);
    element->setName(name + "-element");
    element->setEndpoints(endpoints);
    AttributeMap map;
    for (const char* standard : {"id", "name", "uri"}) {
        map[standard] = new Attribute(standard, AttrType_String, false);
    }
    for (const auto& attribute : attributes) {
        map[attribute->getName()] = attribute;
    }
    element->setAttributes(std::move(map));
    resource->setElement(element);
    service.addResource(resource);
}

ServiceMap exampleServices(Poco::UInt16 port)
{
    Service::Ptr service = new Service;
    service->setName("example");
    service->generateId();
    service->setPort(port);
    service->setDescription("the example database service");
    service->setSpec("{\"service\":\"example\"}");
    service->setVersions({new std::string("1.0.0")});
    service->setPrivileges({new std::string("read")});
    service->setServiceCategories({new std::string("example")});
    addResource(*service, "things",
                {new Attribute("title", AttrType_String, false), new Attribute("count", AttrType_Integer, false),
                 new Attribute("ratio", AttrType_Number, false), new Attribute("enabled", AttrType_Boolean, false),
                 new Attribute("size", AttrType_IntegerUnsigned, false), new Attribute("labels", AttrType_String, true),
                 new Attribute("owner", AttrType_Object, false), new Attribute("friends", AttrType_Object, true)});
    const Attribute::Ptr ownerTitle = new Attribute("title", AttrType_String, false);
    addResource(*service, "owners", {ownerTitle}, titleRequired(ownerTitle));
    ServiceMap services;
    services["example"] = service;
    return services;
}

// The service on the start-up template: the websocket subsystem around the
// cache's subscription trigger, the HTTP server for requests and upgrades,
// and the entry at the registry.
class ExampleService : public Wexa::Service::GenericServiceBootstrap {
public:
    explicit ExampleService(Poco::UInt16 port) : m_port(port), m_services(exampleServices(port))
    {
        m_handler.attach(m_worker, m_cache, *m_trigger);
        m_cache.releaseOwner();
        m_worker.start();
    }
    ~ExampleService() override
    {
        shutdown();
        m_worker.stop();
    }

protected:
    bool startupImpl() override
    {
        // The framework's server: connections that send nothing never take
        // its threads, and requests are framed strictly.
        Wexa::Net::HTTPServerFactory::Parameter parameter;
        parameter.name = "example";
        parameter.initIpAdapter = "::1";
        parameter.port = m_port;
        parameter.localhostOnly = true;
        m_server = std::make_unique<Wexa::Net::HTTPServerFactory>(parameter,
                                                                  new ExampleFactory(m_worker, m_cache, *m_trigger));
        if (!m_server->startup()) {
            sfw_example::complain("example service: cannot listen on [::1]:" + std::to_string(m_port) + ": " +
                                  m_server->lastSocketError());
            m_server.reset();
            return false;
        }
        sfw_example::say("example service: listening on [::1]:" + std::to_string(m_port));
        // Connections the registry sends before the entry is made wait in
        // the server's queue; the entry names a port that answers.
        m_entry.start();
        return true;
    }
    bool shutdownImpl() override
    {
        m_entry.stop();
        if (m_server) {
            // Waits for its connection threads: the process's exit must not
            // run while they use the server.
            m_server->shutdown();
            m_server.reset();
        }
        return true;
    }
    Wexa::Service::SubscriptionTrigger::Ptr createSubscriptionInterface() override { return m_trigger; }

private:
    const Poco::UInt16 m_port;
    ServiceMap m_services;
    PrintingDataHandler m_handler;
    Wexa::Mapping::MappingServiceJSONDataCache m_cache{m_services, &m_handler};
    Wexa::Util::MessageSync m_worker;
    Poco::SharedPtr<Wexa::Mapping::MappingServiceSubscrTrigger> m_trigger =
        new Wexa::Mapping::MappingServiceSubscrTrigger(m_worker, &m_cache);
    sfw_example::Registry_entry m_entry{m_worker, m_cache, Wexa::Service::RegistryEndpoint(),
                                        std::chrono::milliseconds(2000)};
    std::unique_ptr<Wexa::Net::HTTPServerFactory> m_server;
};

} // namespace

int main(int argc, char** argv)
{
    Poco::UInt16 port = 8080;
    if (argc > 2) {
        sfw_example::complain("usage: sfw_db_example [port]");
        return 2;
    }
    if (argc > 1) {
        unsigned value = 0;
        if (!Poco::NumberParser::tryParseUnsigned(argv[1], value) || value == 0 || value > 65535) {
            sfw_example::complain(std::string("example service: the port must be a number from 1 to 65535, not '") +
                                  argv[1] + "'");
            return 2;
        }
        port = static_cast<Poco::UInt16>(value);
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

    ExampleService service(port);
    if (!service.startup()) {
        sfw_example::complain("example service: start failed");
        return 1;
    }
    int received = 0;
    sigwait(&signals, &received);
    const bool stopped = service.shutdown();
    sfw_example::say("example service: stopped");
    return stopped ? 0 : 1;
}
