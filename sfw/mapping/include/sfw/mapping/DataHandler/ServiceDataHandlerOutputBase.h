#ifndef SFW_MAPPING_DATAHANDLER_SERVICEDATAHANDLEROUTPUTBASE_H
#define SFW_MAPPING_DATAHANDLER_SERVICEDATAHANDLEROUTPUTBASE_H

// The base of a service output handler: writes values that arrived from the
// vehicle bus into the service's database objects through the database
// side (ServiceDataHandlerOutputBaseImpl), by mapped object id. The
// container must hold the mapping service manager when the handler is
// built: the database side keeps that manager's raw pointer.

#include "sfw/mapping/DataHandler/ArrayTypes.h"
#include "sfw/mapping/MappingServiceManagerAccess.h"

#include "Wexa/Mapping/DataHandler/ServiceDataHandlerOutputBaseImpl.h"
#include "Wexa/Mapping/MappingTypes.h"
#include "Wexa/Mapping/OperationResult.h"
#include "sfw/util/IUncopyable.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

namespace Wexa {
namespace Mapping {

class InputTriggerId;

namespace DataHandler {

class ServiceDataHandlerOutputBase : public Wexa::Util::IUncopyable, public MappingServiceManagerAccess {
public:
    enum ArrayItemActionType { Inserted = 0, Updated = 1, Removed = 2 };
    enum AttributeMappingResult {
        MappingUnchanged = 0,
        MappingAttributeDeleted = 1,
        MappingSuccess = 2,
        MappingFailure = 3,
        MappingDeleteObject = 4
    };

    // Hands `impl` the container's current manager (a raw pointer; the
    // container keeps the manager alive).
    ServiceDataHandlerOutputBase(IMappingServiceManagerContainer* container, ServiceDataHandlerOutputBaseImpl* impl);
    ~ServiceDataHandlerOutputBase() override;

    virtual bool outputKrm(uint32_t outputId, const InputTriggerId& trigger) = 0;
    virtual void outputKrmArray(uint32_t outputId, ArrayIndexType_t index, ArrayItemActionType action,
                                const InputTriggerId& trigger) = 0;

    // -1 when the database has no such object.
    XObjectId getDBIdForObject(const std::string& service, const std::string& resource, const std::string& objectName);
    XObjectId getDBIdForRestrictionReasonObject(const std::string& globalName, const std::string& objectName);

protected:
    OperationResult::Enum executeMappingToDb(Int32 objId, const std::string& service, const std::string& resource,
                                             ServiceArrayIndexType_t serviceItemIndex,
                                             Poco::SharedPtr<Poco::JSON::Object> jsonObj, std::string& out_uuid);
    bool executeMappingResultDeleteObject(const std::string& service, const std::string& resource, Int32 objId,
                                          ServiceArrayIndexType_t serviceItemIndex);
    // Whether the mapper knows the object at that item index.
    bool existObjectWithId(Int32 objId, ServiceArrayIndexType_t serviceItemIndex);
    // False for MappingUnchanged and MappingFailure.
    static bool isEventConsumed(AttributeMappingResult result);

private:
    ServiceDataHandlerOutputBaseImpl* m_pimpl; // not owned
};

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa

#endif
