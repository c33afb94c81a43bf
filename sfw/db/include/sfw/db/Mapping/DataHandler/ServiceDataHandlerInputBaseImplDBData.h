#ifndef SFW_DB_MAPPING_DATAHANDLER_SERVICEDATAHANDLERINPUTBASEIMPLDBDATA_H
#define SFW_DB_MAPPING_DATAHANDLER_SERVICEDATAHANDLERINPUTBASEIMPLDBDATA_H

// The input handler's database side: the stored attribute values of one
// object as typed REST attributes, by name.

#include "Wexa/Mapping/DataHandler/ServiceDataHandlerInputBaseImpl.h"
#include "sfw/db/Mapping/JSONAccessor.h"

namespace Wexa {
namespace Mapping {
namespace DataHandler {

class ServiceDataHandlerInputBaseImplDBData : public ServiceDataHandlerInputBaseImpl {
public:
    ServiceDataHandlerInputBaseImplDBData(MappingServiceJSONDataCache* cache,
                                          Service::SubscriptionTrigger* changeListener);
    ~ServiceDataHandlerInputBaseImplDBData() override;

    // Null (no map at all) when the object is not stored.
    AttributeMapPtr getAttributesToUpdateFromDB(XObjectId xObjectId) override;
    AttributeMapPtr getAttributesToUpdateFromDB(const std::string& serviceName, const std::string& resourceName,
                                                const std::string& uuid) override;

private:
    JSONAccessor m_JSONAccessor;
};

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa

#endif
