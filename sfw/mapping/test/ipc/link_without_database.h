#pragma once

// An IPC link that takes no database callbacks: every request of the
// database is refused (ErrorOnUpdate) and every report of it ignored. The
// base of the links that the tests, the fuzz harness and the benchmark
// drive with host input only.

#include "sfw/mapping/MappingServiceDataHandler.h"

#include <string>
#include <vector>

namespace sfw_mapping_test {

class LinkWithoutDatabase : public Wexa::Mapping::MappingServiceDataHandler {
public:
  Wexa::Mapping::OperationResult::Enum handleCreatedXObject(const std::string&, const std::string&,
                                                            const Wexa::Data::XObjectBase&,
                                                            Wexa::Mapping::ProcessingData&) override
  {
    return Wexa::Mapping::OperationResult::ErrorOnUpdate;
  }
  Wexa::Mapping::OperationResult::Enum handleUpdateXObject(const std::string&, const std::string&,
                                                           const Wexa::Data::XObjectBase&,
                                                           Wexa::Mapping::ProcessingData&) override
  {
    return Wexa::Mapping::OperationResult::ErrorOnUpdate;
  }
  Wexa::Mapping::OperationResult::Enum handleDeleteXObjectRequested(const std::string&, const std::string&,
                                                                    const Wexa::Data::XObjectBase&) override
  {
    return Wexa::Mapping::OperationResult::ErrorOnUpdate;
  }
  void handleDeleteXObjectSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&) override
  {
  }
  Wexa::Mapping::OperationResult::Enum handleDeleteAttributesRequested(const std::string&, const std::string&,
                                                                       const Wexa::Data::XObjectBase&,
                                                                       const std::vector<std::string>&) override
  {
    return Wexa::Mapping::OperationResult::ErrorOnUpdate;
  }
  void handleDeleteAttributesSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                        const std::vector<std::string>&) override
  {
  }
};

// A link without a database whose handlers of the host's messages do
// nothing; tests override the ones they watch.
class QuietLink : public LinkWithoutDatabase {
protected:
  void handleMessageCANReceived(uint16_t, const MsgParamCAN_t&, const uint8_t*, uint32_t) override {}
  void handleMessageEventReceived(uint16_t, uint16_t, const uint8_t*, uint32_t) override {}
  void handleMessageZRBErrorReceived(uint16_t, const MsgParamZRBErr_t&, const uint8_t*, uint32_t) override {}
  void handleMessageZRBResultReceived(uint16_t, const MsgParamZRBRes_t&, const uint8_t*, uint32_t) override {}
  void handleMessageZRBIndicationReceived(uint16_t, const MsgParamZRBInd_t&, const uint8_t*, uint32_t) override {}
  void handleMessageZRBRequestReceived(uint16_t, const MsgParamZRBReq_t&, const uint8_t*, uint32_t) override {}
  void handleMessageZRBAcknowledgeReceived(uint16_t, const MsgParamZRBAck_t&, const uint8_t*, uint32_t) override {}
  void handleMessageRegisterReceiverConfirmationReceived(uint16_t, const MsgParamRegister_t&, const uint8_t*,
                                                         uint32_t) override
  {
  }
  void handleMessageUnregisterReceiverConfirmationReceived(uint16_t, const MsgParamRegister_t&, const uint8_t*,
                                                           uint32_t) override
  {
  }
  void handleMessageZRBLsgEventReceived(uint16_t, const MsgParamLsgEvent_t&, const uint8_t*, uint32_t) override {}
  void handleIPCStatusChanged(uint32_t, bool) override {}
  void handleDiagnosticDataChanged(const Wexa::Mapping::Diagnosis::DiagnosticDataKey_t&) override {}
  uint32_t getOwnIPCAddress() override { return 0x51554954; }
};

}  // namespace sfw_mapping_test
