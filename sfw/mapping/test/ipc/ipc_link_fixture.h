/*
 * Lets a test stand on both sides of a link. Outgoing messages pass through the dispatcher's
 * callbacks: acquire lends a buffer, the link fills it, and send copies it into the host's list.
 * Incoming ones are built with frame(), handed to recvIPCMessage and end in a handler override,
 * where record() stores them. Host and link each guard their list with a mutex and signal
 * additions, so tests wait with a bound instead of sleeping. Create the host before starting a
 * link, since the start throws without a dispatcher; blockWorker() and drained() then control what
 * the worker has run.
 */
#pragma once

// A host with the two IPC functions (buffers from a pool it owns, sends
// recorded with their addresses), registered as the process's dispatcher,
// and a link whose handlers record what reached them on the worker.

#include "link_without_database.h"
#include "sfw/mapping/IpcFrame.h"

#include "OEMDispatcher.h"
#include "sfw/util/ApplicationServices.h"
#include "sfw/util/Logging.h"

#include <Poco/Event.h>
#include <Poco/Thread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sfw_mapping_test {

// One message as the link handed it to send: a copy of all its bytes, header included.
struct SentMessage {
  uint32_t target;
  uint32_t source;
  std::vector<uint8_t> bytes;
};

class IpcHost {
public:
  // NullBuffer reports success but hands out a null pointer, a case the link has to notice apart
  // from the failure code.
  enum class Acquire { Ok, Fail, NullBuffer };

  IpcHost() : m_dispatcher(new OEMInterface::OEMDispatcher)
  {
    // The functions are static; `this` is registered with them and comes back as their context
    // argument.
    m_dispatcher->registerCallback(IPC_AcquireMessageBuffer_Callback_ID, this,
                                   reinterpret_cast<const void*>(&IpcHost::acquire));
    m_dispatcher->registerCallback(IPC_SendMessage_Callback_ID, this, reinterpret_cast<const void*>(&IpcHost::send));
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
    // Registered only after both callbacks are in place, so whoever looks the dispatcher up finds
    // them.
    ApplicationServices::registerService(m_dispatcher);
  }
  ~IpcHost()
  {
    // The dispatcher is shared and may outlive the host, so its callbacks are cleared too: they
    // hold the address of this object.
    ApplicationServices::unregisterService(m_dispatcher);
    m_dispatcher->clearCallbacks();
  }
  IpcHost(const IpcHost&) = delete;
  IpcHost& operator=(const IpcHost&) = delete;

  OEMInterface::OEMDispatcher& dispatcher() { return *m_dispatcher; }
  void setAcquire(Acquire mode)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
  }
  // Returns a copy, so a test can read it while the worker or the test itself sends more.
  std::vector<SentMessage> sent() const
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
  }
  // Called with each message sent, under the host's lock (the host's
  // forwarding to the vehicle-bus software).
  void setForward(std::function<void(const SentMessage&)> forward)
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_forward = std::move(forward);
  }
  // True once at least `count` messages were sent in total, also if that was so before the call;
  // false when the bound runs out.
  bool waitForSent(size_t count, std::chrono::seconds bound = std::chrono::seconds(10))
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_sent.size() >= count; });
  }

private:
  static Wexa_IPC_Results_t acquire(const void* context, uint32_t minLength, uint8_t** messagePtr)
  {
    auto* self = static_cast<IpcHost*>(const_cast<void*>(context));
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (self->m_mode == Acquire::Fail) {
      return Wexa_IPC_Result_Fail;
    }
    if (self->m_mode == Acquire::NullBuffer) {
      *messagePtr = nullptr;
      return Wexa_IPC_Result_Success;
    }
    // Buffers stay until the host goes, and a deque does not move its elements when it grows, so
    // pointers given out earlier stay valid. The fill of 0xCC makes a byte the link forgot to
    // write differ from a zero.
    self->m_buffers.emplace_back(minLength, 0xCC);
    *messagePtr = self->m_buffers.back().data();
    return Wexa_IPC_Result_Success;
  }
  static Wexa_IPC_Results_t send(const void* context, uint32_t target, uint32_t source, uint32_t length,
                                 const uint8_t* message)
  {
    auto* self = static_cast<IpcHost*>(const_cast<void*>(context));
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_sent.push_back({target, source, std::vector<uint8_t>(message, message + length)});
    // The mutex is not recursive: m_forward must not call sent() or anything that sends through
    // this host on the same thread.
    if (self->m_forward) {
      self->m_forward(self->m_sent.back());
    }
    self->m_changed.notify_all();
    return Wexa_IPC_Result_Success;
  }

  Poco::SharedPtr<OEMInterface::OEMDispatcher> m_dispatcher;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::vector<uint8_t>> m_buffers;
  std::vector<SentMessage> m_sent;
  Acquire m_mode = Acquire::Ok;
  std::function<void(const SentMessage&)> m_forward;
};

struct HandlerCall {
  std::string handler;
  uint16_t msgHandle = 0;
  std::vector<uint8_t> record;  // the parameter record as the handler got it
  std::vector<uint8_t> payload;
  bool onWorker = false;
};

class RecordingLink : public LinkWithoutDatabase {
public:
  static constexpr uint32_t kOwnAddress = 0x4D415053;

  // Indications of LSG 0x30 are reducible by (LSG, function); CAN frames by id.
  bool reduce = false;

  // Stops the worker while the overrides and the members they use still exist; in a base class
  // destructor that would be too late. A link that never started or has already stopped takes this
  // call as well.
  ~RecordingLink() override { notifyShutDown(); }

  std::vector<HandlerCall> calls()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  bool waitForCalls(size_t count, std::chrono::seconds bound = std::chrono::seconds(10))
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_calls.size() >= count; });
  }
  // Holds the worker until release(): what arrives meanwhile waits in the queue.
  void blockWorker();
  // The event keeps the signal until a waiter takes it, so a release that comes before the worker
  // waits is not lost.
  void release() { m_release.set(); }

  using MappingServiceDataHandler::sendIPCMessage;
  using MappingServiceDataHandler::sendZRBRequest;


protected:
  // Keeps the parameter record as raw bytes, so that tests can compare every kind of message in
  // the same way. Record must be trivially copyable.
  template <class Record>
  void record(const char* name, uint16_t handle, const Record& param, const uint8_t* payload, uint32_t length)
  {
    HandlerCall call;
    call.handler = name;
    call.msgHandle = handle;
    call.record.resize(sizeof(Record));
    std::memcpy(call.record.data(), &param, sizeof(Record));
    // Handlers without a payload pass a null pointer with length 0.
    if (length != 0) {
      call.payload.assign(payload, payload + length);
    }
    // Worked out here because only the calling thread can tell whether it is the worker.
    call.onWorker = getMessageSync().getWorkerTID() == Poco::Thread::currentTid();
    // In the framework log too, so that tests see handler calls in order
    // with the link's own lines.
    if (Logging::Log::IsLogLevelActive(Poco::Message::PRIO_DEBUG)) {
      Logging::LogStream(Logging::Log::Logger(), Poco::Message::PRIO_DEBUG) << "test handler " << name << std::endl;
    }
    // Stored after the log line is written, so a test woken by waitForCalls already finds that
    // line in the log.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
    m_changed.notify_all();
  }

  // This override and those below add only the name under which a test looks for the call.
  void handleMessageCANReceived(uint16_t h, const MsgParamCAN_t& p, const uint8_t* d, uint32_t n) override
  {
    record("can", h, p, d, n);
  }
  void handleMessageEventReceived(uint16_t h, uint16_t code, const uint8_t* d, uint32_t n) override
  {
    // An event has a bare code instead of a parameter record, so the record is its two bytes:
    // 0x1234 is stored as {0x34, 0x12}.
    record("event", h, code, d, n);
  }
  void handleMessageZRBErrorReceived(uint16_t h, const MsgParamZRBErr_t& p, const uint8_t* d, uint32_t n) override
  {
    record("error", h, p, d, n);
  }
  void handleMessageZRBResultReceived(uint16_t h, const MsgParamZRBRes_t& p, const uint8_t* d, uint32_t n) override
  {
    record("result", h, p, d, n);
  }
  void handleMessageZRBIndicationReceived(uint16_t h, const MsgParamZRBInd_t& p, const uint8_t* d,
                                          uint32_t n) override
  {
    record("indication", h, p, d, n);
  }
  void handleMessageZRBRequestReceived(uint16_t h, const MsgParamZRBReq_t& p, const uint8_t* d, uint32_t n) override
  {
    record("request", h, p, d, n);
  }
  void handleMessageZRBAcknowledgeReceived(uint16_t h, const MsgParamZRBAck_t& p, const uint8_t* d,
                                           uint32_t n) override
  {
    record("ack", h, p, d, n);
  }
  void handleMessageRegisterReceiverConfirmationReceived(uint16_t h, const MsgParamRegister_t& p, const uint8_t* d,
                                                         uint32_t n) override
  {
    record("register-cnf", h, p, d, n);
  }
  void handleMessageUnregisterReceiverConfirmationReceived(uint16_t h, const MsgParamRegister_t& p,
                                                           const uint8_t* d, uint32_t n) override
  {
    record("unregister-cnf", h, p, d, n);
  }
  void handleMessageZRBLsgEventReceived(uint16_t h, const MsgParamLsgEvent_t& p, const uint8_t* d,
                                        uint32_t n) override
  {
    record("lsg-event", h, p, d, n);
  }
  void handleDiagnosticDataChanged(const Wexa::Mapping::Diagnosis::DiagnosticDataKey_t& key) override
  {
    // Diagnosis and status notices carry no message handle; they are recorded with 0.
    record("diag-changed", 0, key, nullptr, 0);
  }
  void handleDiagnosticDataWritten(const OEMInterface::NVMResultPayload& payload) override
  {
    // Takes only the plain values out of the notice, each as 32 bits. The buffer is recorded by
    // content as the payload, since its address would say nothing to a test.
    struct {
      uint32_t nameSpace;
      uint32_t key;
      uint32_t result;
    } written{payload.name_space, payload.key, static_cast<uint32_t>(payload.result)};
    record("diag-written", 0, written, payload.buffer, payload.length);
  }
  void handleIPCStatusChanged(uint32_t moduleAddress, bool isAvailable) override
  {
    // The flag lies at offset 4, behind the address. The bytes after it are padding, so a test
    // should compare single bytes here and not the whole record.
    struct {
      uint32_t address;
      uint8_t available;
    } status{moduleAddress, static_cast<uint8_t>(isAvailable)};
    record("status", 0, status, nullptr, 0);
  }
  bool isReducibleZrbMessageAsync(uint32_t, const uint8_t* message, Wexa::Mapping::ZrbMsgStoreKey& key) override
  {
    // The id has 16 bits, so both bytes count: 0xE001 also has the low byte 1 but is no
    // indication.
    if (!reduce || message[0] != Trivan_Message_ZRB_Indication || message[1] != 0) {
      return false;
    }
    // The parameters start at offset 4, with the LSG first and the function next.
    key = {message[4], message[5]};
    return true;
  }
  bool isReducableCanMessageAsync(uint32_t, const uint8_t* message, uint32_t& canId) override
  {
    if (!reduce || message[0] != Trivan_Message_CAN || message[1] != 0) {
      return false;
    }
    // Copied because the bytes need not be aligned for a uint32_t; {0x23, 0x01, 0, 0} gives 0x123,
    // which is 291.
    std::memcpy(&canId, message + 4, sizeof(canId));
    return true;
  }
  uint32_t getOwnIPCAddress() override { return kOwnAddress; }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<HandlerCall> m_calls;
  // BlockingMessage holds references to both events, so they must last until the worker has left
  // it.
  Poco::Event m_release;
  Poco::Event m_blocked;
};

// A message the worker runs until the test lets it go.
class BlockingMessage : public Wexa::Util::DataMessageBase {
public:
  BlockingMessage(Poco::Event& blocked, Poco::Event& release) : m_blocked(blocked), m_release(release) {}
  void processData() override
  {
    // Tells the waiting test that the worker is now inside this message, before the wait begins.
    m_blocked.set();
    // Bounded, so a test that ends without a release holds the worker for at most 30 seconds.
    m_release.tryWait(30000);
  }

private:
  Poco::Event& m_blocked;
  Poco::Event& m_release;
};

// Defined down here because it needs the complete BlockingMessage.
inline void RecordingLink::blockWorker()
{
  // Clears a release() that no message took; otherwise the new one would run straight through.
  m_release.reset();
  // Urgent, so that it gets ahead of messages already waiting at a lower priority.
  getMessageSync().enqueueDataMessage(new BlockingMessage(m_blocked, m_release), Wexa::Util::MESSAGE_PRIO_URGENT);
  // Returns once the worker is held, so that what a test sends next is sure to wait. Poco throws
  // when the time runs out, which fails the test at this point.
  m_blocked.wait(10000);
}

// A message as the vehicle-bus software sends it.
inline std::vector<uint8_t> frame(uint16_t id, uint16_t handle, std::vector<uint8_t> param,
                                  std::vector<uint8_t> payload = {})
{
  // Offsets: id at 0, handle at 2, parameters from 4 to 11, payload from 12. What is not given
  // stays zero.
  std::vector<uint8_t> bytes(12, 0);
  std::memcpy(bytes.data(), &id, 2);
  std::memcpy(bytes.data() + 2, &handle, 2);
  // Brings the parameters to exactly eight bytes, the number copied next; shorter ones are padded
  // with zeros, longer ones cut.
  param.resize(8, 0);
  std::memcpy(bytes.data() + 4, param.data(), 8);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// True once everything queued on `worker` before has run. The marker shares
// its event, which the worker may still touch after the waiter woke.
inline bool drained(Wexa::Util::MessageSync& worker)
{
  class Marker : public Wexa::Util::DataMessageBase {
  public:
    explicit Marker(std::shared_ptr<Poco::Event> reached) : m_reached(std::move(reached)) {}
    void processData() override { m_reached->set(); }

  private:
    std::shared_ptr<Poco::Event> m_reached;
  };
  const auto reached = std::make_shared<Poco::Event>();
  auto* marker = new Marker(reached);
  // At normal priority the marker runs after what already waits at normal or higher priority.
  if (!worker.enqueueDataMessage(marker, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
    // The queue takes the marker over only when it accepts it; after a refusal it is still ours to
    // give back.
    marker->release();
    return false;
  }
  // False after ten seconds, so a stuck worker fails the caller's check instead of hanging the
  // test.
  return reached->tryWait(10000);
}

// A synchronized service data handler with a worker of its own: refreshes
// run there, off the link's worker.
class OtherWorker : public Wexa::Mapping::ISynchronizedServiceDataHandler {
public:
  OtherWorker() { m_sync.start(); }
  // Stopped before m_sync is destroyed, so the worker does not run on a queue that is going away.
  ~OtherWorker() override { m_sync.stop(); }
  Wexa::Util::MessageSync& getMessageSync() override { return m_sync; }

private:
  Wexa::Util::MessageSync m_sync;
};

}  // namespace sfw_mapping_test
