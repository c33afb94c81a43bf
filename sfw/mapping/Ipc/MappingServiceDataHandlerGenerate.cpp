#include "sfw/mapping/MappingServiceDataHandlerGenerate.h"

#include "Ipc/MappingLog.h"
#include "Wexa/Mapping/IDbObjectIdMapper.h"
#include "Wexa/Mapping/IMappingServiceManager.h"
#include "sfw/arrayproto/ByteStream.h"
#include "sfw/mapping/DataHandler/CANDataHandlerBase.h"
#include "sfw/mapping/DataHandler/LsgDataHandlerBases.h"
#include "sfw/mapping/DataHandler/ServiceDataHandlerInputBase.h"

#include <Poco/Exception.h>

#include <set>
#include <sstream>

namespace Wexa {
namespace Mapping {

namespace {

std::string hexUpper(uint32_t value)
{
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << value;
  return text.str();
}

std::string zrbText(const char* what, uint32_t code, uint8_t lsgId, uint8_t fctId)
{
  return std::string(what) + hexUpper(code) + " for Lsg " + hexUpper(lsgId) + " in function " + hexUpper(fctId) +
         " received";
}

// The service's input handler for a database object the mapping made, with
// the object's mapping id in objId and the manager held in manager while
// the handler runs; null when the service is unknown, there is no manager,
// the mapper does not know the object (no mapping made it: nothing goes to
// the vehicle) or the service has no input handler.
template <class CurrentManager>
DataHandler::ServiceDataHandlerInputBase* mappedObjectInputHandler(int32_t serviceId, CurrentManager currentManager,
                                                                   const Wexa::Data::XObjectBase& xobj,
                                                                   Poco::SharedPtr<IMappingServiceManager>& manager,
                                                                   Int32& objId)
{
  if (serviceId == MappingServiceDataHandlerGenerate::UNKNOWN_SERVICE_ID_VALUE) {
    return nullptr;
  }
  manager = currentManager();
  if (manager.isNull()) {
    return nullptr;
  }
  ServiceArrayIndexType_t itemIndex = 0;
  auto* mapper = manager->getDBObjIdMapper();
  if (mapper == nullptr || !mapper->getObjIdItemByXObjId(xobj.id(), objId, itemIndex)) {
    return nullptr;
  }
  return manager->getServiceInputDataHandler(serviceId);
}

}  // namespace

MappingServiceDataHandlerGenerate::MappingServiceDataHandlerGenerate(IMappingServiceManagerContainer* container)
    : m_mappingServiceManagerContainer(container)
{
  if (container == nullptr) {
    mappingLog(Poco::Message::PRIO_FATAL, "missing MappingServiceManagerContainer");
  }
}

Poco::SharedPtr<IMappingServiceManager> MappingServiceDataHandlerGenerate::currentManager() const
{
  return m_mappingServiceManagerContainer == nullptr ? Poco::SharedPtr<IMappingServiceManager>()
                                                     : m_mappingServiceManagerContainer->getMappingServiceManager();
}

DataHandler::ZRB_LSG_EVENT_T MappingServiceDataHandlerGenerate::translateMsgParamEventToLsgEvent(uint8_t code)
{
  switch (code) {
    case ZrbLsgEvent_Reset: return DataHandler::ZRB_LSG_EVENT_INDICATION_RESET;
    case ZrbLsgEvent_Shutdown: return DataHandler::ZRB_LSG_EVENT_SHUTDOWN;
    case ZrbLsgEvent_ConfigValid: return DataHandler::ZRB_LSG_EVENT_CONFIG_VALID;
    case ZrbLsgEvent_CacheValid: return DataHandler::ZRB_LSG_EVENT_CACHE_VALID;
    case ZrbLsgEvent_RemoteNetworkActive: return DataHandler::ZRB_LSG_EVENT_BUS_ACTIVE;
    case ZrbLsgEvent_Error: return DataHandler::ZRB_LSG_EVENT_INDICATION_ERROR;
    default: return DataHandler::ZRB_LSG_EVENT_UNKNOWN;
  }
}

void MappingServiceDataHandlerGenerate::processIPCModuleAvailabe(bool isAvailable, RegisterLsgsFunction registerLSGs)
{
  if (!isAvailable) {
    return;
  }
  auto manager = currentManager();
  if (manager.isNull()) {
    return;
  }
  if (registerLSGs != nullptr) {
    registerLSGs(manager);
  }
  if (auto* can = manager->getCANDataHandler()) {
    can->registerMessagesAtIPC();
  }
  if (auto* diagnosis = manager->getDiagInputDataHandler()) {
    diagnosis->initialDiagnosticValuesRequest();
  }
}

void MappingServiceDataHandlerGenerate::handleMessageZRBIndicationReceived(uint16_t, const MsgParamZRBInd_t& param,
                                                                           const uint8_t* payload,
                                                                           uint32_t payloadLength)
{
  auto manager = currentManager();
  if (manager.isNull()) {
    return;
  }
  auto* handler = manager->getLsgInputDataHandler(param.lsgId);
  if (handler == nullptr) {
    mappingLog(Poco::Message::PRIO_DEBUG,
               "No LSG input handler for Zrb indication found (LsgId: " + hexUpper(param.lsgId) + ")!");
    return;
  }
  // The stream reads the worker's copy of the message and never owns it;
  // without payload it stays uninitialised.
  const auto indication = static_cast<ZrbIndication_et>(param.aeIndication);
  if (payloadLength == 0) {
    Wexa::Zrb::Tools::cByteStream stream;
    handler->inputData(param.fctId, indication, stream);
  } else {
    Wexa::Zrb::Tools::cByteStream stream(const_cast<uint8_t*>(payload), payloadLength);
    handler->inputData(param.fctId, indication, stream);
  }
}

void MappingServiceDataHandlerGenerate::handleMessageZRBLsgEventReceived(uint16_t, const MsgParamLsgEvent_t& param,
                                                                         const uint8_t*, uint32_t)
{
  mappingLogLazy(Poco::Message::PRIO_DEBUG, [&] {
    return "LSG event indication received (LsgId:" + hexUpper(param.lsgId) + ", event: " +
           hexUpper(param.lsgEventCode) + ", state: " + hexUpper(param.lsgEventState) + ")";
  });
  auto manager = currentManager();
  if (manager.isNull()) {
    return;
  }
  const auto event = translateMsgParamEventToLsgEvent(param.lsgEventCode);
  if (event == DataHandler::ZRB_LSG_EVENT_UNKNOWN) {
    return;
  }
  const bool state = param.lsgEventState != 0;
  auto* input = manager->getLsgInputDataHandler(param.lsgId);
  if (input != nullptr && event == DataHandler::ZRB_LSG_EVENT_CACHE_VALID) {
    input->handleCacheValidEvent(state);
  }
  auto* events = manager->getZrbLsgEventHandler();
  if (events == nullptr) {
    mappingLog(Poco::Message::PRIO_DEBUG, "No LSG input handler for Zrb LSG event indication found (LsgId: " +
                                              hexUpper(param.lsgId) + ")!");
    return;
  }
  events->inputZrbLsgEvent(param.lsgId, event, state);
  if (event == DataHandler::ZRB_LSG_EVENT_BUS_ACTIVE) {
    events->inputZrbLsgEvent(param.lsgId, DataHandler::ZRB_LSG_EVENT_CLUSTER_ACTIVE, state);
  }
}

void MappingServiceDataHandlerGenerate::handleMessageZRBErrorReceived(uint16_t, const MsgParamZRBErr_t& param,
                                                                      const uint8_t*, uint32_t)
{
  mappingLogLazy(Poco::Message::PRIO_DEBUG,
                 [&] { return zrbText("Zrb error ", param.aeErrorCode, param.lsgId, param.fctId); });
  checkRaiseZrbEvents(param);
}

void MappingServiceDataHandlerGenerate::checkRaiseZrbEvents(const MsgParamZRBErr_t& param)
{
  auto manager = currentManager();
  if (manager.isNull()) {
    return;
  }
  if (auto* functions = manager->getZrbFunctionEventHandler()) {
    DataHandler::ZRB_FUNCTION_EVENT_T event = DataHandler::ZRB_FUNCTION_EVENT_INDICATION_ERROR;
    switch (param.aeErrorCode) {
      case ZrbErr_RetryNotSuccessful: event = DataHandler::ZRB_FUNCTION_EVENT_RETRY_TIMEOUT; break;
      case AppErr_MethodAborted: event = DataHandler::ZRB_FUNCTION_EVENT_METHOD_ABORTED; break;
      case ZrbErr_OK: event = DataHandler::ZRB_FUNCTION_EVENT_NO_ERROR; break;
      default: break;
    }
    functions->inputZrbFunctionEvent(event, param.lsgId, param.fctId);
  }
  if (auto* units = manager->getZrbLsgEventHandler()) {
    const bool retryOfFunction2 = param.aeErrorCode == ZrbErr_RetryNotSuccessful && param.fctId == 2;
    if (retryOfFunction2 || param.aeErrorCode == ZrbErr_TimeoutHeartbeat) {
      units->inputZrbLsgEvent(param.lsgId, DataHandler::ZRB_LSG_EVENT_INDICATION_ERROR, true);
    }
  }
}

void MappingServiceDataHandlerGenerate::handleMessageCANReceived(uint16_t, const MsgParamCAN_t& param,
                                                                 const uint8_t* payload, uint32_t payloadLength)
{
  auto manager = currentManager();
  if (manager.isNull()) {
    return;
  }
  if (auto* can = manager->getCANDataHandler()) {
    can->handleIPCMessageCAN(param, payload, payloadLength);
  }
}

void MappingServiceDataHandlerGenerate::handleDiagnosticDataChanged(const Diagnosis::DiagnosticDataKey_t& key)
{
  auto manager = currentManager();
  if (manager.isNull()) {
    return;
  }
  if (auto* diagnosis = manager->getDiagInputDataHandler()) {
    diagnosis->handleDiagnosticDataChanged(key);
  }
}

void MappingServiceDataHandlerGenerate::handleMessageZRBRequestReceived(uint16_t, const MsgParamZRBReq_t& param,
                                                                        const uint8_t*, uint32_t)
{
  mappingLogLazy(Poco::Message::PRIO_DEBUG,
                 [&] { return zrbText("Zrb request ", param.aeRequest, param.lsgId, param.fctId); });
}

void MappingServiceDataHandlerGenerate::handleMessageZRBAcknowledgeReceived(uint16_t, const MsgParamZRBAck_t& param,
                                                                            const uint8_t*, uint32_t)
{
  mappingLogLazy(Poco::Message::PRIO_DEBUG,
                 [&] { return zrbText("Zrb ack ", param.aeAcknowledge, param.lsgId, param.fctId); });
}

void MappingServiceDataHandlerGenerate::handleMessageZRBResultReceived(uint16_t, const MsgParamZRBRes_t& param,
                                                                       const uint8_t*, uint32_t)
{
  mappingLogLazy(Poco::Message::PRIO_DEBUG,
                 [&] { return zrbText("Zrb result ", param.result, param.lsgId, param.fctId); });
}

void MappingServiceDataHandlerGenerate::handleMessageEventReceived(uint16_t, uint16_t eventCode, const uint8_t*,
                                                                   uint32_t)
{
  mappingLogLazy(Poco::Message::PRIO_DEBUG, [&] { return "Event " + hexUpper(eventCode) + " received"; });
}

void MappingServiceDataHandlerGenerate::handleMessageRegisterReceiverConfirmationReceived(
    uint16_t, const MsgParamRegister_t& param, const uint8_t*, uint32_t)
{
  mappingLogLazy(Poco::Message::PRIO_DEBUG, [&] {
    return "Register confirmation received (msg:" + hexUpper(param.msgId) + ", filter: " + hexUpper(param.filter) +
           ")";
  });
}

void MappingServiceDataHandlerGenerate::handleMessageUnregisterReceiverConfirmationReceived(
    uint16_t, const MsgParamRegister_t& param, const uint8_t*, uint32_t)
{
  mappingLogLazy(Poco::Message::PRIO_DEBUG, [&] {
    return "Unregister confirmation received (msg:" + hexUpper(param.msgId) + ", filter: " + hexUpper(param.filter) +
           ")";
  });
}

void MappingServiceDataHandlerGenerate::refreshMappings()
{
  mappingLog(Poco::Message::PRIO_DEBUG, "refreshMappingsstart");
  std::set<ZrbMsgStoreKey> keys;
  getMessageFrequencyReducer().getAndClearRefreshList(keys);
  mappingLog(Poco::Message::PRIO_DEBUG,
             "refreshMappings has " + std::to_string(keys.size()) + " messages to refresh ");
  auto manager = currentManager();
  if (!manager.isNull()) {
    for (const auto& key : keys) {
      auto* handler = manager->getLsgInputDataHandler(key.lsgId);
      if (handler == nullptr) {
        mappingLog(Poco::Message::PRIO_DEBUG, "No LSG input handler for Zrb refresh message found (LsgId: " +
                                                  hexUpper(key.lsgId) + ")!");
        continue;
      }
      handler->refreshMappings(key.fctId);
    }
  }
  getMessageFrequencyReducer().setRefreshTimerRunningOrRefreshMessageEnqueued(false);
  mappingLog(Poco::Message::PRIO_DEBUG, "refreshMappingsfinished");
}

OperationResult::Enum MappingServiceDataHandlerGenerate::handleCreatedXObject(const std::string& servicename,
                                                                            const std::string& resourcename,
                                                                            const Wexa::Data::XObjectBase& xobj,
                                                                            ProcessingData& data)
{
  const int32_t serviceId = getServiceId(servicename);
  if (serviceId == UNKNOWN_SERVICE_ID_VALUE) {
    mappingLog(Poco::Message::PRIO_ERROR, "Object posted: no serviceId for service: " + servicename + " found");
    return OperationResult::ErrorOnUpdate;
  }
  auto manager = currentManager();
  if (manager.isNull()) {
    mappingLog(Poco::Message::PRIO_ERROR, "Object posted: no MappingServiceManager found");
    return OperationResult::ErrorOnUpdate;
  }
  auto* handler = manager->getServiceInputDataHandler(serviceId);
  if (handler == nullptr) {
    mappingLog(Poco::Message::PRIO_ERROR, "Object posted: no serviceinputhandler for service: " + servicename + " found");
    return OperationResult::ErrorOnUpdate;
  }
  handler->addToCache(xobj, data.values);
  for (const auto& entry : handler->getObjectMap(resourcename)) {
    const auto result = handler->handleKrmObjectCreated(entry.second, xobj, data.values);
    if (result != OperationResult::ErrorOnUpdate) {
      return result;  // the cache stays filled: the database clears it later
    }
  }
  handler->clearCache();
  return OperationResult::ErrorOnUpdate;
}

OperationResult::Enum MappingServiceDataHandlerGenerate::handleUpdateXObject(const std::string& servicename,
                                                                           const std::string& resourcename,
                                                                           const Wexa::Data::XObjectBase& xobj,
                                                                           ProcessingData& data)
{
  return processOutputIPCDataAttributes(getServiceId(servicename), servicename, resourcename, xobj, data.values);
}

OperationResult::Enum MappingServiceDataHandlerGenerate::processOutputIPCDataAttributes(
    int32_t serviceId, const std::string& servicename, const std::string& resourcename,
    const Wexa::Data::XObjectBase& xobj, AttributeMapPtr& values)
{
  Poco::SharedPtr<IMappingServiceManager> manager;
  Int32 objId = 0;
  auto* handler = mappedObjectInputHandler(serviceId, [this] { return currentManager(); }, xobj, manager, objId);
  if (handler == nullptr) {
    return OperationResult::ErrorOnUpdate;
  }
  handler->addToCache(xobj, values);
  auto result = handler->handleKrmAttributeChanged(servicename, resourcename, xobj, values, objId);
  if (result == OperationResult::ObjectProcessed || result == OperationResult::ObjectUpdated) {
    result = handler->handleKrmObjectChanged(servicename, resourcename, xobj, values, objId);
  }
  handler->clearCache();
  return result;
}

OperationResult::Enum MappingServiceDataHandlerGenerate::handleDeleteAttributesRequested(
    const std::string& servicename, const std::string& resourcename, const Wexa::Data::XObjectBase& xobj,
    const std::vector<std::string>& dellist)
{
  const int32_t serviceId = getServiceId(servicename);
  Poco::SharedPtr<IMappingServiceManager> manager;
  Int32 objId = 0;
  auto* handler = mappedObjectInputHandler(serviceId, [this] { return currentManager(); }, xobj, manager, objId);
  if (handler == nullptr) {
    return OperationResult::ErrorOnUpdate;
  }
  return handler->handleKrmAttributeWillBeDeleted(servicename, resourcename, xobj, dellist, objId);
}

bool MappingServiceDataHandlerGenerate::addToMapperCache(const std::string& serviceName,
                                                         const Wexa::Data::XObjectBase& xobj,
                                                         const AttributeMapPtr& values)
{
  const int32_t serviceId = getServiceId(serviceName);
  auto manager = currentManager();
  if (manager.isNull() || serviceId == UNKNOWN_SERVICE_ID_VALUE) {
    return false;
  }
  auto* handler = manager->getServiceInputDataHandler(serviceId);
  if (handler == nullptr) {
    return false;
  }
  handler->addToCache(xobj, values);
  return true;
}

bool MappingServiceDataHandlerGenerate::clearMapperCache(const std::string& serviceName)
{
  const int32_t serviceId = getServiceId(serviceName);
  auto manager = currentManager();
  if (manager.isNull() || serviceId == UNKNOWN_SERVICE_ID_VALUE) {
    return false;
  }
  DataHandler::ServiceDataHandlerInputBase* handler = nullptr;
  try {
    handler = manager->getServiceInputDataHandler(serviceId);
  } catch (const Poco::Exception& e) {
    mappingLog(Poco::Message::PRIO_ERROR, "Caught exception while getting ServiceInputDataHandler for service '" +
                                              serviceName + "' - message: " + e.message());
    return false;
  }
  if (handler == nullptr) {
    return false;
  }
  handler->clearCache();
  return true;
}

}  // namespace Mapping
}  // namespace Wexa
