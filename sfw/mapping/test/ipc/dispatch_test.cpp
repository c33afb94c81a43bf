#include "ipc_link_fixture.h"

#include "../../../util/test/log_capture_channel.h"
#include "Wexa/Mapping/IMappingServiceManager.h"
#include "sfw/mapping/DataHandler/LsgDataHandlerBases.h"
#include "sfw/mapping/DataHandler/DiagnosisDataHandler.h"
#include "sfw/mapping/MappingServiceDataHandlerGenerate.h"
#include "sfwhost/driver.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

namespace sfw_mapping_dispatch_test {

using namespace Wexa::Mapping;
using namespace Wexa::Mapping::DataHandler;
using sfw_mapping_test::frame;
using sfw_mapping_test::IpcHost;
using Bytes = std::vector<uint8_t>;

struct Input {
  uint8_t fctId;
  uint8_t indication;
  uint32_t streamSize;
  uint8_t firstByte;
};

class Unit : public LsgInputDataHandlerBase {
public:
  Unit(IMappingServiceManagerContainer* container, MappingServiceDataHandler* link, uint8_t lsgId)
      : LsgInputDataHandlerBase(container, link), m_lsgId(lsgId)
  {
  }
  void modifyArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr, int) override {}
  bool insertArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr, int, ArrayIndexType_t) override { return false; }
  void deleteArrayElement(uint8_t, Wexa::Zrb::ZRBArrayElement::Ptr) override {}
  void handleCacheValidEvent(bool valid) override { cacheValid.push_back(valid); }

  std::vector<Input> inputs;
  std::vector<std::pair<uint8_t, uint8_t>>* refreshed = nullptr;  // (lsg, fct), shared by the units
  std::vector<bool> cacheValid;

protected:
  Wexa::Mapping::DataHandler::Array::ITechnologyIndexConverter<unsigned int>::Ptr
  getIndexConverter(uint8_t, ArrayMappingIdType_t) override
  {
    return {};
  }
  bool inputData_Generated(uint8_t fctId, ZrbIndication_et indication, Wexa::Zrb::Tools::cByteStream& stream,
                           uint8_t&) override
  {
    uint8_t first = 0;
    if (stream.getSize() != 0) {
      stream.getUnsignedByte(first);
    }
    inputs.push_back({fctId, static_cast<uint8_t>(indication), stream.getSize(), first});
    return true;
  }
  void refreshMappings_Generated(uint8_t fctId) override { refreshed->emplace_back(m_lsgId, fctId); }
  uint8_t getLsgId() override { return m_lsgId; }

private:
  uint8_t m_lsgId;
};

class UnitEvents : public ZrbLsgEventInputDataHandlerBase {
public:
  using ZrbLsgEventInputDataHandlerBase::ZrbLsgEventInputDataHandlerBase;
  bool inputZrbLsgEvent(uint32_t lsgId, ZRB_LSG_EVENT_T event, bool state) override
  {
    events.emplace_back(lsgId, event, state);
    return true;
  }
  bool getZrbLsgState(uint32_t, ZRB_LSG_EVENT_T, bool&) override { return false; }
  std::vector<std::tuple<uint32_t, ZRB_LSG_EVENT_T, bool>> events;
};

class FunctionEvents : public ZrbFunctionEventInputDataHandlerBase {
public:
  using ZrbFunctionEventInputDataHandlerBase::ZrbFunctionEventInputDataHandlerBase;
  bool inputZrbFunctionEvent(ZRB_FUNCTION_EVENT_T event, uint32_t lsgId, uint32_t fctId) override
  {
    events.emplace_back(event, lsgId, fctId);
    return true;
  }
  std::vector<std::tuple<ZRB_FUNCTION_EVENT_T, uint32_t, uint32_t>> events;
};

class Diagnosis : public DiagInputDataHandlerBase {
public:
  using DiagInputDataHandlerBase::DiagInputDataHandlerBase;
  bool handleDiagnosticDataChanged(const Wexa::Mapping::Diagnosis::DiagnosticDataKey_t& key) override
  {
    changed.push_back(key.getKey());
    return true;
  }
  void initialDiagnosticValuesRequest() override { ++initialRequests; }
  std::vector<uint64_t> changed;
  int initialRequests = 0;
};

// Units for the LSG ids it was told; every other getter has nothing.
class Manager : public IMappingServiceManager {
public:
  Manager(IMappingServiceManagerContainer* container, MappingServiceDataHandler* link, std::vector<uint8_t> lsgIds)
      : unitEvents(container), functionEvents(container), diagnosis(container)
  {
    for (uint8_t id : lsgIds) {
      units[id] = std::make_unique<Unit>(container, link, id);
      units[id]->refreshed = &refreshed;
    }
  }
  CANDataHandlerBase* getCANDataHandler() override { return nullptr; }
  ContextInputDataHandlerBase* getContextInputDataHandler(int32_t) override { return nullptr; }
  ContextOutputDataHandlerBase* getContextOutputDataHandler(int32_t) override { return nullptr; }
  DiagInputDataHandlerBase* getDiagInputDataHandler() override { return &diagnosis; }
  LsgInputDataHandlerBase* getLsgInputDataHandler(uint8_t lsgId) override
  {
    auto it = units.find(lsgId);
    return it == units.end() ? nullptr : it->second.get();
  }
  LsgOutputDataHandlerBase* getLsgOutputDataHandler(uint8_t) override { return nullptr; }
  ServiceDataHandlerInputBase* getServiceInputDataHandler(int32_t) override { return nullptr; }
  ServiceDataHandlerOutputBase* getServiceOutputDataHandler(int32_t) override { return nullptr; }
  SystemEventInputDataHandlerBase* getSystemEventHandler() override { return nullptr; }
  ZrbLsgEventInputDataHandlerBase* getZrbLsgEventHandler() override { return &unitEvents; }
  ZrbFunctionEventInputDataHandlerBase* getZrbFunctionEventHandler() override { return &functionEvents; }
  CanEventInputDataHandlerBase* getCanEventHandler() override { return nullptr; }
  XObjectRefBase* getXObjectReferenceResolver() override { return nullptr; }
  IDbObjectIdMapper* getDBObjIdMapper() override { return nullptr; }
  IWexaServiceGeneral* getWexaServiceGeneral() override { return nullptr; }
  void addInputTriggerToCache(int, const InputTriggerId&) override {}
  bool getInputTriggerFromCache(int, InputTriggerId&) override { return false; }

  std::map<uint8_t, std::unique_ptr<Unit>> units;
  std::vector<std::pair<uint8_t, uint8_t>> refreshed;
  UnitEvents unitEvents;
  FunctionEvents functionEvents;
  Diagnosis diagnosis;
};

class Container : public IMappingServiceManagerContainer {
public:
  Poco::SharedPtr<IMappingServiceManager> getMappingServiceManager() const override { return manager; }
  Poco::SharedPtr<IMappingServiceManager> manager;
};

// The service: IPC available starts its one unit (LSG 0x30).
class Service : public MappingServiceDataHandlerGenerate {
public:
  static constexpr uint32_t kOwnAddress = 0x53565331;
  explicit Service(IMappingServiceManagerContainer* container) : MappingServiceDataHandlerGenerate(container) {}
  ~Service() override { notifyShutDown(); }

  int32_t getServiceId(const std::string& name) override { return name == "car" ? 1 : UNKNOWN_SERVICE_ID_VALUE; }
  OperationResult::Enum handleCreatedXObject(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                             ProcessingData&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  OperationResult::Enum handleUpdateXObject(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                            ProcessingData&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  OperationResult::Enum handleDeleteXObjectRequested(const std::string&, const std::string&,
                                                     const Wexa::Data::XObjectBase&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  void handleDeleteXObjectSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&) override {}
  OperationResult::Enum handleDeleteAttributesRequested(const std::string&, const std::string&,
                                                        const Wexa::Data::XObjectBase&,
                                                        const std::vector<std::string>&) override
  {
    return OperationResult::ErrorOnUpdate;
  }
  void handleDeleteAttributesSuccessful(const std::string&, const std::string&, const Wexa::Data::XObjectBase&,
                                        const std::vector<std::string>&) override
  {
  }
  // Runs the worker's queue up to here.
  void drain()
  {
    Poco::Event done;
    struct Marker : Wexa::Util::DataMessageBase {
      explicit Marker(Poco::Event& e) : event(e) {}
      void processData() override {}
      void destroyData() override { event.set(); }
      Poco::Event& event;
    };
    ASSERT_TRUE(getMessageSync().enqueueDataMessage(new Marker(done), Wexa::Util::MESSAGE_PRIO_NORMAL));
    done.wait(10000);
  }

protected:
  static void registerLsgs(Poco::SharedPtr<IMappingServiceManager> manager)
  {
    manager->getLsgInputDataHandler(0x30)->startUp();
  }
  void handleIPCStatusChanged(uint32_t, bool isAvailable) override
  {
    processIPCModuleAvailabe(isAvailable, &Service::registerLsgs);
  }
  uint32_t getOwnIPCAddress() override { return kOwnAddress; }
};

struct Rig {
  IpcHost host;
  Container container;
  Service service{&container};
  Manager* manager = nullptr;

  explicit Rig(std::vector<uint8_t> lsgIds = {0x30})
  {
    manager = new Manager(&container, &service, std::move(lsgIds));
    container.manager = Poco::SharedPtr<IMappingServiceManager>(manager);
    service.notifyStartup();
  }
  void receive(Bytes message)
  {
    service.recvIPCMessage(static_cast<uint32_t>(message.size()), message.data());
  }
};

TEST(MappingDispatch, IpcAvailableRegistersTheUnitsFourIdsThenAnnouncesIt)
{
  Rig rig;
  sfwhost::Driver driver(rig.host.dispatcher());
  ASSERT_TRUE(driver.ipcStatus(0x5452564E, Wexa_IPC_State_Available));
  ASSERT_TRUE(rig.host.waitForSent(5));
  rig.service.drain();
  const auto sent = rig.host.sent();
  ASSERT_EQ(sent.size(), 5u);
  const uint16_t ids[] = {9, 1, 0x4004, 2};
  uint16_t firstHandle = 0;
  std::memcpy(&firstHandle, sent[0].bytes.data() + 2, 2);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Bytes expected(12, 0);
    const uint16_t id = 0xE001;
    const uint16_t handle = static_cast<uint16_t>(firstHandle + i);
    std::memcpy(expected.data(), &id, 2);
    std::memcpy(expected.data() + 2, &handle, 2);
    std::memcpy(expected.data() + 4, &ids[i], 2);
    expected[8] = 0x30;  // filter: the unit's LSG id
    EXPECT_EQ(sent[i].bytes, expected);
    EXPECT_EQ(sent[i].target, 0x5452564Eu);
    EXPECT_EQ(sent[i].source, Service::kOwnAddress);
  }
  EXPECT_EQ(sent[4].bytes, (Bytes{7, 0, 0, 0, 0x30, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rig.manager->diagnosis.initialRequests, 1);

  ASSERT_TRUE(driver.ipcStatus(0x5452564E, Wexa_IPC_State_Unavailable));
  rig.service.drain();
  EXPECT_EQ(rig.host.sent().size(), 5u);  // unavailable: nothing
}

TEST(MappingDispatch, IndicationsReachTheirUnitWithFunctionKindAndLength)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_DEBUG);
  Rig rig;
  rig.receive(frame(1, 0, {0x30, 5, ZrbInd_Changed, ZrbDataType_Array}, {0xAB, 0xCD, 0xEF}));
  rig.receive(frame(1, 0, {0x30, 6, ZrbInd_Invalid, ZrbDataType_Void}));
  rig.receive(frame(1, 0, {0x25, 5, ZrbInd_Data, 0}, {1}));
  rig.service.drain();
  const auto& inputs = rig.manager->units[0x30]->inputs;
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].fctId, 5);
  EXPECT_EQ(inputs[0].indication, ZrbInd_Changed);
  EXPECT_EQ(inputs[0].streamSize, 3u);
  EXPECT_EQ(inputs[0].firstByte, 0xAB);
  EXPECT_EQ(inputs[1].fctId, 6);
  EXPECT_EQ(inputs[1].indication, ZrbInd_Invalid);
  EXPECT_EQ(inputs[1].streamSize, 0u);
  EXPECT_EQ(capture.count("Debug: No LSG input handler for Zrb indication found (LsgId: 0x25)!"), 1u);
}

TEST(MappingDispatch, LsgEventsAndErrorsRaiseTheirEvents)
{
  using LsgEvent = std::tuple<uint32_t, ZRB_LSG_EVENT_T, bool>;
  using FunctionEvent = std::tuple<ZRB_FUNCTION_EVENT_T, uint32_t, uint32_t>;
  struct Case {
    Bytes message;
    std::vector<LsgEvent> lsgEvents;
    std::vector<FunctionEvent> functionEvents;
    std::vector<bool> cacheValid;
  };
  const Case cases[] = {
      {frame(9, 0, {0x30, 4, 7}),
       {{0x30, ZRB_LSG_EVENT_BUS_ACTIVE, true}, {0x30, ZRB_LSG_EVENT_CLUSTER_ACTIVE, true}}, {}, {}},
      {frame(9, 0, {0x30, 3, 0}), {{0x30, ZRB_LSG_EVENT_CACHE_VALID, false}}, {}, {false}},
      {frame(9, 0, {0x30, 0, 1}), {{0x30, ZRB_LSG_EVENT_INDICATION_RESET, true}}, {}, {}},
      {frame(9, 0, {0x30, 1, 1}), {{0x30, ZRB_LSG_EVENT_SHUTDOWN, true}}, {}, {}},
      {frame(9, 0, {0x30, 5, 1}), {{0x30, ZRB_LSG_EVENT_INDICATION_ERROR, true}}, {}, {}},
      {frame(9, 0, {0x30, 6, 1}), {}, {}, {}},
      {frame(9, 0, {0x30, 255, 1}), {}, {}, {}},
      {frame(2, 0, {0x30, 2, 34}), {{0x30, ZRB_LSG_EVENT_INDICATION_ERROR, true}},
       {{ZRB_FUNCTION_EVENT_RETRY_TIMEOUT, 0x30, 2}}, {}},
      {frame(2, 0, {0x30, 5, 34}), {}, {{ZRB_FUNCTION_EVENT_RETRY_TIMEOUT, 0x30, 5}}, {}},
      {frame(2, 0, {0x30, 5, 33}), {{0x30, ZRB_LSG_EVENT_INDICATION_ERROR, true}},
       {{ZRB_FUNCTION_EVENT_INDICATION_ERROR, 0x30, 5}}, {}},
      {frame(2, 0, {0x30, 5, 0}), {}, {{ZRB_FUNCTION_EVENT_NO_ERROR, 0x30, 5}}, {}},
      {frame(2, 0, {0x30, 5, 80}), {}, {{ZRB_FUNCTION_EVENT_METHOD_ABORTED, 0x30, 5}}, {}},
      // An indication carrying an error code is an error.
      {frame(1, 0, {0x30, 2, 34, ZrbDataType_Error}), {{0x30, ZRB_LSG_EVENT_INDICATION_ERROR, true}},
       {{ZRB_FUNCTION_EVENT_RETRY_TIMEOUT, 0x30, 2}}, {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.receive(c.message);
    rig.service.drain();
    EXPECT_EQ(rig.manager->unitEvents.events, c.lsgEvents);
    EXPECT_EQ(rig.manager->functionEvents.events, c.functionEvents);
    EXPECT_EQ(rig.manager->units[0x30]->cacheValid, c.cacheValid);
  }
}

TEST(MappingDispatch, LoggedOnlyMessagesAndAMissingManager)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_DEBUG);
  Rig rig;
  rig.receive(frame(4, 0, {0x25, 0x0A, ZrbReq_DataGet, 0}));
  rig.receive(frame(3, 0, {0x25, 0x0A, 0x0B}));
  rig.receive(frame(0x4004, 0, {0x25, 0x0A, 1, 0, 0x3C}));
  rig.receive(frame(6, 0, {0xCD, 0xAB}));
  rig.receive(frame(0xE002, 0, {9, 0, 0, 0, 0x30}));
  rig.receive(frame(0xE004, 0, {9, 0, 0, 0, 0x30}));
  rig.receive(frame(9, 0, {0x25, 4, 1}));
  rig.service.drain();
  for (const char* line : {"Debug: Zrb request 0x2 for Lsg 0x25 in function 0xA received",
                           "Debug: Zrb ack 0xB for Lsg 0x25 in function 0xA received",
                           "Debug: Zrb result 0x3C for Lsg 0x25 in function 0xA received",
                           "Debug: Event 0xABCD received",
                           "Debug: Register confirmation received (msg:0x9, filter: 0x30)",
                           "Debug: Unregister confirmation received (msg:0x9, filter: 0x30)",
                           "Debug: LSG event indication received (LsgId:0x25, event: 0x4, state: 0x1)"}) {
    EXPECT_EQ(capture.count(line), 1u) << line;
  }

  rig.container.manager.reset();  // the service's manager is gone: messages drop
  rig.receive(frame(1, 0, {0x30, 5, 0, 0}, {1}));
  rig.receive(frame(2, 0, {0x30, 5, 33}));
  rig.service.drain();
}

TEST(MappingDispatch, RefreshMapsEveryListedKeyOnceInOrderAndStopsTheTimer)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_DEBUG);
  Rig rig({2, 3});
  auto& reducer = rig.service.getMessageFrequencyReducer();
  for (ZrbMsgStoreKey key : {ZrbMsgStoreKey{3, 1}, ZrbMsgStoreKey{2, 7}, ZrbMsgStoreKey{3, 0}, ZrbMsgStoreKey{3, 1},
                             ZrbMsgStoreKey{9, 9}}) {
    reducer.addDataToRefreshList(key);
  }
  rig.service.refreshMappings();
  EXPECT_EQ(rig.manager->refreshed, (std::vector<std::pair<uint8_t, uint8_t>>{{2, 7}, {3, 0}, {3, 1}}));
  EXPECT_FALSE(reducer.isRefreshTimerRunningOrRefreshMessageEnqueued());
  EXPECT_EQ(capture.count("Debug: refreshMappings has 4 messages to refresh "), 1u);
  EXPECT_EQ(capture.count("Debug: No LSG input handler for Zrb refresh message found (LsgId: 0x9)!"), 1u);
  EXPECT_EQ(capture.count("Debug: refreshMappingsstart"), 1u);
  EXPECT_EQ(capture.count("Debug: refreshMappingsfinished"), 1u);
}

TEST(MappingDispatch, DiagnosisChangesReachTheDiagnosisInput)
{
  Rig rig;
  Poco::SharedPtr<DiagnosisDataHandler> diagnosis(new DiagnosisDataHandler(&rig.host.dispatcher()));
  // The link joins the locator's handler at its start: start a second link.
  ASSERT_TRUE(ApplicationServices::registerService(diagnosis));
  Container container;
  Service service(&container);
  auto* manager = new Manager(&container, &service, {});
  container.manager = Poco::SharedPtr<IMappingServiceManager>(manager);
  service.notifyStartup();
  Wexa::Mapping::Diagnosis::DiagnosticDataKey_t key{1, 2};
  diagnosis->NVMDataRead.notify(nullptr, key);
  service.drain();
  ApplicationServices::unregisterService(diagnosis);
  EXPECT_EQ(manager->diagnosis.changed, (std::vector<uint64_t>{(uint64_t{1} << 32) | 2}));
}

}  // namespace sfw_mapping_dispatch_test
