#ifndef SFW_DB_MAPPING_MAPPINGSERVICEJSONDATACACHE_H
#define SFW_DB_MAPPING_MAPPINGSERVICEJSONDATACACHE_H

// The service database of a mapping service: the JSON data cache with the
// HTTP entry points its request handler calls on the worker (GET, POST),
// the hooks of the JSON input processor and the data handler that the
// mapping code offers. No lock: one thread at a time, the worker.
//
// Every read is guarded by the endpoints of what it reads (a resource's
// list, an element's objects, and a service's answer, which lists only the
// resources whose list a GET may read, over HTTP and websockets); a request whose Accept version the service
// does not serve, or that names a version of a service without exactly one,
// is answered 404 with the version body and changes nothing.

#include "Wexa/Mapping/IServiceDataHandler.h"
#include "Wexa/Mapping/OperationResult.h"
#include "Wexa/Mapping/ProcessingData.h"
#include "sfw/db/DataLayer/JSONInputProcessor.h"
#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/JSONDataCache.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/SharedPtr.h>

#include <string>
#include <utility>
#include <vector>

namespace Poco {
namespace JSON {
class Object;
}
}  // namespace Poco

namespace Wexa {
namespace Command {
class HttpRequest;
class HttpResponse;
}  // namespace Command

// The success body of POST and DELETE (content type application/json).
extern const std::string jsonDataOk;

// The refusal of a POST by endpoints: a missing attribute outranks a
// forbidden one (400, else 403).
Poco::SharedPtr<Poco::JSON::Object> handleAccessDenied(bool missingAttribute, bool forbiddenAttribute,
                                                       Poco::Net::HTTPResponse::HTTPStatus& status);

namespace Mapping {


class MappingServiceJSONDataCache : public JSONDataCache::JSONDataCache, public DataLayer::JSONInputProcessor {
public:
    using HTTPStatus = Poco::Net::HTTPResponse::HTTPStatus;
    using JSONDataCache::JSONDataCache::queryCache;

    // The data handler is not owned and must outlive the cache; a null one
    // is logged and every write that needs it is refused.
    MappingServiceJSONDataCache(DBData::ServiceMap& serviceInfos, IServiceDataHandler* dataHandler);
    ~MappingServiceJSONDataCache() override;

    OperationResult::Enum processAttributeValues(DataLayer::JSONProcessingContext::Enum ctx,
                                                 const std::string& servicename, const std::string& resourcename,
                                                 DBData::XObject& xobject,
                                                 const Poco::SharedPtr<DataLayer::JSONExtractionMap_t>& values) override;
    OperationResult::Enum processAttributeValues(DataLayer::JSONProcessingContext::Enum ctx,
                                                 const std::string& servicename, const std::string& resourcename,
                                                 DBData::XObject& xobject,
                                                 DataLayer::JSONProcessingData& processingData) override;
    DBData::XObject::Ptr resolveObjectReferenceByDbId(const XObjectId& id) override;

    // The cache's answers, except that a service's lists only the resources
    // whose endpoints allow GET on their list.
    HTTPStatus queryCache(const Command::RequestBase& request, Command::HttpResponse& response,
                          Poco::UInt16 port) override;
    HTTPStatus queryCache(const Command::RequestBase& request, Command::WebSocketResponseObject& response,
                          Poco::UInt16 port) override;
    // GET: fills the response; the status to answer.
    virtual HTTPStatus queryCache(const Command::HttpRequest& request, Command::HttpResponse& retResponse);
    // POST on an element (update), a resource (creation) or a resource
    // with a query (update of every selected object, reverted on failure).
    virtual HTTPStatus updatePOSTCache(const Command::HttpRequest& request, Command::HttpResponse& retResponse);

    // DELETE of an element, of some of its attributes ($fields) or of the
    // objects of a resource listed by ?id=; a batch in which any deletion
    // failed answers that failure with the UUIDs left, never plain success.
    virtual HTTPStatus updateDELETECache(const Command::HttpRequest& request, Command::HttpResponse& retResponse);
    HTTPStatus updateDELETECacheInternal(const std::string& servicename, const std::string& resourcename,
                                         const std::string& elementId,
                                         const std::vector<std::string>& fieldsToDelete);

    bool getResourceEndpoints(const std::string& servicename, const std::string& resourcename,
                              std::vector<DBData::Endpoint>& retEndpoint) const;
    bool getElementEndpoints(const std::string& servicename, const std::string& resourcename,
                             std::vector<DBData::Endpoint>& retEndpoint) const;
    bool queryCacheEndpoints(const std::string& servicename, const std::string& resourcename,
                             std::vector<DBData::Endpoint>& retEndpoint, const std::string& uuid) const;

    static std::string getLocation(const std::string& service, const std::string& resource, const std::string& uuid);

    OperationResult::Enum selectXObject(XObjectId xObjectId, DBData::XObject& retXObject);
    OperationResult::Enum selectXObjectWithConstraints(const std::string& servicename,
                                                       const std::string& resourcename, XObjectId xObjectId,
                                                       DBData::XObject& retXObject);
    OperationResult::Enum selectXObjectWithoutConstraints(const std::string& servicename,
                                                          const std::string& resourcename, XObjectId xObjectId,
                                                          DBData::XObject& retXObject);
    OperationResult::Enum insertXObject(const std::string& servicename, const std::string& resourcename,
                                        DBData::XObject& retXObject);
    OperationResult::Enum insertCacheXObjectWithJSON(DataLayer::JSONProcessingContext::Enum ctx,
                                                     const std::string& servicename, const std::string& resourcename,
                                                     DBData::XObject& xobject, const Poco::JSON::Object& obj);
    OperationResult::Enum updateCacheXObjectWithJSON(DataLayer::JSONProcessingContext::Enum ctx,
                                                     const std::string& servicename, const std::string& resourcename,
                                                     DBData::XObject& xobject,
                                                     const Poco::SharedPtr<Poco::JSON::Object>& obj);
    bool getXObjectsWithAttributesOfValues(const std::string& servicename, const std::string& resourcename,
                                           std::vector<DBData::XObject::Ptr>& retXobjects,
                                           const AttributeValuePairs& attributes_with_values);
    bool getXObjectsWithAttributesOfValues(const std::string& servicename, const std::string& resourcename,
                                           std::vector<DBData::XObject::Ptr>& retXobjects);

    HTTPStatus updatePOSTCacheBatch(const std::string& servicename, const std::string& resourcename,
                                    const Poco::SharedPtr<Poco::JSON::Object>& obj,
                                    std::vector<DBData::XObject::Ptr>& xobjects);
    OperationResult::Enum writeValuesToDB(const std::string& servicename, const std::string& resourcename,
                                          const std::string& uuid,
                                          const Poco::SharedPtr<DataLayer::JSONExtractionMap_t>& values);
    bool storePostedObjectRefs(const std::string& servicename, const std::string& resourcename,
                               DBData::XObject& xobject, DataLayer::JSONProcessingData& processingData);
    static ProcessingData convertProcessingData(const DataLayer::JSONProcessingData& data, XObjectId xobjId);

protected:
    OperationResult::Enum processAttributeValuesInputIPC(DataLayer::JSONProcessingContext::Enum ctx,
                                                         const std::string& servicename,
                                                         const std::string& resourcename, DBData::XObject& xobject,
                                                         DataLayer::JSONProcessingData& processingData);
    OperationResult::Enum processAttributeValuesInputUserToDB(DataLayer::JSONProcessingContext::Enum ctx,
                                                              const std::string& servicename,
                                                              const std::string& resourcename,
                                                              DBData::XObject& xobject,
                                                              DataLayer::JSONProcessingData& processingData);
    OperationResult::Enum processAttributeValuesInputUserToMapper(DataLayer::JSONProcessingContext::Enum ctx,
                                                                  const std::string& servicename,
                                                                  const std::string& resourcename,
                                                                  DBData::XObject& xobject,
                                                                  DataLayer::JSONProcessingData& processingData);

    // True when the request may go on; otherwise the version answer is set
    // and the status to return is written.
    bool versionAccepted(const Command::HttpRequest& request, const DBData::Service& service,
                         Command::HttpResponse& response, HTTPStatus& status) const;

    IServiceDataHandler* m_dataHandler;

private:
    template <class T>
    HTTPStatus queryListedService(const Command::RequestBase& request, T& response, Poco::UInt16 port);
};

}  // namespace Mapping
}  // namespace Wexa

#endif
