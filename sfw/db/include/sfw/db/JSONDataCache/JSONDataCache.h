#ifndef SFW_DB_JSONDATACACHE_JSONDATACACHE_H
#define SFW_DB_JSONDATACACHE_JSONDATACACHE_H

// The in-memory service database of one framework service: the objects of
// every element type in an object cache, the service definitions (owned by
// the creator, who keeps them alive for the cache's life) and the root's
// UUID. It selects definitions and objects (with object references
// resolved to a depth), finds objects by attribute values, inserts and
// deletes objects, updates one attribute value by its row id, and answers
// GET requests (queryCache).
//
// No lock: one thread at a time, the service's worker. Reads that write:
// selecting an object whose references no longer resolve removes those
// references from the store (and their index entries), so a dangling
// reference is logged once, at the first selection that meets it.
//
// Values handed out are copies: array values are fresh vectors, never the
// store's own, so nothing a caller does to a selected object reaches the
// store. Updates are checked before anything is written; a refused update
// leaves store and indexes as they were.

#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"
#include "sfw/db/JSONDataCache/DBData/XObjectCache.h"
#include "sfw/rest/Command/UrlPath.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/SharedPtr.h>
#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <string>
#include <utility>
#include <vector>

namespace Poco {
class RegularExpression;
namespace JSON {
class Array;
class Object;
}  // namespace JSON
}  // namespace Poco

namespace Wexa {
namespace Command {
class RequestBase;
class HttpResponse;
class WebSocketResponseObject;
}  // namespace Command

namespace JSONDataCache {

// What the first selection of a GET request found.
struct InitialCacheData {
    Command::UrlPath::Characteristic characteristic = Command::UrlPath::INVALID;
    DBData::Service::Ptr serviceData;
    DBData::Resource::Ptr resourceData;
    DBData::Element::Ptr elementData;
};

// The deepest resolution of object references any selection makes; deeper
// requests resolve to this depth.
constexpr Poco::Int32 kMaxSelectionDepth = 8;

class JSONDataCache {
public:
    using AttributeValuePairs = std::vector<std::pair<std::string, Poco::Dynamic::Var>>;
    using HTTPStatus = Poco::Net::HTTPResponse::HTTPStatus;
    using JsonObjectPtr = Poco::SharedPtr<Poco::JSON::Object>;
    using JsonArrayPtr = Poco::SharedPtr<Poco::JSON::Array>;

    explicit JSONDataCache(DBData::ServiceMap& serviceInfos);
    JSONDataCache(const JSONDataCache&) = delete;
    JSONDataCache& operator=(const JSONDataCache&) = delete;
    virtual ~JSONDataCache();

    // GET answers; the caller sets the returned status on the response.
    virtual HTTPStatus queryCache(const Command::RequestBase& request, Command::HttpResponse& response,
                                  Poco::UInt16 port);
    virtual HTTPStatus queryCache(const Command::RequestBase& request, Command::WebSocketResponseObject& response,
                                  Poco::UInt16 port);
    virtual bool updateServiceUUID(const std::string& serviceName, const std::string& newUUID);

    bool selectServices(std::vector<DBData::Service::Ptr>& services) const;
    DBData::Service::Ptr selectService(const std::string& serviceName) const;
    bool selectService(const std::string& serviceName, DBData::Service& target) const;
    DBData::Resource::Ptr selectResource(const std::string& serviceName, const std::string& resourceName) const;
    bool selectResource(const std::string& serviceName, const std::string& resourceName, DBData::Resource& target,
                        bool withConstraints) const;
    DBData::Element::Ptr selectElement(const std::string& serviceName, const std::string& resourceName) const;

    DBData::XObject::Ptr selectXObject(DBData::DbId id, Poco::Int32 depth);
    DBData::XObject::Ptr selectXObject(const std::string& serviceName, const std::string& resourceName,
                                       const std::string& uuid, Poco::Int32 depth);
    bool selectXObjectByID(DBData::DbId id, DBData::XObject& target, Poco::Int32 depth, bool withConstraints);
    bool selectXObjectByUUID(const std::string& serviceName, const std::string& resourceName,
                             const std::string& uuid, DBData::XObject& target, Poco::Int32 depth,
                             bool withConstraints);
    bool selectXObjectIDsWithAttributesOfValues(const std::string& serviceName, const std::string& resourceName,
                                                std::vector<DBData::DbId>& ids,
                                                const AttributeValuePairs& pairs) const;
    bool existsObjectWithId(DBData::DbId id) const;

    bool insertXObject(const std::string& serviceName, const std::string& resourceName, std::string& newUUID);
    bool insertXObject(const std::string& serviceName, const std::string& resourceName, std::string& newUUID,
                       DBData::DbId& newDBID);
    bool insertXObject(const std::string& serviceName, const std::string& resourceName, DBData::XObject& xobj);
    bool deleteXObject(const std::string& uuid);

    bool updateCacheAttributeValueById(DBData::AttributeValue& value, bool allowDelete);
    bool updateCacheArrayAttributeValueById(const DBData::AttributeValue& value, bool allowDelete);

    size_t deleteAllServicesWithName(const std::string& serviceName);

    const Poco::UUID& getSystemUUID() const { return m_systemUUID; }

    // Hands the store, the element types and their indexes to another
    // owning thread (see DBData/OwnerThread.h), once the caller has
    // serialised the change (built on the start-up thread, then served by
    // the worker).
    void releaseOwner() const;

protected:
    virtual HTTPStatus queryCacheRoot(const Command::RequestBase& request,
                                      Command::WebSocketResponseObject& response);
    virtual HTTPStatus queryCacheRoot(const Command::RequestBase& request, Command::HttpResponse& response);

    InitialCacheData queryCacheInitial(Command::UrlPath::Characteristic characteristic, const std::string& serviceName,
                                       const std::string& resourceName) const;
    template <class T>
    HTTPStatus queryCacheService(const Command::RequestBase& request, const DBData::Service& service,
                                 T& response);
    template <class T>
    HTTPStatus queryCacheResource(const Command::RequestBase& request, T& response);
    template <class T>
    HTTPStatus queryCacheElement(const Command::RequestBase& request, T& response);

    bool selectXObjectsByRequest(const Command::RequestBase& request, std::vector<DBData::XObject::Ptr>& objects);
    bool selectXObjectsFromElement(const DBData::Element& element, std::vector<DBData::XObject::Ptr>& objects,
                                   Poco::Int32 expansionLevel);

    static void constructArrayResponse(const JsonObjectPtr& base, const JsonArrayPtr& data,
                                       const JsonObjectPtr& paging, Command::HttpResponse& response);
    static void constructArrayResponse(const JsonObjectPtr& base, const JsonArrayPtr& data,
                                       const JsonObjectPtr& paging, Command::WebSocketResponseObject& response);
    static void constructObjectResponse(const JsonObjectPtr& data, Command::HttpResponse& response);
    static void constructObjectResponse(const JsonObjectPtr& data, Command::WebSocketResponseObject& response);

    bool selectResources(const std::string& serviceName, std::vector<DBData::Resource::Ptr>& resources) const;
    std::string selectResourceElementName(const std::string& serviceName, const std::string& resourceName) const;
    bool selectXObjectIDsOfResource(const std::string& serviceName, const std::string& resourceName,
                                    std::vector<DBData::DbId>& ids) const;
    void selectValues(DBData::XObject& object, Poco::Int32 depth);

private:
    template <class T>
    HTTPStatus answer(const Command::RequestBase& request, T& response, Poco::UInt16 port);
    template <class T>
    HTTPStatus getResponseData(const Command::RequestBase& request, Poco::UInt16 port,
                               const InitialCacheData& initial, T& response);
    static int getExpansionLevel(const Command::RequestBase& request);

    DBData::XObject::Ptr selectXObject(const std::string& uuid, Poco::Int32 depth);
    // The copy handed out: own value records, own array vectors.
    bool copyOut(const DBData::XObject::Ptr& stored, DBData::XObject& target) const;
    void resolveArrayReference(DBData::XObject& object, DBData::AttributeValue& record, Poco::Int32 depth);
    void resolveScalarReference(DBData::XObject& object, DBData::AttributeValue& record, Poco::Int32 depth);
    // The stored record of `value`'s row id in its parent, or null.
    DBData::AttributeValue* storedRecord(const DBData::AttributeValue& value, DBData::Element::Ptr& element) const;
    bool storeValue(const DBData::AttributeValue& value, const Poco::Dynamic::Var& stored, bool allowDelete,
                    const std::string& details);

    DBData::XObjectCache m_xobjCache;
    DBData::ServiceMap& m_serviceCache;
    Poco::UUID m_systemUUID;
};

// The compiled wildcard expression of search values: runs of "%".
const Poco::RegularExpression& findWildCard();
// The expression text for one search value: "%" (or "%25") stands for any run of
// characters (newlines included), every other byte for itself; the whole
// indexed text has to match. Matching time stays linear in the text length
// times the value length.
std::string prepareRegEx(const std::string& searchValue);

}  // namespace JSONDataCache
}  // namespace Wexa

#endif
