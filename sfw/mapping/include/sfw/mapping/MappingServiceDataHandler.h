#pragma once

// The link of one mapping service to the vehicle-bus software: IPC messages
// from the host are copied onto the service's own worker (a MessageSync) and
// decoded there into one handler call per message kind; bursts of data the
// service declares reducible cost one run per key; ZRB requests, errors,
// the LSG start message and the receiver (un)registrations go out through
// the host dispatcher's IPC calls.
//
// Threads: recvIPCMessage and the two reducibility tests run on the host's
// IPC thread (the tests may only read the message); the IPC status runs on
// whichever thread the host raises it; the refresh tick on the reducer's
// timer thread. All of them only queue. Every *Sync operation, the message
// handlers, the refreshes, the stores, the registration counts and the sends
// run on the worker. notifyStartup/notifyShutDown run on the owner's thread.

#include "Wexa/Mapping/IServiceDataHandler.h"
#include "sfw/mapping/DataHandler/DiagnosticData.h"
#include "sfw/mapping/DataLayer/DataFrequencyReducerTemplate.h"
#include "sfw/mapping/DataLayer/IDataFrequencyReducerTimer.h"
#include "sfw/mapping/ISynchronizedServiceDataHandler.h"
#include "sfw/mapping/IZrbMsgDataHandler.h"
#include "sfw/mapping/TrivanMessages.h"
#include "sfw/mapping/ZrbMsgStoreKey.h"
#include "sfw/util/IUncopyable.h"
#include "sfw/util/LogPace.h"
#include "sfw/util/Message/CallSync.h"
#include "sfw/util/Message/MessageSync.h"
#include "sfw/util/SimpleRegistration.h"

#include <Poco/SharedPtr.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace OEMInterface {
class OEMDispatcher;
struct IPCStatusPayload;
struct NVMResultPayload;
}  // namespace OEMInterface

namespace Wexa {
namespace Mapping {

class IPCDataMessage;
class ZrbRawDataMessage;
class ZrbQueuedDataMessage;
class ZrbRefreshDataMessage;
class CANRawDataMessage;
class CANQueuedDataMessage;
class ShutdownDataMessage;
class NVMChangedDataMessage;
class NVMWrittenDataMessage;
class HostInputBudget;
namespace DataHandler {
class DiagnosisDataHandler;
}

class MappingServiceDataHandler : public IZrbMsgDataHandler,
                                  public IIPCReceiver,
                                  public IServiceDataHandler,
                                  public ISynchronizedServiceDataHandler,
                                  public Wexa::Util::IUncopyable,
                                  public DataLayer::IDataFrequencyReducerTimer {
public:
  typedef IZrbMsgDataHandler::MessageBufferPtr MessageBufferPtr;
  typedef std::map<uint32_t, MessageBufferPtr> CanMessageMap;
  typedef std::map<ZrbMsgStoreKey, MessageBufferPtr> ZrbMessageMap;
  typedef std::pair<uint32_t, uint32_t> registrationKey;  // (message id, filter)

  // How long notifyShutDown waits for the worker to drain before it gives up
  // (and says so): a handler that never returns must not hang the host.
  static constexpr std::chrono::milliseconds kShutdownWaitBound{10000};
  // The host's messages waiting for the worker: at most this many and this
  // many bytes. Past either bound a message is dropped, said and counted.
  static constexpr uint32_t kMaxQueuedHostMessages = 4096;
  static constexpr uint64_t kMaxQueuedHostBytes = uint64_t(16) << 20;

  MappingServiceDataHandler();
  ~MappingServiceDataHandler() override;

  void notifyStartup();
  void notifyShutDown();

  void registerAtIPC(Trivan_MessageParam_t param);
  void unregisterAtIPC(Trivan_MessageParam_t param);
  void sendLsgStartMessage(uint8_t lsgId);
  virtual void sendZRBRequest(uint16_t msgHandle, uint8_t lsgId, uint8_t fctId, uint8_t request, uint8_t dataType,
                              uint32_t dataLength, const uint8_t* pData);
  virtual void sendZRBErrorMessage(uint8_t fctId, uint8_t lsgId, uint8_t error);

  void recvIPCMessage(uint32_t length, uint8_t* message) override;
  // The host's messages dropped so far because the worker had too many
  // waiting.
  uint64_t droppedHostMessages() const;
  Wexa::Util::MessageSync& getMessageSync() override { return m_messageSync; }
  DataLayer::ZrbMessageFrequencyReducer& getMessageFrequencyReducer() { return m_messageFrequencyReducer; }
  // Refreshes are queued only while a handler is set, and always on this
  // link's own worker, which feeds the units they map.
  void setSynchronizedServiceDataHandler(Poco::SharedPtr<ISynchronizedServiceDataHandler> handler);
  void processRefreshTimer() override;
  virtual void refreshMappings() {}

  // Registration count of (message id, filter); for the worker thread only.
  uint32_t registrationCount(uint16_t msgId, uint32_t filter) const;

protected:
  friend class IPCDataMessage;
  friend class ZrbRawDataMessage;
  friend class ZrbQueuedDataMessage;
  friend class ZrbRefreshDataMessage;
  friend class CANRawDataMessage;
  friend class CANQueuedDataMessage;
  friend class ShutdownDataMessage;
  friend class NVMChangedDataMessage;
  friend class NVMWrittenDataMessage;

  void sendZRBRequest(uint16_t msgHandle, MsgParamZRBReq_t requestParam, uint32_t dataLength, const uint8_t* pData);
  // length counts the payload only.
  void sendIPCMessage(Trivan_MessageHeader_t header, uint32_t length, const uint8_t* payload);

  void processIPCMessageSync(uint32_t length, uint8_t* message);
  void processCANRawDataSync(uint32_t messageId, MessageBufferPtr& buffer);
  void processCANQueuedDataSync(uint32_t messageId);
  void destroyCANQueuedDataSync(uint32_t messageId);
  void processZrbRawDataSync(ZrbMsgStoreKey key, MessageBufferPtr& buffer) override;
  void processZrbQueuedDataSync(ZrbMsgStoreKey key) override;
  void destroyZrbQueuedDataSync(ZrbMsgStoreKey key) override;
  void processShutDownSync();
  void processDiagnosticDataChangedSync(Diagnosis::DiagnosticDataKey_t& key);
  void processDiagnosticDataWrittenSync(OEMInterface::NVMResultPayload& payload);

  virtual void handleMessageCANReceived(uint16_t msgHandle, const MsgParamCAN_t& param, const uint8_t* payload,
                                        uint32_t payloadLength) = 0;
  virtual void handleMessageEventReceived(uint16_t msgHandle, uint16_t eventCode, const uint8_t* payload,
                                          uint32_t payloadLength) = 0;
  virtual void handleMessageZRBErrorReceived(uint16_t msgHandle, const MsgParamZRBErr_t& param,
                                             const uint8_t* payload, uint32_t payloadLength) = 0;
  virtual void handleMessageZRBResultReceived(uint16_t msgHandle, const MsgParamZRBRes_t& param,
                                              const uint8_t* payload, uint32_t payloadLength) = 0;
  virtual void handleMessageZRBIndicationReceived(uint16_t msgHandle, const MsgParamZRBInd_t& param,
                                                  const uint8_t* payload, uint32_t payloadLength) = 0;
  virtual void handleMessageZRBRequestReceived(uint16_t msgHandle, const MsgParamZRBReq_t& param,
                                               const uint8_t* payload, uint32_t payloadLength) = 0;
  virtual void handleMessageZRBAcknowledgeReceived(uint16_t msgHandle, const MsgParamZRBAck_t& param,
                                                   const uint8_t* payload, uint32_t payloadLength) = 0;
  virtual void handleMessageRegisterReceiverConfirmationReceived(uint16_t msgHandle, const MsgParamRegister_t& param,
                                                                 const uint8_t* payload, uint32_t payloadLength) = 0;
  virtual void handleMessageUnregisterReceiverConfirmationReceived(uint16_t msgHandle,
                                                                   const MsgParamRegister_t& param,
                                                                   const uint8_t* payload, uint32_t payloadLength) = 0;
  virtual void handleMessageZRBLsgEventReceived(uint16_t msgHandle, const MsgParamLsgEvent_t& param,
                                                const uint8_t* payload, uint32_t payloadLength) = 0;
  virtual void handleIPCStatusChanged(uint32_t moduleAddress, bool isAvailable) = 0;
  virtual void handleDiagnosticDataChanged(const Diagnosis::DiagnosticDataKey_t& key) = 0;
  // Here only a debug line.
  virtual void handleDiagnosticDataWritten(const OEMInterface::NVMResultPayload& payload);

  virtual void processServiceShutDownSync() {}
  virtual void serviceStarted() {}
  // Host thread: may only read the message. True puts it under the key.
  virtual bool isReducibleZrbMessageAsync(uint32_t length, const uint8_t* message, ZrbMsgStoreKey& key);
  virtual bool isReducableCanMessageAsync(uint32_t length, const uint8_t* message, uint32_t& canId);
  virtual uint32_t getOwnIPCAddress() = 0;

private:
  void receiveIPCStatusChanged(OEMInterface::IPCStatusPayload& payload);
  void processIPCStatusChangedSync(const OEMInterface::IPCStatusPayload& payload);
  void sendRegistrationMessageToIPC(bool doRegister, Trivan_MessageParam_t param);
  void receiveDiagnosticDataChanged(const void* sender, Diagnosis::DiagnosticDataKey_t& key);
  void receiveDiagnosticDataWritten(const void* sender, OEMInterface::NVMResultPayload& payload);
  void registerDiagnosisCallbacks();
  // Leaves the handler it subscribed to, whatever the locator holds by then.
  void unregisterDiagnosisCallbacks();
  void unsubscribeIPCStatus();
  // Disarms the refresh timer: once it returns no tick queues a refresh
  // until data is listed again (a tick under way has ended).
  void stopRefreshTimer();

  // What the worker's messages use, processed or only destroyed, comes
  // before the queue: the queue's end joins the worker (which drains what
  // is left) before any of it goes. The wait in the destructor is bounded
  // and does not stand for that join.
  Poco::SharedPtr<OEMInterface::OEMDispatcher> m_dispatcher;  // held while subscribed
  Poco::SharedPtr<DataHandler::DiagnosisDataHandler> m_diagnosisHandler;  // held while subscribed
  Poco::FastMutex m_diagnosisMutex;  // subscribe on the owner's thread, leave on the worker
  CanMessageMap m_canMessageStore;
  ZrbMessageMap m_ZrbMessageMap;
  Wexa::Util::SimpleRegistration<registrationKey> m_ipcRegistrationMap;
  std::atomic<bool> m_refreshQueued{false};  // a ZRB refresh waits in the queue
  std::shared_ptr<HostInputBudget> m_hostInput;  // shared with the host's queued messages
  // The host hands on the buses' messages at their pace: a malformed one
  // (per kind), one dropped past the bound and one the queue refused are
  // said once a period, with the count of the others.
  std::array<Wexa::Util::LogPace, 5> m_malformedPaces; // by IpcFrameError
  Wexa::Util::LogPace m_droppedPace;
  Wexa::Util::LogPace m_refusedPace;
  Wexa::Util::MessageSync m_messageSync;
  Wexa::Util::CallSyncFunctor<MappingServiceDataHandler> m_callSyncFunctor;
  Poco::FastMutex m_synchronizedHandlerMutex;  // the tick reads it on the timer thread
  Poco::SharedPtr<ISynchronizedServiceDataHandler> m_synchronizedServiceDataHandler;
  bool m_started = false;
  bool m_subscribedToIPCStatus = false;
  // Last: destroyed first, so that its timer thread has ended before
  // anything its tick reads (the queue, the synchronized handler) goes.
  DataLayer::ZrbMessageFrequencyReducer m_messageFrequencyReducer;
};

}  // namespace Mapping
}  // namespace Wexa
