#ifndef WEXA_MAPPING_ISERVICEDATAHANDLER_H
#define WEXA_MAPPING_ISERVICEDATAHANDLER_H

// The data handler of a mapping service: the service database hands it
// every change a client asks for, synchronously on the service's worker.

#include "Wexa/Mapping/OperationResult.h"
#include "Wexa/Mapping/ProcessingData.h"

#include <string>
#include <vector>

namespace Wexa {
namespace Data {
class XObjectBase;
}

namespace Mapping {

class IServiceDataHandler {
public:
    virtual ~IServiceDataHandler() = default;

    virtual OperationResult::Enum handleCreatedXObject(const std::string& service, const std::string& resource,
                                                       const Wexa::Data::XObjectBase& object,
                                                       ProcessingData& data) = 0;
    virtual OperationResult::Enum handleUpdateXObject(const std::string& service, const std::string& resource,
                                                      const Wexa::Data::XObjectBase& object,
                                                      ProcessingData& data) = 0;
    virtual OperationResult::Enum handleDeleteXObjectRequested(const std::string& service,
                                                               const std::string& resource,
                                                               const Wexa::Data::XObjectBase& object) = 0;
    virtual void handleDeleteXObjectSuccessful(const std::string& service, const std::string& resource,
                                               const Wexa::Data::XObjectBase& object) = 0;
    virtual OperationResult::Enum handleDeleteAttributesRequested(const std::string& service,
                                                                  const std::string& resource,
                                                                  const Wexa::Data::XObjectBase& object,
                                                                  const std::vector<std::string>& names) = 0;
    virtual void handleDeleteAttributesSuccessful(const std::string& service, const std::string& resource,
                                                  const Wexa::Data::XObjectBase& object,
                                                  const std::vector<std::string>& names) = 0;
    virtual bool addToMapperCache(const std::string& /*service*/, const Wexa::Data::XObjectBase& /*object*/,
                                  const AttributeMapPtr& /*values*/) {
        return true;
    }
    virtual bool clearMapperCache(const std::string& /*service*/) { return true; }
};

}  // namespace Mapping
}  // namespace Wexa

#endif
