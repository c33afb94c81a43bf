#include "ipc_link_fixture.h"

#include "../../../util/test/log_capture_channel.h"
#include "sfw/mapping/DataHandler/DiagnosisDataHandler.h"
#include "sfwhost/driver.h"

#include <gtest/gtest.h>
#include <nx/testing/gate.h>
#include <nx/testing/wait.h>

#include <Poco/Exception.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using sfw_mapping_test::frame;
using sfw_mapping_test::drained;
using sfw_mapping_test::IpcHost;
using sfw_mapping_test::OtherWorker;
using sfw_mapping_test::RecordingLink;

using Bytes = std::vector<uint8_t>;

TEST(IpcLink, EachMessageIdReachesItsHandlerOnTheWorker)
{
  IpcHost host;
  RecordingLink link;
  link.notifyStartup();

  struct Case {
    Bytes message;
    const char* handler;  // null: reaches none
    Bytes record;
  };
  const Case cases[] = {
      {frame(1, 0x0102, {0x30, 7, ZrbInd_Changed, ZrbDataType_UInt8}, {0xAA, 0xBB}), "indication",
       {0x30, 7, ZrbInd_Changed, ZrbDataType_UInt8}},
      // An indication of data type error or acknowledge is one of those.
      {frame(1, 2, {0x30, 7, 0x22, ZrbDataType_Error}), "error", {0x30, 7, 0x22, 0}},
      {frame(1, 3, {0x30, 7, 0x09, ZrbDataType_Acknowledge}), "ack", {0x30, 7, 0x09, 0}},
      {frame(2, 4, {1, 2, 0x21, 4}), "error", {1, 2, 0x21, 4}},
      {frame(3, 5, {1, 2, 3}), "ack", {1, 2, 3, 0}},
      {frame(4, 6, {1, 2, ZrbReq_DataGet, 3}, {9}), "request", {1, 2, ZrbReq_DataGet, 3}},
      {frame(0x4004, 7, {1, 2, 3, 4, 5}), "result", {1, 2, 3, 4, 5}},
      {frame(5, 8, {0x23, 0x01, 0, 0, 1, 0}, {1, 2, 3, 4, 5, 6, 7, 8}), "can", {0x23, 0x01, 0, 0, 1, 0, 0, 0}},
      {frame(6, 9, {0x34, 0x12}), "event", {0x34, 0x12}},
      {frame(9, 10, {0x30, 4, 7}), "lsg-event", {0x30, 4, 7}},
      {frame(0xE002, 11, {9, 0, 0, 0, 0x30, 0, 0, 0}), "register-cnf", {9, 0, 0, 0, 0x30, 0, 0, 0}},
      {frame(0xE004, 12, {9, 0, 0, 0, 0x30, 0, 0, 0}), "unregister-cnf", {9, 0, 0, 0, 0x30, 0, 0, 0}},
      {frame(0, 13, {}), nullptr, {}},
      {frame(7, 14, {}), nullptr, {}},
      {frame(0xE001, 15, {}), nullptr, {}},
      {frame(0xBEEF, 16, {}), nullptr, {}},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    Bytes copy = c.message;
    link.recvIPCMessage(static_cast<uint32_t>(copy.size()), copy.data());
    std::fill(copy.begin(), copy.end(), 0xEE);  // the link keeps its own copy
    expected += c.handler != nullptr ? 1 : 0;
  }
  // A marker behind everything: once it arrived, the ignored ids are done too.
  Bytes marker = frame(6, 99, {});
  link.recvIPCMessage(12, marker.data());
  ASSERT_TRUE(link.waitForCalls(expected + 1));
  const auto calls = link.calls();
  ASSERT_EQ(calls.size(), expected + 1);
  size_t i = 0;
  for (const auto& c : cases) {
    if (c.handler == nullptr) {
      continue;
    }
    SCOPED_TRACE(c.handler);
    const auto& call = calls[i++];
    EXPECT_EQ(call.handler, c.handler);
    EXPECT_TRUE(call.onWorker);
    uint16_t handle = 0;
    std::memcpy(&handle, c.message.data() + 2, 2);
    EXPECT_EQ(call.msgHandle, handle);
    EXPECT_EQ(call.record, c.record);
    EXPECT_EQ(call.payload, Bytes(c.message.begin() + 12, c.message.end()));
  }
}

TEST(IpcLink, ShortNullAndPreStartMessagesAreDroppedWithTheirReason)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_TRACE);
  IpcHost host;
  RecordingLink link;
  Bytes ack = frame(3, 1, {1, 2, 3});
  link.notifyShutDown();  // before the start: nothing
  link.recvIPCMessage(12, ack.data());
  EXPECT_EQ(capture.count("Warning: recvIPCMessage Could not enqueue IPCDataMessage!"), 1u);

  link.notifyStartup();
  link.recvIPCMessage(11, ack.data());
  link.recvIPCMessage(12, nullptr);
  EXPECT_EQ(capture.count("Error: IPC message with invalid length (11) received!"), 1u);
  EXPECT_EQ(capture.count("Error: IPC message without data received!"), 1u);
  link.recvIPCMessage(12, ack.data());
  ASSERT_TRUE(link.waitForCalls(1));
  EXPECT_EQ(link.calls()[0].handler, "ack");
  EXPECT_TRUE(link.calls()[0].payload.empty());
}

// The host hands on malformed messages at the buses' pace: each kind is
// said once a period, the rest at debug priority.
TEST(IpcLink, MalformedMessagesOfTheHostAreSaidOnceAPeriodPerKind)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_DEBUG);
  IpcHost host;
  RecordingLink link;
  link.notifyStartup();
  Bytes ack = frame(3, 1, {1, 2, 3});
  for (int i = 0; i < 100; ++i) {
    link.recvIPCMessage(11, ack.data());
    link.recvIPCMessage(12, nullptr);
  }
  EXPECT_EQ(capture.count("Error: IPC message with invalid length (11) received!"), 1u);
  EXPECT_EQ(capture.count("Error: IPC message without data received!"), 1u);
  EXPECT_EQ(capture.count("IPC message with invalid length (11) received!"), 100u);
  EXPECT_TRUE(link.calls().empty());
}

TEST(IpcLink, RegistrationsAreCountedAndOnlyTheFirstAndLastGoOut)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_TRACE);
  IpcHost host;
  RecordingLink link;
  link.notifyStartup();
  Trivan_MessageParam_t param{};
  param.Register.msgId = 0x0001;
  param.Register.filter = 0x10;

  link.registerAtIPC(param);
  link.registerAtIPC(param);
  EXPECT_EQ(link.registrationCount(1, 0x10), 2u);
  ASSERT_EQ(host.sent().size(), 1u);
  link.unregisterAtIPC(param);
  EXPECT_EQ(host.sent().size(), 1u);
  link.unregisterAtIPC(param);
  link.unregisterAtIPC(param);  // not registered any more: a warning, nothing sent
  const auto sent = host.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(capture.count("Warning: Try to unregister a not registered message (msg: 0x1, filter: 0x10)"), 1u);
  EXPECT_EQ(capture.count("Trace: registerAtIPC msg: 0x1, filter: 0x10"), 2u);
  EXPECT_EQ(capture.count("Trace: unregisterAtIPC msg: 0x1, filter: 0x10"), 3u);

  const uint16_t ids[] = {0xE001, 0xE003};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(sent[k].target, 0x5452564Eu);
    EXPECT_EQ(sent[k].source, RecordingLink::kOwnAddress);
    ASSERT_EQ(sent[k].bytes.size(), 12u);
    uint16_t id = 0;
    std::memcpy(&id, sent[k].bytes.data(), 2);
    EXPECT_EQ(id, ids[k]);
    EXPECT_EQ(Bytes(sent[k].bytes.begin() + 4, sent[k].bytes.end()), (Bytes{1, 0, 0, 0, 0x10, 0, 0, 0}));
  }
  uint16_t first = 0, second = 0;
  std::memcpy(&first, sent[0].bytes.data() + 2, 2);
  std::memcpy(&second, sent[1].bytes.data() + 2, 2);
  EXPECT_EQ(static_cast<uint16_t>(first + 1), second);  // consecutive handles
}

TEST(IpcLink, ErrorAliveAndRequestMessagesByteForByte)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_TRACE);
  IpcHost host;
  RecordingLink link;
  link.notifyStartup();
  link.sendZRBErrorMessage(5, 7, 0x41);
  link.sendLsgStartMessage(0x30);
  EXPECT_EQ(capture.count("Debug: sendZRBErrorMessage: fctId=0x5, error=41"), 1u);
  EXPECT_EQ(capture.count("Trace: sendLsgStartMessage"), 1u);
  EXPECT_EQ(capture.count("Trace: privatelsg: 0x30"), 1u);
  const uint8_t data[] = {0xDE, 0xAD};
  link.sendZRBRequest(0x0A0B, 0x30, 3, ZrbReq_DataSetGet, ZrbDataType_Array, 2, data);
  link.sendZRBRequest(0x0A0C, 0x30, 3, ZrbReq_DataSetGet, ZrbDataType_Array, 2, nullptr);  // refused
  const auto sent = host.sent();
  ASSERT_EQ(sent.size(), 3u);
  Bytes error = sent[0].bytes;
  ASSERT_EQ(error.size(), 12u);
  EXPECT_EQ(Bytes(error.begin(), error.begin() + 2), (Bytes{4, 0}));
  EXPECT_EQ(Bytes(error.begin() + 4, error.end()), (Bytes{0x07, 0x05, 0x41, 0x04, 0, 0, 0, 0}));
  EXPECT_EQ(sent[1].bytes, (Bytes{7, 0, 0, 0, 0x30, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent[2].bytes, (Bytes{4, 0, 0x0B, 0x0A, 0x30, 3, 0, 3, 0, 0, 0, 0, 0xDE, 0xAD}));
  for (const auto& m : sent) {
    EXPECT_EQ(m.target, 0x5452564Eu);
    EXPECT_EQ(m.source, RecordingLink::kOwnAddress);
  }
}

TEST(IpcLink, HostRefusalsAndAMissingDispatcherSendNothing)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_ERROR);
  {
    IpcHost host;
    RecordingLink link;
    link.notifyStartup();
    Trivan_MessageParam_t param{};
    param.Register.msgId = 9;
    host.setAcquire(IpcHost::Acquire::Fail);
    link.sendLsgStartMessage(1);
    link.registerAtIPC(param);
    host.setAcquire(IpcHost::Acquire::NullBuffer);
    link.sendLsgStartMessage(1);  // silent
    link.unregisterAtIPC(param);
    EXPECT_TRUE(host.sent().empty());
    EXPECT_EQ(capture.count("Error: Failed to acquire message buffer"), 3u);
  }
  ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
  RecordingLink orphan;
  try {
    orphan.notifyStartup();
    ADD_FAILURE() << "started without a dispatcher";
  } catch (const Poco::NullPointerException& e) {
    EXPECT_EQ(e.message(), "Invalid OEMDispatcher");
  }
  EXPECT_EQ(capture.count("Fatal: missing oemdispatcher"), 1u);
  orphan.sendLsgStartMessage(1);
  EXPECT_EQ(capture.count("Critical: sendIPCMessage: no OEMDispatcher available!"), 1u);
  const auto start = std::chrono::steady_clock::now();
  orphan.notifyShutDown();  // the worker runs: it is ended all the same
  EXPECT_FALSE(orphan.getMessageSync().isRunning());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(IpcLink, ABurstOfOneKeyIsMappedOnceWithTheNewestBytes)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_DEBUG);
  IpcHost host;
  RecordingLink link;
  link.reduce = true;
  link.notifyStartup();
  link.blockWorker();
  for (uint32_t n = 0; n < 1000; ++n) {
    Bytes message = frame(1, static_cast<uint16_t>(n), {0x30, 7, ZrbInd_Data, ZrbDataType_UInt16},
                          {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
    link.recvIPCMessage(static_cast<uint32_t>(message.size()), message.data());
  }
  for (uint32_t n = 0; n < 3; ++n) {
    Bytes can = frame(5, 0, {0x23, 0x01, 0, 0}, {static_cast<uint8_t>(n)});
    link.recvIPCMessage(static_cast<uint32_t>(can.size()), can.data());
  }
  Bytes marker = frame(6, 0, {});  // not reducible: behind the burst at normal priority
  link.recvIPCMessage(12, marker.data());
  link.release();
  ASSERT_TRUE(link.waitForCalls(3));
  const auto calls = link.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].handler, "event");  // queued before the raw frames were stored
  EXPECT_EQ(calls[1].handler, "indication");
  EXPECT_EQ(calls[1].msgHandle, 999);
  EXPECT_EQ(calls[1].payload, (Bytes{0xE7, 0x03}));
  EXPECT_EQ(calls[2].handler, "can");
  EXPECT_EQ(calls[2].payload, (Bytes{2}));
  EXPECT_EQ(capture.count("Old Zrb Message with id [lsgId,fctId]: [48,7] was overridden"), 999u);
  EXPECT_EQ(capture.count("Old CAN Message with id: 291 was overridden"), 2u);
  EXPECT_EQ(capture.count("Could not"), 0u);

  // Once the key's queued message has run, the next frame of that key is
  // mapped again, not folded into the message that is gone.
  Bytes after = frame(1, 1000, {0x30, 7, ZrbInd_Data, ZrbDataType_UInt16}, {0x05, 0x00});
  link.recvIPCMessage(static_cast<uint32_t>(after.size()), after.data());
  ASSERT_TRUE(link.waitForCalls(4));
  const auto later = link.calls();
  ASSERT_EQ(later.size(), 4u);
  EXPECT_EQ(later[3].handler, "indication");
  EXPECT_EQ(later[3].msgHandle, 1000);
  EXPECT_EQ(later[3].payload, (Bytes{0x05, 0x00}));
  EXPECT_EQ(capture.count("was overridden"), 1001u);
}

TEST(IpcLink, RawFramesAtHighPriorityOvertakeNormalMessagesQueuedBeforeThem)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_DEBUG);
  IpcHost host;
  RecordingLink link;
  link.reduce = true;
  link.notifyStartup();
  link.blockWorker();
  Bytes event = frame(6, 0, {});  // normal priority, queued first
  link.recvIPCMessage(12, event.data());
  for (uint8_t n = 0; n < 2; ++n) {
    Bytes raw = frame(1, n, {0x30, 7, ZrbInd_Data, ZrbDataType_UInt8}, {n});
    link.recvIPCMessage(static_cast<uint32_t>(raw.size()), raw.data());
  }
  link.release();
  ASSERT_TRUE(link.waitForCalls(2));
  std::vector<std::string> order;
  for (const auto& line : capture.channel().lines()) {
    for (const char* mark : {"was overridden", "test handler event", "test handler indication"}) {
      if (line.text.find(mark) != std::string::npos) {
        order.push_back(mark);
      }
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"was overridden", "test handler event", "test handler indication"}));
}

// While the worker is held the host's messages wait, up to the bound in
// number or the bound in bytes; those past it are dropped, counted and said
// once, and the ones that waited are all handled once the worker goes on.
// Their shares come back: afterwards a message is taken again.
TEST(IpcLink, TheHostsMessagesWaitUpToABoundInNumberAndInBytes)
{
  using Link = Wexa::Mapping::MappingServiceDataHandler;
  const struct Case {
    const char* what;
    size_t payload;
    size_t fits;
  } cases[] = {
      {"by number", 0, Link::kMaxQueuedHostMessages},
      {"by bytes", 64 * 1024 - 12, Link::kMaxQueuedHostBytes / (64 * 1024)},
  };
  for (const Case& c : cases) {
    sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_WARNING);
    IpcHost host;
    RecordingLink link;
    link.notifyStartup();
    link.blockWorker();
    Bytes event = frame(6, 0, {}, Bytes(c.payload, 0xAB));
    // The host hands on far more than a period holds: said once.
    for (size_t n = 0; n < c.fits + 2003; ++n) {
      link.recvIPCMessage(static_cast<uint32_t>(event.size()), event.data());
    }
    EXPECT_EQ(link.droppedHostMessages(), 2003u) << c.what;
    EXPECT_EQ(capture.count("message(s) dropped so far"), 1u) << c.what;
    link.release();
    ASSERT_TRUE(link.waitForCalls(c.fits, std::chrono::seconds(30))) << c.what;
    ASSERT_TRUE(drained(link.getMessageSync()));
    EXPECT_EQ(link.calls().size(), c.fits) << c.what;
    link.recvIPCMessage(static_cast<uint32_t>(event.size()), event.data());
    EXPECT_TRUE(link.waitForCalls(c.fits + 1)) << c.what;
    EXPECT_EQ(link.droppedHostMessages(), 2003u) << c.what;
  }
}

TEST(IpcLink, ShutdownOvertakesAndDropsEveryStoredFrame)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_DEBUG);
  IpcHost host;
  RecordingLink link;
  link.reduce = true;
  link.notifyStartup();
  link.blockWorker();
  for (uint8_t fct = 0; fct < 50; ++fct) {
    Bytes zrb = frame(1, 0, {0x30, fct, ZrbInd_Data, ZrbDataType_UInt8}, {fct});
    link.recvIPCMessage(static_cast<uint32_t>(zrb.size()), zrb.data());
    Bytes can = frame(5, 0, {fct, 0x02, 0, 0}, {fct});
    link.recvIPCMessage(static_cast<uint32_t>(can.size()), can.data());
  }
  // The raw frames run first (high priority) and store their bytes; a
  // second blocker behind them holds the worker until the shutdown is
  // queued, ahead of the 100 pending processing messages.
  Poco::Event blocked;
  Poco::Event queued;
  link.getMessageSync().enqueueDataMessage(new sfw_mapping_test::BlockingMessage(blocked, queued),
                                           Wexa::Util::MESSAGE_PRIO_HIGH);
  link.release();
  blocked.wait(10000);
  std::thread stopper([&] { link.notifyShutDown(); });
  const bool waiting =
      nx::testing::eventually([&] { return capture.count("waiting for the message worker") == 1; });
  queued.set();
  stopper.join();
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(link.getMessageSync().isRunning());
  EXPECT_TRUE(link.calls().empty());
  // Every pending entry was found and removed: no "Could not delete".
  EXPECT_EQ(capture.count("Could not"), 0u);
  Bytes late = frame(3, 0, {});
  link.recvIPCMessage(12, late.data());
  EXPECT_EQ(capture.count("Could not enqueue IPCDataMessage!"), 1u);
}

TEST(IpcLink, IpcStatusFromTheHostReachesTheWorker)
{
  IpcHost host;
  RecordingLink link;
  link.notifyStartup();
  link.notifyStartup();  // started already: not subscribed twice
  sfwhost::Driver driver(host.dispatcher());
  ASSERT_TRUE(driver.ipcStatus(0x5452564E, Wexa_IPC_State_Available));
  ASSERT_TRUE(link.waitForCalls(1));
  Bytes marker = frame(6, 0, {});
  link.recvIPCMessage(12, marker.data());
  ASSERT_TRUE(link.waitForCalls(2));
  EXPECT_EQ(link.calls()[1].handler, "event");  // one status call only
  const auto call = link.calls()[0];
  EXPECT_EQ(call.handler, "status");
  EXPECT_TRUE(call.onWorker);
  EXPECT_EQ(call.record[4], 1);
  link.notifyShutDown();
  ASSERT_TRUE(driver.ipcStatus(0x5452564E, Wexa_IPC_State_Unavailable));  // unsubscribed: nothing
  EXPECT_EQ(link.calls().size(), 2u);
}

}  // namespace

namespace {

TEST(IpcLink, DiagnosisNoticesReachTheWorkerWithCopiesUntilTheShutdown)
{
  IpcHost host;
  Poco::SharedPtr<Wexa::Mapping::DataHandler::DiagnosisDataHandler> diagnosis(
      new Wexa::Mapping::DataHandler::DiagnosisDataHandler(&host.dispatcher()));
  ASSERT_TRUE(ApplicationServices::registerService(diagnosis));
  RecordingLink link;
  link.notifyStartup();
  // Another handler in the locator by now: the link still leaves the one it joined.
  ApplicationServices::unregisterService(diagnosis);

  Wexa::Mapping::Diagnosis::DiagnosticDataKey_t key{0x11, 0x22};
  diagnosis->NVMDataRead.notify(nullptr, key);
  std::vector<uint8_t> bytes{1, 2, 3};
  OEMInterface::NVMResultPayload written{NVMCmd_Write, NVM_Result_Success, 0x11, 0x22, 3, bytes.data()};
  diagnosis->NVMDataWritten.notify(nullptr, written);
  std::fill(bytes.begin(), bytes.end(), 0);  // the host's buffer is gone
  ASSERT_TRUE(link.waitForCalls(2));
  auto calls = link.calls();
  EXPECT_EQ(calls[0].handler, "diag-changed");
  EXPECT_EQ(calls[0].record, (Bytes{0x11, 0, 0, 0, 0x22, 0, 0, 0}));
  EXPECT_EQ(calls[1].handler, "diag-written");
  EXPECT_EQ(calls[1].payload, (Bytes{1, 2, 3}));
  EXPECT_TRUE(calls[1].onWorker);

  link.notifyShutDown();
  diagnosis->NVMDataRead.notify(nullptr, key);  // unsubscribed: nothing queued, nothing warned
  EXPECT_EQ(link.calls().size(), 2u);
}

}  // namespace

namespace {

// Another service's worker, on which the link queues its refreshes.
class CountingLink : public RecordingLink {
public:
  void refreshMappings() override { ++refreshes; }
  std::atomic<int> refreshes{0};
};

// Runs on `worker` a message that waits until the test lets it go.
void holdWorker(Wexa::Util::MessageSync& worker, Poco::Event& blocked, Poco::Event& release)
{
  worker.enqueueDataMessage(new sfw_mapping_test::BlockingMessage(blocked, release), Wexa::Util::MESSAGE_PRIO_URGENT);
  ASSERT_TRUE(blocked.tryWait(10000));
}

// Refreshes need a synchronized handler; with one of another service's
// worker they still run on the link's own, and one still queued when the
// link stops is dropped with its queue: the other worker never sees one, so
// none outlives its link.
TEST(IpcLink, ARefreshRunsOnTheLinksOwnWorkerAndGoesWithIt)
{
  IpcHost host;
  Poco::SharedPtr<OtherWorker> other(new OtherWorker);
  auto link = std::make_unique<CountingLink>();
  link->notifyStartup();
  link->processRefreshTimer();
  ASSERT_TRUE(drained(link->getMessageSync()));
  EXPECT_EQ(link->refreshes.load(), 0) << "no synchronized handler: no refresh";

  link->setSynchronizedServiceDataHandler(other);
  Poco::Event blocked;
  Poco::Event release;
  holdWorker(other->getMessageSync(), blocked, release);
  link->processRefreshTimer();
  ASSERT_TRUE(drained(link->getMessageSync()));
  EXPECT_EQ(link->refreshes.load(), 1) << "the refresh waited for the other worker";
  release.set();

  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_DEBUG);
  link->blockWorker();
  link->processRefreshTimer();  // queued behind the held message
  std::thread stopping([&] { link->notifyShutDown(); });
  // The shutdown is queued, ahead of the refresh.
  const bool queued = nx::testing::eventually(
      [&] { return capture.count("notifyShutDown: waiting for the message worker to drain") == 1; });
  link->release();
  stopping.join();
  ASSERT_TRUE(queued);
  EXPECT_EQ(link->refreshes.load(), 1);
  link->processRefreshTimer();  // stopped: refused
  link.reset();
  EXPECT_TRUE(drained(other->getMessageSync()));
}

// Ticks while the worker is held: the refresh the first one queued maps
// whatever is listed by then, the others queue none. Once it has started,
// the next tick queues a refresh again.
TEST(IpcLink, TicksWhileTheWorkerIsHeldQueueOneRefresh)
{
  IpcHost host;
  Poco::SharedPtr<OtherWorker> other(new OtherWorker);
  CountingLink link;
  link.notifyStartup();
  link.setSynchronizedServiceDataHandler(other);
  link.blockWorker();
  for (int tick = 0; tick < 5; ++tick) {
    link.processRefreshTimer();
  }
  link.release();
  ASSERT_TRUE(drained(link.getMessageSync()));
  EXPECT_EQ(link.refreshes.load(), 1);
  link.processRefreshTimer();
  ASSERT_TRUE(drained(link.getMessageSync()));
  EXPECT_EQ(link.refreshes.load(), 2);
}

// A link whose reducer's ticks are counted as they reach it.
class TickCountingLink : public CountingLink {
public:
  void processRefreshTimer() override
  {
    ++ticks;
    CountingLink::processRefreshTimer();
  }
  std::atomic<int> ticks{0};
};

// A refresh that reaches no link (this one never takes its list, as one
// whose service has stopped) must not keep the timer ticking: the shutdown
// stops it. It is disarmed, not ended: data listed again arms it.
TEST(IpcLink, TheShutdownStopsTheRefreshTimer)
{
  IpcHost host;
  Poco::SharedPtr<OtherWorker> other(new OtherWorker);
  TickCountingLink link;
  link.notifyStartup();
  link.setSynchronizedServiceDataHandler(other);
  link.getMessageFrequencyReducer().addDataToRefreshList({1, 1});
  ASSERT_TRUE(nx::testing::eventually([&] { return link.ticks.load() >= 2; }, std::chrono::seconds(10)));

  link.notifyShutDown();
  EXPECT_FALSE(link.getMessageFrequencyReducer().isRefreshTimerRunningOrRefreshMessageEnqueued());
  const int atShutdown = link.ticks.load();
  // Ten periods of the timer: a tick would have come many times over.
  EXPECT_FALSE(nx::testing::eventually([&] { return link.ticks.load() > atShutdown; }, std::chrono::seconds(1)));
  EXPECT_TRUE(drained(other->getMessageSync()));

  link.getMessageFrequencyReducer().addDataToRefreshList({1, 2});
  EXPECT_TRUE(nx::testing::eventually([&] { return link.ticks.load() > atShutdown; }, std::chrono::seconds(10)));
}

// A framework log target that holds the first thread writing a line with
// `fragment` there until released: a tick stopped at a known point.
class HoldingChannel : public Poco::Channel {
public:
  explicit HoldingChannel(std::string fragment) : m_fragment(std::move(fragment)) {}
  void log(const Poco::Message& message) override
  {
    if (message.getText().find(m_fragment) == std::string::npos) {
      return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_used) {
      return;
    }
    m_used = true;
    m_held = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_released; });
  }
  bool waitHeld()
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_held; });
  }
  void release()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

private:
  std::string m_fragment;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_used = false;
  bool m_held = false;
  bool m_released = false;
};

// True while thread `tid` of this process sleeps in a futex wait (a join,
// here), as the kernel reports it; false while it runs.
bool sleepsInFutex(pid_t tid)
{
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return number == SYS_futex;
}

// A link that a host destroys without a shutdown. Its CAN frames are
// reducible: the message that maps one takes it out of the link's store when
// it goes. A frame's mapping passes the gate, if one is set.
class UnstoppedLink : public sfw_mapping_test::QuietLink {
public:
  explicit UnstoppedLink(nx::testing::Gate& gate) : m_gate(&gate) {}

protected:
  void handleMessageCANReceived(uint16_t, const MsgParamCAN_t&, const uint8_t*, uint32_t) override
  {
    nx::testing::Gate* gate = m_gate;  // no member is read once held: the link is being destroyed
    gate->pass();
  }
  bool isReducableCanMessageAsync(uint32_t, const uint8_t* message, uint32_t& canId) override
  {
    canId = 0x123;
    return message[0] == Trivan_Message_CAN;
  }

private:
  nx::testing::Gate* m_gate;
};

// True while thread `tid` of this process sleeps in a futex wait (a join,
// here), twice 20 ms apart, as the kernel reports it.
bool staysInFutex(const std::atomic<pid_t>& tid);

// The link is destroyed without a shutdown while its worker maps the last
// frame (held there). The destruction ends the queue and waits for the
// worker, which, let go then, takes the frame out of the link's store: the
// store must still be there (under ASan a freed one shows).
TEST(IpcLink, TheDestructionOfALinkWaitsForTheMessageItsWorkerHandles)
{
  IpcHost host;
  std::unique_ptr<UnstoppedLink> link;
  std::jthread destroyer;
  nx::testing::Gate gate;  // goes first: the frame is let go before the destroyer is joined
  link = std::make_unique<UnstoppedLink>(gate);
  link->notifyStartup();

  Bytes can = frame(Trivan_Message_CAN, 0, {0x23, 0x01, 0, 0}, {1});
  link->recvIPCMessage(static_cast<uint32_t>(can.size()), can.data());
  ASSERT_TRUE(gate.wait_held());
  std::atomic<pid_t> destroyerTid{0};
  destroyer = std::jthread([&] {
    destroyerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    link.reset();
  });
  const bool destructionWaits = staysInFutex(destroyerTid);
  gate.open();
  destroyer.join();
  EXPECT_TRUE(destructionWaits);
  EXPECT_EQ(link, nullptr);
}

bool staysInFutex(const std::atomic<pid_t>& tid)
{
  return nx::testing::eventually(
      [&] {
        const pid_t id = tid.load();
        if (id == 0 || !sleepsInFutex(id)) {
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return sleepsInFutex(id);
      },
      std::chrono::seconds(10));
}

// The link is destroyed while its timer ticks. The tick is held in the
// link just before it copies the link's anchor, until the destruction waits
// for the timer's thread; then it goes on and must find the anchor still
// there (under ASan a freed one shows).
TEST(IpcLink, ATickThatMeetsTheDestructionOfItsLinkFindsWhatItReads)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_DEBUG);
  Poco::AutoPtr<HoldingChannel> hold(new HoldingChannel("zrb frequency reducer refresh timer elapsed"));
  Logging::Log::GetCompoundLogChannel().addChannel(Poco::AutoPtr<Poco::Channel>(hold.get(), true));
  struct Cleanup {
    HoldingChannel& hold;
    ~Cleanup()
    {
      hold.release();
      Logging::Log::GetCompoundLogChannel().removeChannel(Poco::AutoPtr<Poco::Channel>(&hold, true));
    }
  } cleanup{*hold};

  Poco::SharedPtr<OtherWorker> other(new OtherWorker);
  auto link = std::make_unique<CountingLink>();
  link->setSynchronizedServiceDataHandler(other);
  link->getMessageFrequencyReducer().addDataToRefreshList({1, 1});
  ASSERT_TRUE(hold->waitHeld());

  std::atomic<pid_t> destroyerTid{0};
  std::thread destroyer([&] {
    destroyerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    link.reset();
  });
  const bool destructionWaits = staysInFutex(destroyerTid);
  hold->release();
  destroyer.join();
  EXPECT_TRUE(destructionWaits);
  EXPECT_EQ(link, nullptr);
  // The refresh the tick queued finds no link and does nothing.
  EXPECT_TRUE(drained(other->getMessageSync()));
}

}  // namespace
