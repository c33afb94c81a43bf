// An example database service: service "example" (version 1.0.0) on
// [::1] (port from the first argument, 8080 by default) with the resource
// "things", whose elements carry all six attribute types, a text array, a
// reference to an "owners" element and an array of such references, and
// may be read, created and deleted (global endpoints); an owner is written
// only through its title, which every write has to carry. Requests are served
// on the service's worker through the mapping data cache. The data handler
// prints each of its calls as a "handler: " line on standard output; it
// refuses the creation of an element titled "refused", takes every other
// one, and takes updates of elements over itself (202, nothing written).
// Runs until SIGINT or SIGTERM.

#include "Wexa/Mapping/IServiceDataHandler.h"
#include "sfw/db/HttpRequestHandlerBase.h"
#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/NumberParser.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace {

using namespace Wexa::DBData;
using Wexa::Mapping::OperationResult;

class PrintingDataHandler : public Wexa::Mapping::IServiceDataHandler {
public:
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
                                              const Wexa::Data::XObjectBase&, Wexa::Mapping::ProcessingData&) override
    {
        print("handleUpdateXObject " + service + " " + resource);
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
    void print(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::cout << "handler: " << text << std::endl;
    }
    std::mutex m_mutex;
};

class ExampleHandler : public Wexa::HttpRequestHandlerBase {
public:
    ExampleHandler(Wexa::Util::MessageSync& sync, Wexa::Mapping::MappingServiceJSONDataCache& cache)
        : HttpRequestHandlerBase(sync), m_cache(cache)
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
        return m_cache.updatePOSTCache(request, response);
    }
    HTTPStatus processDeleteRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                    const Poco::URI&, const Segments&) override
    {
        return m_cache.updateDELETECache(request, response);
    }

private:
    Wexa::Mapping::MappingServiceJSONDataCache& m_cache;
};

class ExampleFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    ExampleFactory(Wexa::Util::MessageSync& sync, Wexa::Mapping::MappingServiceJSONDataCache& cache)
        : m_sync(sync), m_cache(cache)
    {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new ExampleHandler(m_sync, m_cache);
    }

private:
    Wexa::Util::MessageSync& m_sync;
    Wexa::Mapping::MappingServiceJSONDataCache& m_cache;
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

} // namespace

int main(int argc, char** argv)
{
    Poco::UInt16 port = 8080;
    if (argc > 1) {
        unsigned value = 0;
        if (!Poco::NumberParser::tryParseUnsigned(argv[1], value) || value == 0 || value > 65535) {
            std::cerr << "example service: the port must be a number from 1 to 65535, not '" << argv[1] << "'\n";
            return 2;
        }
        port = static_cast<Poco::UInt16>(value);
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    ServiceMap services = exampleServices(port);
    PrintingDataHandler handler;
    Wexa::Mapping::MappingServiceJSONDataCache cache(services, &handler);
    cache.releaseOwner();
    Wexa::Util::MessageSync worker;
    worker.start();
    std::unique_ptr<Poco::Net::HTTPServer> server;
    try {
        Poco::Net::ServerSocket socket;
        socket.bind(Poco::Net::SocketAddress("::1", port), true, false);
        socket.listen();
        server = std::make_unique<Poco::Net::HTTPServer>(new ExampleFactory(worker, cache), socket,
                                                         new Poco::Net::HTTPServerParams());
        server->start();
    } catch (const Poco::Exception& e) {
        std::cerr << "example service: cannot listen on [::1]:" << port << ": " << e.displayText() << "\n";
        worker.stop();
        return 1;
    }
    std::cout << "example service: listening on [::1]:" << port << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server->stopAll(true);
    worker.stop();
    std::cout << "example service: stopped" << std::endl;
    return 0;
}
