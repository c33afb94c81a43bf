#include "mapping_car_database.h"

#include "sfw/db/HttpRequestHandlerBase.h"
#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"

#include "mapping_car_handlers.h"

namespace sfw_mapping_example {

namespace {

using namespace Wexa::DBData;

class Car_requests : public Wexa::HttpRequestHandlerBase {
public:
    Car_requests(Wexa::Util::MessageSync& worker, Wexa::Mapping::MappingServiceJSONDataCache& cache)
        : HttpRequestHandlerBase(worker), m_worker(worker), m_cache(cache)
    {}

protected:
    HTTPStatus processGetRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                 const Poco::URI&, const Segments&) override
    {
        require_worker(m_worker, "a GET");
        return m_cache.queryCache(request, response);
    }
    HTTPStatus processHeadRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                  const Poco::URI&, const Segments&) override
    {
        require_worker(m_worker, "a HEAD");
        return m_cache.queryCache(request, response);
    }
    // The endpoints allow reads only: the cache refuses writes.
    HTTPStatus processPostRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                  const Poco::URI&, const Segments&) override
    {
        require_worker(m_worker, "a POST");
        return m_cache.updatePOSTCache(request, response);
    }
    HTTPStatus processDeleteRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                    const Poco::URI&, const Segments&) override
    {
        require_worker(m_worker, "a DELETE");
        return m_cache.updateDELETECache(request, response);
    }

private:
    Wexa::Util::MessageSync& m_worker;
    Wexa::Mapping::MappingServiceJSONDataCache& m_cache;
};

} // namespace

ServiceMap car_services(Poco::UInt16 port)
{
    Service::Ptr service = new Service;
    service->setName(kCarService);
    service->generateId();
    service->setPort(port);
    service->setDescription("CAN signals of the vehicle bus, mapped");
    service->setVersions({new std::string("1.0.0")});
    Resource::Ptr resource = new Resource(*service);
    resource->setName(kCarResource);
    resource->generateId();
    resource->setDescription("one element per CAN signal");
    Endpoint read;
    read.setGet(true);
    resource->setEndpoints({read});
    Element::Ptr element = new Element(*resource);
    element->setName("signal");
    element->setEndpoints({read});
    AttributeMap map;
    for (const char* text : {"id", "name", "uri", "signal", "unit"}) {
        map[text] = new Attribute(text, AttrType_String, false);
    }
    map["value"] = new Attribute("value", AttrType_Number, false);
    map["valid"] = new Attribute("valid", AttrType_Boolean, false);
    element->setAttributes(std::move(map));
    resource->setElement(element);
    service->addResource(resource);
    Resource::Ptr list = new Resource(*service);
    list->setName(kListResource);
    list->generateId();
    list->setDescription("the list of the bus's function unit 0x30, function 5");
    list->setEndpoints({read});
    Element::Ptr record = new Element(*list);
    record->setName("record");
    record->setEndpoints({read});
    AttributeMap fields;
    for (const char* text : {"id", "name", "uri"}) {
        fields[text] = new Attribute(text, AttrType_String, false);
    }
    for (const char* number : {"index", "position"}) {
        fields[number] = new Attribute(number, AttrType_Number, false);
    }
    record->setAttributes(std::move(fields));
    list->setElement(record);
    service->addResource(list);
    ServiceMap services;
    services[kCarService] = service;
    return services;
}

Poco::Net::HTTPRequestHandler* Car_request_factory::createRequestHandler(const Poco::Net::HTTPServerRequest&)
{
    return new Car_requests(m_worker, m_cache);
}

} // namespace sfw_mapping_example
