#ifndef SFW_MAPPING_DATAHANDLER_SERVICEDATAHANDLERINPUTBASE_H
#define SFW_MAPPING_DATAHANDLER_SERVICEDATAHANDLERINPUTBASE_H

// The base of a service input handler: turns what REST clients change in
// the service's database objects into vehicle-bus output (the five hooks of
// the generated handler). It keeps the post cache (the attributes a client
// sent, by row id, filled before the hooks run and emptied after), lays them
// over the object's database values, and offers typed lookups and
// reference tests on the result, also for one item of a mapped array
// (addressed by a generic index the handler's converter translates).
//
// No lock: the instance belongs to the request the mapping data handler is
// processing on the service's worker. Every lookup asks the database side
// for a freshly built map; nothing is memoised.

#include "sfw/mapping/DataHandler/Array/ITechnologyIndexConverter.h"
#include "sfw/mapping/DataHandler/ArrayTypes.h"
#include "sfw/mapping/MappingServiceManagerAccess.h"

#include "Wexa/Mapping/DataHandler/ServiceDataHandlerInputBaseImpl.h"
#include "Wexa/Mapping/MappingTypes.h"
#include "Wexa/Mapping/OperationResult.h"
#include "sfw/rest/Data/XObjectBase.h"
#include "sfw/util/IUncopyable.h"

#include <map>
#include <string>
#include <vector>

namespace Wexa {
namespace Mapping {
namespace DataHandler {

class ServiceDataHandlerInputBase : public Wexa::Util::IUncopyable, public MappingServiceManagerAccess {
public:
    typedef Wexa::Data::XObjectBase XObject;
    typedef std::map<std::string, Int32> ObjectIdMap_t;
    typedef std::map<std::string, ObjectIdMap_t> ResourceObjectMap_t;

    // `impl` (the database side) is not owned and must outlive the handler.
    ServiceDataHandlerInputBase(IMappingServiceManagerContainer* container, ServiceDataHandlerInputBaseImpl* impl);
    ~ServiceDataHandlerInputBase() override;

    virtual OperationResult::Enum handleKrmAttributeChanged(const std::string& service, const std::string& resource,
                                                            const XObject& xobj, AttributeMapPtr& values,
                                                            Int32 objId) = 0;
    virtual OperationResult::Enum handleKrmObjectChanged(const std::string& service, const std::string& resource,
                                                         const XObject& xobj, AttributeMapPtr& values, Int32 objId) = 0;
    virtual OperationResult::Enum handleKrmAttributeWillBeDeleted(const std::string& service,
                                                                  const std::string& resource, const XObject& xobj,
                                                                  const std::vector<std::string>& names,
                                                                  Int32 objId) = 0;
    virtual OperationResult::Enum handleKrmObjectCreated(int32_t objId, const XObject& xobj,
                                                         const AttributeMapPtr& values) = 0;
    virtual OperationResult::Enum handleKrmObjectDeleted(int32_t objId, const XObject& xobj,
                                                         const AttributeMapPtr& values) = 0;
    // Looks both names up, adding nothing.
    virtual bool getObjectIdFromResourceObjectName(const std::string& resource, const std::string& objectName,
                                                   Int32& objId);
    virtual Array::ITechnologyIndexConverter<unsigned int>::Ptr
    getIndexConverter(Int32 objId, ArrayMappingIdType_t arrayMappingId) = 0;
    virtual Array::ITechnologyIndexAccessor<unsigned int>::Ptr
    getIndexAccessor(Int32 objId, ArrayMappingIdType_t arrayMappingId) = 0;

    // The client's attributes of the object, shared; a later call replaces.
    void addToCache(const XObject& xobj, const AttributeMapPtr& values);
    void clearCache();
    // A copy; a resource not yet listed is listed (empty) first.
    ObjectIdMap_t getObjectMap(const std::string& resource);

    // The results say whether the test could be made; retValue only ever
    // turns true (the caller initialises it).
    bool isAttributeRefToObject(const Int32& objSourceId, const std::string& attributeName, const Int32& objIdToCmp,
                                bool& retValue);
    bool isAttributeItemRefToObject(const Int32& objSourceId, const std::string& attributeName, const Int32& objIdToCmp,
                                    ArrayMappingIdType_t arrayMappingId, ArrayIndexType_t genericIndex, bool& retValue);
    // "Found": false (and retValue false) when no element refers to it.
    bool isContainsAttributeArrayRefToObject(const Int32& objSourceId, const std::string& attributeName,
                                             const Int32& objIdToCmp, bool& retValue);
    bool isContainsAttributeItemArrayRefToObject(const Int32& objSourceId, const std::string& attributeName,
                                                 const Int32& objIdToCmp, ArrayMappingIdType_t arrayMappingId,
                                                 ArrayIndexType_t genericIndex, bool& retValue);
    // Whether a string array attribute holds checkValue (exact).
    bool isContainsInAttributeArray(const Int32& objSourceId, const std::string& attributeName,
                                    const std::string& checkValue, bool& retValue);
    bool isContainsInAttributeItemArray(const Int32& objSourceId, const std::string& attributeName,
                                        const std::string& checkValue, ArrayMappingIdType_t arrayMappingId,
                                        ArrayIndexType_t genericIndex, bool& retValue);
    // Whether the client sent the attribute with a value.
    bool isAttributeInPostCache(int objectId, const std::string& attributeName);
    bool isAttributeItemInPostCache(int objectId, const std::string& attributeName, ArrayMappingIdType_t arrayMappingId,
                                    ArrayIndexType_t genericIndex);

protected:
    ResourceObjectMap_t m_ObjectIdMap;

private:
    struct AttributeMapWrapper {
        AttributeMapPtr data;
    };
    typedef std::map<XObjectId, AttributeMapWrapper> ObjectCache;

    bool getAttributeFromObject(const Int32& objSourceId, const std::string& attributeName, Attribute& retValue);
    bool getAttributeItemFromObject(const Int32& objSourceId, ArrayMappingIdType_t arrayMappingId,
                                    ArrayIndexType_t genericIndex, const std::string& attributeName,
                                    Attribute& retValue);
    Attribute getAttributeFromObject(const std::string& serviceName, const std::string& resourceName,
                                     const std::string& uuid, const std::string& attributeName);
    AttributeMapPtr getAttributesToUpdate(Int32 objectId, ServiceArrayIndexType_t itemIndex);
    AttributeMapPtr getAttributesToUpdateFromClientPost(XObjectId xObjectId);
    bool getAttributeValue(const Int32& objSourceId, const std::string& attributeName,
                           ServiceArrayIndexType_t serviceItemIndex, Attribute& retValue);
    bool isAttributeRef(const Int32& objSourceId, const std::string& attributeName, const Int32& objIdToCmp,
                        ServiceArrayIndexType_t serviceItemIndex, bool& retValue);
    bool isContainsAttributeItemArrayRef(const Int32& objSourceId, const std::string& attributeName,
                                         const Int32& objIdToCmp, bool& retValue,
                                         ServiceArrayIndexType_t serviceItemIndex);
    bool isAttributeInCache(int objectId, const std::string& attributeName, ServiceArrayIndexType_t serviceItemIndex);
    static void printLogMsg(const std::string& msg, bool isError);

    bool resolve(Int32 objectId, ServiceArrayIndexType_t serviceItemIndex, XObjectId& xObjectId);
    std::string idTextOf(Int32 objIdToCmp, ServiceArrayIndexType_t serviceItemIndex);
    bool convertIndex(const char* operation, Int32 objSourceId, ArrayMappingIdType_t arrayMappingId,
                      ArrayIndexType_t genericIndex, ServiceArrayIndexType_t& serviceItemIndex);

    ObjectCache m_objectCache;
    ServiceDataHandlerInputBaseImpl* m_pimpl; // not owned
};

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa

#endif
