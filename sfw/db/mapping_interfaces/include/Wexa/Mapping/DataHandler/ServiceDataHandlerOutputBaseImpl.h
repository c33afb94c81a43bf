#ifndef WEXA_MAPPING_DATAHANDLER_SERVICEDATAHANDLEROUTPUTBASEIMPL_H
#define WEXA_MAPPING_DATAHANDLER_SERVICEDATAHANDLEROUTPUTBASEIMPL_H

// The database side of a service output handler: writes mapped objects
// from vehicle data into the service database and deletes them there. The
// framework's output handler sets mappingMgr when it takes the
// implementation over; it is not owned.

#include "Wexa/Mapping/IDbObjectIdMapper.h"
#include "Wexa/Mapping/IMappingServiceManager.h"
#include "Wexa/Mapping/MappingTypes.h"
#include "Wexa/Mapping/OperationResult.h"
#include "sfw/util/IUncopyable.h"

#include <Poco/SharedPtr.h>

#include <string>

namespace Poco {
namespace JSON {
class Object;
}
}  // namespace Poco

namespace Wexa {
namespace Mapping {
namespace DataHandler {

class ServiceDataHandlerOutputBaseImpl : public Wexa::Util::IUncopyable {
public:
    virtual ~ServiceDataHandlerOutputBaseImpl() = default;

    // The row id of the object of that service and resource named
    // objectName; -1 when there is none.
    virtual XObjectId getDBIdForObject(const std::string& service, const std::string& resource,
                                       const std::string& objectName) = 0;
    virtual OperationResult::Enum executeMappingToDb(Int32 objId, const std::string& service,
                                                     const std::string& resource,
                                                     ServiceArrayIndexType_t serviceItemIndex,
                                                     Poco::SharedPtr<Poco::JSON::Object> jsonObj,
                                                     std::string& out_uuid) = 0;
    virtual bool executeMappingResultDeleteObject(const std::string& service, const std::string& resource,
                                                  Int32 objId, ServiceArrayIndexType_t serviceItemIndex) = 0;

    // -1 when no manager is set or its mapper does not know the object.
    XObjectId getXObjectId(Int32 objId, ServiceArrayIndexType_t serviceItemIndex) const {
        XObjectId id = -1;
        IDbObjectIdMapper* mapper = mappingMgr == nullptr ? nullptr : mappingMgr->getDBObjIdMapper();
        if (mapper == nullptr || !mapper->getXObjIdItemByObjId(objId, serviceItemIndex, id)) {
            return -1;
        }
        return id;
    }

    IMappingServiceManager* getMappingServiceManager() const { return mappingMgr; }

    IMappingServiceManager* mappingMgr = nullptr;
};

}  // namespace DataHandler
}  // namespace Mapping
}  // namespace Wexa

#endif
