#pragma once

// The layer behind the IPC link's message handlers: each decoded message
// reaches the data handler the mapping service manager holds for it (ZRB
// indications and LSG events the unit's input handler, errors the function
// and unit event receivers, CAN frames the CAN handler, diagnosis changes
// the diagnosis input handler); requests, acknowledges, results, system
// events and registration confirmations are logged only. Every call asks
// the container for the current manager and holds it until it returns: no
// manager, or no handler of the kind, drops the message.
//
// All of it runs on the link's worker thread, without locks of its own.

#include "sfw/mapping/DataHandler/EventInputDataHandlerBases.h"
#include "sfw/mapping/IMappingServiceManagerContainer.h"
#include "sfw/mapping/MappingServiceDataHandler.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

namespace Wexa {
namespace Mapping {

class IMappingServiceManager;

class MappingServiceDataHandlerGenerate : public MappingServiceDataHandler {
public:
  static constexpr int32_t UNKNOWN_SERVICE_ID_VALUE = -1;
  typedef void (*RegisterLsgsFunction)(Poco::SharedPtr<IMappingServiceManager> manager);

  // A null container is logged at fatal priority; every call then finds no
  // manager.
  explicit MappingServiceDataHandlerGenerate(IMappingServiceManagerContainer* container);

  // Available: the service's units are created and started (registerLSGs),
  // the CAN handler registers its messages and the diagnosis handler asks
  // for its first values. Unavailable or without a manager: nothing.
  virtual void processIPCModuleAvailabe(bool isAvailable, RegisterLsgsFunction registerLSGs);
  void refreshMappings() override;
  virtual int32_t getServiceId(const std::string& serviceName) = 0;

  static DataHandler::ZRB_LSG_EVENT_T translateMsgParamEventToLsgEvent(uint8_t lsgEventCode);

  // The service database's change callbacks: to the service input handler
  // of the object's service, on the worker thread (the database calls them
  // there). Unknown service, no manager, no handler or an object no mapping
  // made: ErrorOnUpdate (false for the cache operations).
  OperationResult::Enum handleCreatedXObject(const std::string& servicename, const std::string& resourcename,
                                             const Wexa::Data::XObjectBase& xobj, ProcessingData& data) override;
  OperationResult::Enum handleUpdateXObject(const std::string& servicename, const std::string& resourcename,
                                            const Wexa::Data::XObjectBase& xobj, ProcessingData& data) override;
  OperationResult::Enum handleDeleteAttributesRequested(const std::string& servicename,
                                                        const std::string& resourcename,
                                                        const Wexa::Data::XObjectBase& xobj,
                                                        const std::vector<std::string>& dellist) override;
  bool addToMapperCache(const std::string& serviceName, const Wexa::Data::XObjectBase& xobj,
                        const AttributeMapPtr& values) override;
  bool clearMapperCache(const std::string& serviceName) override;

protected:
  void handleMessageCANReceived(uint16_t msgHandle, const MsgParamCAN_t& param, const uint8_t* payload,
                                uint32_t payloadLength) override;
  void handleMessageEventReceived(uint16_t msgHandle, uint16_t eventCode, const uint8_t* payload,
                                  uint32_t payloadLength) override;
  void handleMessageZRBErrorReceived(uint16_t msgHandle, const MsgParamZRBErr_t& param, const uint8_t* payload,
                                     uint32_t payloadLength) override;
  void handleMessageZRBResultReceived(uint16_t msgHandle, const MsgParamZRBRes_t& param, const uint8_t* payload,
                                      uint32_t payloadLength) override;
  void handleMessageZRBIndicationReceived(uint16_t msgHandle, const MsgParamZRBInd_t& param, const uint8_t* payload,
                                          uint32_t payloadLength) override;
  void handleMessageZRBRequestReceived(uint16_t msgHandle, const MsgParamZRBReq_t& param, const uint8_t* payload,
                                       uint32_t payloadLength) override;
  void handleMessageZRBAcknowledgeReceived(uint16_t msgHandle, const MsgParamZRBAck_t& param, const uint8_t* payload,
                                           uint32_t payloadLength) override;
  void handleMessageRegisterReceiverConfirmationReceived(uint16_t msgHandle, const MsgParamRegister_t& param,
                                                         const uint8_t* payload, uint32_t payloadLength) override;
  void handleMessageUnregisterReceiverConfirmationReceived(uint16_t msgHandle, const MsgParamRegister_t& param,
                                                           const uint8_t* payload, uint32_t payloadLength) override;
  void handleMessageZRBLsgEventReceived(uint16_t msgHandle, const MsgParamLsgEvent_t& param, const uint8_t* payload,
                                        uint32_t payloadLength) override;
  void handleDiagnosticDataChanged(const Diagnosis::DiagnosticDataKey_t& key) override;

  void checkRaiseZrbEvents(const MsgParamZRBErr_t& param);
  OperationResult::Enum processOutputIPCDataAttributes(int32_t serviceId, const std::string& servicename,
                                                       const std::string& resourcename,
                                                       const Wexa::Data::XObjectBase& xobj, AttributeMapPtr& values);
  Poco::SharedPtr<IMappingServiceManager> currentManager() const;

  IMappingServiceManagerContainer* m_mappingServiceManagerContainer;  // not owned
};

}  // namespace Mapping
}  // namespace Wexa
