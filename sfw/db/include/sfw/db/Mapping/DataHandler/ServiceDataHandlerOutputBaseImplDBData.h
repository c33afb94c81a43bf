#ifndef SFW_DB_MAPPING_DATAHANDLER_SERVICEDATAHANDLEROUTPUTBASEIMPLDBDATA_H
#define SFW_DB_MAPPING_DATAHANDLER_SERVICEDATAHANDLEROUTPUTBASEIMPLDBDATA_H

// The output handler's database side: mapped vehicle data written into the
// service database, mapped objects deleted there, row ids found by name.
// The reference table and the id mapper come from the mapping service
// manager, asked afresh on every call; the framework sets the manager
// before the first one.

#include "Wexa/Mapping/DataHandler/ServiceDataHandlerOutputBaseImpl.h"
#include "sfw/db/Mapping/JSONAccessor.h"

namespace Wexa {
namespace Mapping {
namespace DataHandler {

class ServiceDataHandlerOutputBaseImplDBData : public ServiceDataHandlerOutputBaseImpl {
public:
    ServiceDataHandlerOutputBaseImplDBData(MappingServiceJSONDataCache* cache,
                                           Service::SubscriptionTrigger* changeListener);
    ~ServiceDataHandlerOutputBaseImplDBData() override;

    XObjectId getDBIdForObject(const std::string& service, const std::string& resource,
                               const std::string& objectName) override;
    OperationResult::Enum executeMappingToDb(Int32 objId, const std::string& service, const std::string& resource,
                                             ServiceArrayIndexType_t serviceItemIndex,
                                             Poco::SharedPtr<Poco::JSON::Object> obj, std::string& out_uuid) override;
    bool executeMappingResultDeleteObject(const std::string& service, const std::string& resource, Int32 objId,
                                          ServiceArrayIndexType_t serviceItemIndex) override;

private:
    JSONAccessor m_JSONAccessor;
};

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa

#endif
