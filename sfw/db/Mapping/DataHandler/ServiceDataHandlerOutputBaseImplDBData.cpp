/*
 * Carries mapped objects into the database and removes them again, leaving the row work and the
 * change reports to the JSON accessor. Before either operation it fetches the reference table and
 * the id mapper from the mapping service manager and gives up if one of them or the cache is
 * absent. Each finished operation is logged with the object id in hexadecimal and the UUID.
 */
#include "sfw/db/Mapping/DataHandler/ServiceDataHandlerOutputBaseImplDBData.h"

#include "DbLog.h"
#include "Wexa/Mapping/IDbObjectIdMapper.h"
#include "Wexa/Mapping/IMappingServiceManager.h"
#include "Wexa/Mapping/XObjectRefBase.h"
#include "sfw/db/DataLayer/JSONInputProcessor.h"

#include <Poco/JSON/Object.h>

#include <cstdio>
#include <sstream>

namespace Wexa {
namespace Mapping {
namespace DataHandler {

namespace output_handler {

// The value goes through an unsigned 32-bit type, so negative ids print as their bit pattern: 255
// gives "0xFF" and -1 gives "0xFFFFFFFF". The longest result has 10 characters and fits the buffer
// with its terminator.
std::string hexId(Int32 objId)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(static_cast<uint32_t>(objId)));
    return text;
}

void logInfo(const std::string& text) { SFW_DB_LOG(Poco::Message::PRIO_INFORMATION, text); }

void logFatal(const std::string& text) { SFW_DB_FATAL(text); }

} // namespace output_handler

ServiceDataHandlerOutputBaseImplDBData::ServiceDataHandlerOutputBaseImplDBData(
    MappingServiceJSONDataCache* cache, Service::SubscriptionTrigger* changeListener)
    : m_JSONAccessor(cache, changeListener)
{
    // isJSONDataCacheAvailable() answers true when the cache pointer is null, so this branch is
    // the one without a cache.
    if (m_JSONAccessor.isJSONDataCacheAvailable()) {
        output_handler::logFatal("missing app service CarServiceJSONDataCache");
    }
}

ServiceDataHandlerOutputBaseImplDBData::~ServiceDataHandlerOutputBaseImplDBData() = default;

// Looks the object up by its "name" attribute. If several rows carry the name, the first id the
// cache lists is returned; if there is none or the query fails, the answer is -1.
XObjectId ServiceDataHandlerOutputBaseImplDBData::getDBIdForObject(const std::string& service,
                                                                   const std::string& resource,
                                                                   const std::string& objectName)
{
    std::vector<XObjectId> ids;
    const JSONAccessor::AttributeValuePairs pairs{{"name", Poco::Dynamic::Var(objectName)}};
    if (m_JSONAccessor.getXObjectIdsWithAttributesOfValues(service, resource, ids, pairs) && !ids.empty()) {
        return ids.front();
    }
    SFW_DB_ERROR("Failed to get DBID for object " + objectName + " in " + service + "/" + resource);
    return -1;
}

OperationResult::Enum ServiceDataHandlerOutputBaseImplDBData::executeMappingToDb(
    Int32 objId, const std::string& service, const std::string& resource, ServiceArrayIndexType_t serviceItemIndex,
    Poco::SharedPtr<Poco::JSON::Object> obj, std::string& out_uuid)
{
    IMappingServiceManager* manager = getMappingServiceManager();
    XObjectRefBase* refs = manager == nullptr ? nullptr : manager->getXObjectReferenceResolver();
    IDbObjectIdMapper* mapper = manager == nullptr ? nullptr : manager->getDBObjIdMapper();
    // This has to come before the accessor is used for an update: it takes the table and the
    // mapper by reference and uses the cache pointer unchecked. True from
    // isJSONDataCacheAvailable() means that there is no cache.
    if (refs == nullptr || mapper == nullptr || m_JSONAccessor.isJSONDataCacheAvailable()) {
        SFW_DB_ERROR("executeMappingToDb: no mapping service manager, reference table, id mapper or database");
        return OperationResult::ErrorOnUpdate;
    }
    const OperationResult::Enum result = m_JSONAccessor.updateCacheMappedXObjectWithJSON(
        service, resource, objId, serviceItemIndex, obj, *refs, *mapper, out_uuid);
    std::ostringstream outcome;
    outcome << result;
    output_handler::logInfo("result of mapping of object " + output_handler::hexId(objId) + " with uuid: " + out_uuid +
                            " in " + service + "." + resource + " : " + outcome.str());
    return result;
}

// Returns true only if the object was mapped, could be read and its row was deleted. The object is
// read first because the deletion needs its UUID and row id, and the log line needs the UUID
// afterwards.
bool ServiceDataHandlerOutputBaseImplDBData::executeMappingResultDeleteObject(const std::string& service,
                                                                              const std::string& resource, Int32 objId,
                                                                              ServiceArrayIndexType_t serviceItemIndex)
{
    IMappingServiceManager* manager = getMappingServiceManager();
    XObjectRefBase* refs = manager == nullptr ? nullptr : manager->getXObjectReferenceResolver();
    IDbObjectIdMapper* mapper = manager == nullptr ? nullptr : manager->getDBObjIdMapper();
    if (refs == nullptr || mapper == nullptr || m_JSONAccessor.isJSONDataCacheAvailable()) {
        return false;
    }
    XObjectId rowId = DBData::INVALID_DBID;
    // An object id that was never mapped under this index has no row to delete, so the answer is
    // false without an error entry.
    if (!mapper->getXObjIdItemByObjId(objId, serviceItemIndex, rowId)) {
        return false;
    }
    DBData::XObject object(nullptr);
    if (m_JSONAccessor.selectXObject(rowId, object) == OperationResult::ErrorOnUpdate) {
        SFW_DB_ERROR("Select of object with typeId " + std::to_string(objId) + "failed!");
        return false;
    }
    if (!m_JSONAccessor.deleteXObjectWithReferences(service, resource, object, *refs, *mapper)) {
        SFW_DB_ERROR("Delete of object with typeId " + std::to_string(objId) + "failed!");
        return false;
    }
    // The mapping may go only now: while deleting, the accessor looks up the object id by this row
    // id to find the objects that refer to it. After a failed deletion the mapping stays, so the
    // call can be repeated.
    mapper->delXObjId(rowId);
    output_handler::logInfo("delete of mapped object " + output_handler::hexId(objId) + " with uuid: " +
                            object.getId().toString() + " in " + service + "." + resource + " succeeded.");
    return true;
}

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa
