#ifndef WEXA_MAPPING_IMAPPINGSERVICEMANAGER_H
#define WEXA_MAPPING_IMAPPINGSERVICEMANAGER_H

// The mapping service manager: the holder of every data handler of a
// mapping service, of its reference table and of its id mapper. The
// handler classes are the mapping framework's; the service database uses
// only the reference table and the id mapper.

#include <cstdint>

namespace Wexa {
namespace Mapping {

class IDbObjectIdMapper;
class IWexaServiceGeneral;
class InputTriggerId;
class XObjectRefBase;

namespace DataHandler {
class CANDataHandlerBase;
class ContextInputDataHandlerBase;
class ContextOutputDataHandlerBase;
class DiagInputDataHandlerBase;
class LsgInputDataHandlerBase;
class LsgOutputDataHandlerBase;
class ServiceDataHandlerInputBase;
class ServiceDataHandlerOutputBase;
class SystemEventInputDataHandlerBase;
class ZrbLsgEventInputDataHandlerBase;
class ZrbFunctionEventInputDataHandlerBase;
class CanEventInputDataHandlerBase;
}  // namespace DataHandler

class IMappingServiceManager {
public:
    virtual ~IMappingServiceManager() = default;

    virtual DataHandler::CANDataHandlerBase* getCANDataHandler() = 0;
    virtual DataHandler::ContextInputDataHandlerBase* getContextInputDataHandler(int32_t serviceId) = 0;
    virtual DataHandler::ContextOutputDataHandlerBase* getContextOutputDataHandler(int32_t serviceId) = 0;
    virtual DataHandler::DiagInputDataHandlerBase* getDiagInputDataHandler() = 0;
    virtual DataHandler::LsgInputDataHandlerBase* getLsgInputDataHandler(uint8_t lsgId) = 0;
    virtual DataHandler::LsgOutputDataHandlerBase* getLsgOutputDataHandler(uint8_t lsgId) = 0;
    virtual DataHandler::ServiceDataHandlerInputBase* getServiceInputDataHandler(int32_t serviceId) = 0;
    virtual DataHandler::ServiceDataHandlerOutputBase* getServiceOutputDataHandler(int32_t serviceId) = 0;
    virtual DataHandler::SystemEventInputDataHandlerBase* getSystemEventHandler() = 0;
    virtual DataHandler::ZrbLsgEventInputDataHandlerBase* getZrbLsgEventHandler() = 0;
    virtual DataHandler::ZrbFunctionEventInputDataHandlerBase* getZrbFunctionEventHandler() = 0;
    virtual DataHandler::CanEventInputDataHandlerBase* getCanEventHandler() = 0;
    virtual XObjectRefBase* getXObjectReferenceResolver() = 0;
    virtual IDbObjectIdMapper* getDBObjIdMapper() = 0;
    virtual IWexaServiceGeneral* getWexaServiceGeneral() = 0;
    virtual void addInputTriggerToCache(int mappingId, const InputTriggerId& trigger) = 0;
    virtual bool getInputTriggerFromCache(int mappingId, InputTriggerId& trigger) = 0;
};

}  // namespace Mapping
}  // namespace Wexa

#endif
