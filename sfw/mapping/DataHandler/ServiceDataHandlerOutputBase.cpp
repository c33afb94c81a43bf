#include "sfw/mapping/DataHandler/ServiceDataHandlerOutputBase.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Mapping {
namespace DataHandler {

ServiceDataHandlerOutputBase::ServiceDataHandlerOutputBase(IMappingServiceManagerContainer* container,
                                                           ServiceDataHandlerOutputBaseImpl* impl)
    : MappingServiceManagerAccess(container), m_pimpl(impl)
{
    if (m_pimpl == nullptr) {
        throw Poco::NullPointerException("service output handler without a database side");
    }
    m_pimpl->mappingMgr = getMappingServiceManager().get();
}

ServiceDataHandlerOutputBase::~ServiceDataHandlerOutputBase() = default;

XObjectId ServiceDataHandlerOutputBase::getDBIdForObject(const std::string& service, const std::string& resource,
                                                         const std::string& objectName)
{
    return m_pimpl->getDBIdForObject(service, resource, objectName);
}

XObjectId ServiceDataHandlerOutputBase::getDBIdForRestrictionReasonObject(const std::string& globalName,
                                                                          const std::string& objectName)
{
    return getDBIdForObject(globalName, "restrictionReasons", objectName);
}

OperationResult::Enum ServiceDataHandlerOutputBase::executeMappingToDb(Int32 objId, const std::string& service,
                                                                       const std::string& resource,
                                                                       ServiceArrayIndexType_t serviceItemIndex,
                                                                       Poco::SharedPtr<Poco::JSON::Object> jsonObj,
                                                                       std::string& out_uuid)
{
    return m_pimpl->executeMappingToDb(objId, service, resource, serviceItemIndex, jsonObj, out_uuid);
}

bool ServiceDataHandlerOutputBase::executeMappingResultDeleteObject(const std::string& service,
                                                                    const std::string& resource, Int32 objId,
                                                                    ServiceArrayIndexType_t serviceItemIndex)
{
    return m_pimpl->executeMappingResultDeleteObject(service, resource, objId, serviceItemIndex);
}

bool ServiceDataHandlerOutputBase::existObjectWithId(Int32 objId, ServiceArrayIndexType_t serviceItemIndex)
{
    return m_pimpl->getXObjectId(objId, serviceItemIndex) != -1;
}

bool ServiceDataHandlerOutputBase::isEventConsumed(AttributeMappingResult result)
{
    return result != MappingUnchanged && result != MappingFailure;
}

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa
