/*
 * Simulates a whole mapping service in memory, so that a test can send it requests and then look
 * at what reached the mapping side. ShopDb builds the service tree and a cache on top of it, and
 * passes the data handler to that cache. ShopHandler forwards each request to a cache method and
 * returns the status it gets back. RecordingDataHandler is the far end: a test sets its answer
 * fields beforehand and reads its recorded fields afterwards. Nothing here locks those fields.
 */
#ifndef SFW_DB_TEST_SHOP_FIXTURE_H
#define SFW_DB_TEST_SHOP_FIXTURE_H

// A small mapping service for the request half's tests: a recording data
// handler, the database of service "shop" and the HTTP handler that serves
// it from the mapping data cache.

#include "sfw/db/HttpRequestHandlerBase.h"
#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Data/XObjectBase.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace sfw_db_shop_test {

using namespace Wexa::DBData;
using Wexa::Mapping::OperationResult;

// The mapping code's side: records what it was told and answers as set.
class RecordingDataHandler : public Wexa::Mapping::IServiceDataHandler {
public:
    // Answers with createAnswer whatever the arguments are; only the number of values is kept, not
    // the ids or the object.
    OperationResult::Enum handleCreatedXObject(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                               Wexa::Mapping::ProcessingData& data) override
    {
        calls.push_back("handleCreatedXObject");
        // A null values pointer and an empty set both give 0, so a test can't tell them apart by
        // lastValues.
        lastValues = data.values.isNull() ? 0 : data.values->size();
        return createAnswer;
    }
    // The update is recorded before the answer is chosen, so updates also holds those answered
    // with a failure.
    OperationResult::Enum handleUpdateXObject(const std::string&, const std::string&, const Wexa::Data::XObjectBase& xobj,
                                              Wexa::Mapping::ProcessingData& data) override
    {
        calls.push_back("handleUpdateXObject");
        std::ostringstream body;
        // Without a JSON object the stream stays empty and the update is recorded with an empty
        // body.
        if (data.orgJsonObj != nullptr) {
            data.orgJsonObj->stringify(body);
        }
        updates.push_back({xobj.getId().toString(), body.str()});
        // Answers are taken from the front: with two entries queued, the first update gets entry
        // one, the second gets entry two, and the third and later ones get updateAnswer.
        if (!updateAnswers.empty()) {
            const OperationResult::Enum answer = updateAnswers.front();
            updateAnswers.erase(updateAnswers.begin());
            return answer;
        }
        return updateAnswer;
    }
    // Leaves no entry in calls, so a test sees a delete request only through the effect of
    // deleteAnswer.
    OperationResult::Enum handleDeleteXObjectRequested(const std::string&, const std::string&,
                                                       const Wexa::Data::XObjectBase&) override
    {
        return deleteAnswer;
    }
    void handleDeleteXObjectSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&) override {}
    // Shares deleteAnswer with the deletion of whole objects; the two can't be answered
    // differently at the same time.
    OperationResult::Enum handleDeleteAttributesRequested(const std::string&, const std::string&,
                                                          const Wexa::Data::XObjectBase&,
                                                          const std::vector<std::string>&) override
    {
        return deleteAnswer;
    }
    void handleDeleteAttributesSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                          const std::vector<std::string>&) override
    {
        calls.push_back("handleDeleteAttributesSuccessful");
    }
    // Reports success without keeping the attribute map; only the fact of the call is recorded.
    bool addToMapperCache(const std::string&, const Wexa::Data::XObjectBase&, const Wexa::Mapping::AttributeMapPtr&) override
    {
        calls.push_back("addToMapperCache");
        return true;
    }
    bool clearMapperCache(const std::string&) override
    {
        calls.push_back("clearMapperCache");
        return true;
    }

    struct Update {
        std::string uuid;
        std::string body;  // what the update carried, as JSON text
        // Lets a test compare the whole updates vector with an expected list, order included. The
        // body is compared as text, so key order and spacing count.
        bool operator==(const Update& other) const { return uuid == other.uuid && body == other.body; }
    };

    // Names in the order of arrival. Delete requests and the success notice for a whole object are
    // not entered.
    std::vector<std::string> calls;
    std::vector<Update> updates;
    // Value count of the latest creation only; each further creation overwrites it.
    size_t lastValues = 0;
    // Answers of the next updates, in turn; updateAnswer once they are used up.
    std::vector<OperationResult::Enum> updateAnswers;
    OperationResult::Enum createAnswer = OperationResult::ObjectUpdated;
    OperationResult::Enum updateAnswer = OperationResult::ObjectUpdated;
    OperationResult::Enum deleteAnswer = OperationResult::ObjectUpdated;
};

// The flags are positional, and del comes last although it is set first: endpoint(false, true,
// title, true) is a required POST endpoint for title without DELETE.
inline Endpoint endpoint(bool get, bool post, const Attribute::Ptr& attribute = Attribute::Ptr(), bool required = false,
                  bool del = false)
{
    Endpoint e;
    e.setDelete(del);
    e.setGet(get);
    e.setPost(post);
    e.setAttribute(attribute);
    e.setRequired(required);
    return e;
}

// Service "shop" with "items" (title required on creation, count, tags),
// "hidden" (no GET) and "bare" (no endpoints at all).
class ShopDb {
public:
    ShopDb(Poco::UInt16 port, Wexa::Mapping::IServiceDataHandler* handler)
    {
        Service::Ptr shop = new Service;
        shop->setName("shop");
        shop->generateId();
        shop->setPort(port);
        shop->setVersions({new std::string("1.2.0")});
        // Each name becomes a std::string, so the comparisons below go by content and the
        // "-element" suffix can be appended with +.
        for (const std::string name : {"items", "hidden", "bare"}) {
            Resource::Ptr resource = new Resource(*shop);
            resource->setName(name);
            resource->generateId();
            Element::Ptr element = new Element(*resource);
            element->setName(name + "-element");
            // A fresh map on each pass gives every resource its own Attribute objects.
            AttributeMap map;
            for (const char* key : {"id", "name", "uri", "title"}) {
                map[key] = new Attribute(key, AttrType_String, false);
            }
            map["count"] = new Attribute("count", AttrType_Integer, false);
            map["tags"] = new Attribute("tags", AttrType_String, true);
            element->setAttributes(map);
            if (name == "items") {
                // The attributes come from the map filled above, so the keys used here must match
                // the ones entered there.
                resource->setEndpoints({endpoint(true, false), endpoint(false, true, map["title"], true),
                                        endpoint(false, true, map["count"]), endpoint(false, true, map["tags"])});
                // The element itself takes GET, POST and DELETE, while its count attribute has an
                // endpoint for DELETE alone.
                element->setEndpoints({endpoint(true, true, Attribute::Ptr(), false, true),
                                       endpoint(false, false, map["count"], false, true)});
            } else if (name == "hidden") {
                resource->setEndpoints({endpoint(false, true)});
                element->setEndpoints({endpoint(false, true)});
            }
            resource->setElement(element);
            shop->addResource(resource);
        }
        // The map is filled before the cache is constructed from it.
        m_services["shop"] = shop;
        cache = std::make_unique<Wexa::Mapping::MappingServiceJSONDataCache>(m_services, handler);
    }

    // Declared before cache and therefore destroyed after it, so the service map is still there
    // while the cache is torn down.
    ServiceMap m_services;
    std::unique_ptr<Wexa::Mapping::MappingServiceJSONDataCache> cache;
};

// The small service under test: GET and HEAD from the cache, POST and
// DELETE into it.
class ShopHandler : public Wexa::HttpRequestHandlerBase {
public:
    // Takes a reference to the pointer, not a copy. Pass a pointer variable that outlives this
    // handler; a temporary, such as the result of get(), would be gone after the construction.
    ShopHandler(Wexa::Util::MessageSync& sync, Wexa::Mapping::MappingServiceJSONDataCache* const& cache)
        : HttpRequestHandlerBase(sync), m_cache(cache)
    {
    }

protected:
    HTTPStatus processGetRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                 const Poco::URI&, const Segments&) override
    {
        return m_cache->queryCache(request, response);
    }
    HTTPStatus processHeadRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                  const Poco::URI&, const Segments&) override
    {
        // The same query as for GET; this handler makes no distinction between the two.
        return m_cache->queryCache(request, response);
    }
    HTTPStatus processPostRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                  const Poco::URI&, const Segments&) override
    {
        return m_cache->updatePOSTCache(request, response);
    }
    HTTPStatus processDeleteRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                    const Poco::URI&, const Segments&) override
    {
        return m_cache->updateDELETECache(request, response);
    }

private:
    // Read anew on each request, so pointing the caller's variable at another cache redirects
    // later requests. It is dereferenced without a null test and must be set before the first
    // request.
    Wexa::Mapping::MappingServiceJSONDataCache* const& m_cache;
};

}  // namespace sfw_db_shop_test

#endif
