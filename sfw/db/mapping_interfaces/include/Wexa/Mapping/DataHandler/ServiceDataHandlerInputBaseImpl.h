#ifndef WEXA_MAPPING_DATAHANDLER_SERVICEDATAHANDLERINPUTBASEIMPL_H
#define WEXA_MAPPING_DATAHANDLER_SERVICEDATAHANDLERINPUTBASEIMPL_H

// The database side of a service input handler: reads the stored values of
// an object as typed attributes.

#include "Wexa/Mapping/MappingTypes.h"

#include <string>

namespace Wexa {
namespace Mapping {
namespace DataHandler {

class ServiceDataHandlerInputBaseImpl {
public:
    virtual ~ServiceDataHandlerInputBaseImpl() = default;

    // A newly built map of the object's current values; empty pointer when
    // there is no such object.
    virtual AttributeMapPtr getAttributesToUpdateFromDB(XObjectId xObjId) = 0;
    virtual AttributeMapPtr getAttributesToUpdateFromDB(const std::string& service, const std::string& resource,
                                                        const std::string& uuid) = 0;
};

}  // namespace DataHandler
}  // namespace Mapping
}  // namespace Wexa

#endif
