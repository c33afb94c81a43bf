#include "dispatch_fixture.h"

#include "../../../util/test/log_capture_channel.h"
#include "Wexa/Mapping/IMappingServiceManager.h"
#include "sfw/mapping/DataHandler/LsgDataHandlerBases.h"
#include "sfw/mapping/DataHandler/DiagnosisDataHandler.h"
#include "sfw/mapping/MappingServiceBootstrap.h"
#include "sfw/mapping/MappingServiceDataHandlerGenerate.h"
#include "sfwhost/driver.h"

#include <gtest/gtest.h>
#include <nx/testing/gate.h>
#include <nx/testing/wait.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <unistd.h>
#include <mutex>
#include <vector>
#include <map>
#include <memory>
#include <tuple>

namespace sfw_mapping_dispatch_test {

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

// A unit whose data changes while the refresh maps it lists its key again
// (here from inside the mapping). That key is mapped by a later refresh: it
// is not left listed with the timer stopped.
TEST(MappingDispatch, AKeyListedWhileTheRefreshMapsIsMappedByALaterOne)
{
  Rig rig({2});
  rig.service.setSynchronizedServiceDataHandler(new sfw_mapping_test::OtherWorker);
  auto& reducer = rig.service.getMessageFrequencyReducer();
  std::mutex mutex;
  std::vector<uint8_t> mapped;
  rig.manager->units[2]->onRefresh = [&](uint8_t, uint8_t fct) {
    std::lock_guard<std::mutex> lock(mutex);
    mapped.push_back(fct);
    if (fct == 7 && mapped.size() == 1) {
      reducer.addDataToRefreshList({2, 8});
    }
  };
  reducer.addDataToRefreshList({2, 7});
  EXPECT_TRUE(nx::testing::eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count(mapped.begin(), mapped.end(), 8) == 1;
  })) << "the key listed during the refresh was never mapped";
  EXPECT_TRUE(nx::testing::eventually([&] { return !reducer.isRefreshTimerRunningOrRefreshMessageEnqueued(); }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(mapped, (std::vector<uint8_t>{7, 8}));
}

// The refresh timer ticks while the link's worker feeds a unit (its input
// held there) and the synchronized handler is another service's worker. The
// refresh maps the unit only once that input has returned, on the same
// worker: the unit and the manager are one thread's.
TEST(MappingDispatch, ARefreshMapsOnTheLinksWorkerAfterTheInputItFeedsTheUnit)
{
  // What the worker writes outlives it; the gate goes first.
  std::atomic<bool> inInput{false};
  std::atomic<bool> overlapped{false};
  std::atomic<pid_t> inputThread{0};
  std::atomic<pid_t> refreshThread{0};
  std::atomic<int> refreshes{0};
  Rig rig({2});
  Poco::SharedPtr<sfw_mapping_test::OtherWorker> other(new sfw_mapping_test::OtherWorker);
  rig.service.setSynchronizedServiceDataHandler(other);
  Unit& unit = *rig.manager->units[2];
  nx::testing::Gate gate;
  unit.onInput = [&](uint8_t) {
    inputThread = gettid();
    inInput = true;
    gate.pass();
    inInput = false;
  };
  unit.onRefresh = [&](uint8_t, uint8_t) {
    overlapped = overlapped || inInput.load();
    refreshThread = gettid();
    ++refreshes;
  };
  rig.receive(frame(1, 0, {2, 7, ZrbInd_Changed, ZrbDataType_UInt8}, {1}));
  ASSERT_TRUE(gate.wait_held());
  rig.service.getMessageFrequencyReducer().addDataToRefreshList({2, 7});
  rig.service.processRefreshTimer();  // a tick, as the timer's
  ASSERT_TRUE(sfw_mapping_test::drained(other->getMessageSync()));
  EXPECT_EQ(refreshes.load(), 0) << "the refresh ran while the unit was being fed";
  gate.open();
  ASSERT_TRUE(nx::testing::eventually([&] { return refreshes.load() > 0; }));
  rig.service.drain();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(refreshThread.load(), inputThread.load()) << "the refresh ran on another worker";
}

// The synchronized handler is replaced while the one it replaces takes long
// to end (its worker finishing a message): a tick of the refresh timer
// meanwhile is not held up behind that end.
TEST(MappingDispatch, ARefreshTickIsNotHeldByTheEndOfAReplacedHandler)
{
  struct SlowToEnd : sfw_mapping_test::OtherWorker {
    explicit SlowToEnd(nx::testing::Gate& gate) : ending(gate) {}
    ~SlowToEnd() override { ending.pass(); }
    nx::testing::Gate& ending;
  };
  Rig rig({2});
  nx::testing::Gate ending;
  rig.service.setSynchronizedServiceDataHandler(new SlowToEnd(ending));
  std::thread replacer([&] { rig.service.setSynchronizedServiceDataHandler(new sfw_mapping_test::OtherWorker); });
  std::atomic<bool> ticked{false};
  std::thread tick;
  if (ending.wait_held()) {
    tick = std::thread([&] {
      rig.service.processRefreshTimer();
      ticked = true;
    });
    EXPECT_TRUE(nx::testing::eventually([&] { return ticked.load(); })) << "the tick waited for the handler's end";
  } else {
    ADD_FAILURE() << "the replaced handler did not end";
  }
  ending.open();
  replacer.join();
  if (tick.joinable()) {
    tick.join();
  }
}

// The bootstrap resets the manager on another thread while the link's
// worker is inside a unit of it, held there: the worker's copy keeps the
// manager and the unit until its mapping returns, then they go there; the
// next message finds no manager and maps nothing.
TEST(MappingDispatch, AResetWhileTheWorkerMapsLeavesTheManagerToTheWorkersCopy)
{
  struct Watched : Unit {
    using Unit::Unit;
    ~Watched() override { *destroyed = true; }
    std::atomic<bool>* destroyed = nullptr;
  };
  struct UnitFactory : Factory::ILsgInputDataHandlerFactory {
    Poco::SharedPtr<LsgInputDataHandlerBase> createLsgInputDataHandler(IMappingServiceManagerContainer* c,
                                                                        uint8_t lsgId) override
    {
      auto* unit = new Watched(c, link, lsgId);
      unit->destroyed = &destroyed;
      unit->onInput = onInput;
      return unit;
    }
    MappingServiceDataHandler* link = nullptr;
    std::atomic<bool> destroyed{false};
    std::function<void(uint8_t)> onInput;
  };
  // What the worker writes outlives it; the gate goes first.
  std::atomic<bool> destroyedWhileMapping{false};
  std::atomic<int> inputs{0};
  IpcHost host;
  Wexa::Mapping::MappingServiceBootstrap bootstrap;
  Poco::SharedPtr<UnitFactory> factory(new UnitFactory);
  Service service(&bootstrap);
  factory->link = &service;
  nx::testing::Gate gate;
  factory->onInput = [&](uint8_t) {
    ++inputs;
    gate.pass();
    destroyedWhileMapping = factory->destroyed.load();
  };
  bootstrap.createMappingServiceManager({}, {}, {}, {}, {}, factory, {}, {}, {}, {}, {}, {}, {});
  service.notifyStartup();
  const auto indication = frame(1, 0, {2, 7, ZrbInd_Changed, ZrbDataType_UInt8}, {1});
  service.recvIPCMessage(static_cast<uint32_t>(indication.size()), const_cast<uint8_t*>(indication.data()));
  ASSERT_TRUE(gate.wait_held());
  std::thread([&] { bootstrap.resetMappingServiceManager(); }).join();
  EXPECT_TRUE(bootstrap.getMappingServiceManager().isNull());
  EXPECT_FALSE(factory->destroyed.load()) << "the reset freed the manager under the worker";
  gate.open();
  service.drain();
  EXPECT_FALSE(destroyedWhileMapping.load());
  EXPECT_TRUE(factory->destroyed.load()) << "the worker's copy was the last one";
  service.recvIPCMessage(static_cast<uint32_t>(indication.size()), const_cast<uint8_t*>(indication.data()));
  service.drain();
  EXPECT_EQ(inputs.load(), 1);
  service.notifyShutDown();
}

// A read change reaches the diagnosis input; a write result reaches the
// data handler, which in the base only says it has nothing to do with it.
TEST(MappingDispatch, DiagnosisChangesReachTheDiagnosisInput)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_DEBUG);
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
  OEMInterface::NVMResultPayload written{};
  written.name_space = 1;
  written.key = 2;
  diagnosis->NVMDataWritten.notify(nullptr, written);
  service.drain();
  ApplicationServices::unregisterService(diagnosis);
  EXPECT_EQ(manager->diagnosis.changed, (std::vector<uint64_t>{(uint64_t{1} << 32) | 2}));
  EXPECT_EQ(capture.count("Debug: handleDiagnosticDataWritten not implemented."), 1u);
}

}  // namespace sfw_mapping_dispatch_test
