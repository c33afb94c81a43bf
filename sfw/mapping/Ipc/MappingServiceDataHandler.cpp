#include "sfw/mapping/MappingServiceDataHandler.h"

#include "Ipc/MappingDataMessages.h"
#include "Ipc/MappingLog.h"
#include "sfw/mapping/DataHandler/DiagnosisDataHandler.h"
#include "sfw/mapping/IPCMessageHandleGenerator.h"
#include "sfw/mapping/IpcFrame.h"
#include "sfw/util/ApplicationServices.h"
#include "sfw/util/DebugUtils.h"

#include "OEMDispatcher.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Thread.h>

#include <cstring>
#include <iomanip>
#include <sstream>

namespace Wexa {
namespace Mapping {

namespace {

std::string hex(uint32_t value, bool prefix)
{
  std::ostringstream text;
  text << (prefix ? "0x" : "") << std::uppercase << std::hex << value;
  return text.str();
}

std::string zrbKeyText(const ZrbMsgStoreKey& key)
{
  return "[" + std::to_string(key.lsgId) + "," + std::to_string(key.fctId) + "]";
}

}  // namespace

MappingServiceDataHandler::MappingServiceDataHandler()
    : m_hostInput(std::make_shared<HostInputBudget>(kMaxQueuedHostMessages, kMaxQueuedHostBytes)),
      m_callSyncFunctor(this, Wexa::Util::CallSync::Ptr(new Wexa::Util::CallSync(m_messageSync))),
      m_messageFrequencyReducer(*this)
{
}

void MappingServiceDataHandler::stopRefreshTimer()
{
  m_messageFrequencyReducer.stopRefreshTimer();
}

MappingServiceDataHandler::~MappingServiceDataHandler()
{
  try {
    unregisterDiagnosisCallbacks();
    unsubscribeIPCStatus();
    // Destroyed without a shutdown: close the queue so that what is left is
    // only destroyed (which touches nothing but the stores), and let the
    // worker drain before the stores go. The members go only after the
    // worker has: past the bound it is said, and still waited for.
    if (m_messageSync.isRunning()) {
      m_messageSync.stop();
      if (!m_messageSync.waitUntilEnded(kShutdownWaitBound)) {
        // The queue's end joins the worker before the stores go.
        mappingLog(Poco::Message::PRIO_ERROR, "~MappingServiceDataHandler: the message worker is still running after " +
                                                  std::to_string(kShutdownWaitBound.count()) +
                                                  " ms; waiting for it before the link goes");
      }
    }
  } catch (...) {
  }
}

void MappingServiceDataHandler::notifyStartup()
{
  if (m_started) {
    return;  // one worker and one subscription per start
  }
  // Published before the worker starts: the worker's sends read it.
  m_dispatcher = ApplicationServices::getService<OEMInterface::OEMDispatcher>();
  m_messageSync.start();
  m_started = true;
  if (m_dispatcher.isNull()) {
    mappingLog(Poco::Message::PRIO_FATAL, "missing oemdispatcher");
    throw Poco::NullPointerException("Invalid OEMDispatcher");
  }
  m_dispatcher->IPCStatusChanged += Poco::delegate(this, &MappingServiceDataHandler::receiveIPCStatusChanged);
  m_subscribedToIPCStatus = true;
  registerDiagnosisCallbacks();
  serviceStarted();
}

void MappingServiceDataHandler::unsubscribeIPCStatus()
{
  if (m_subscribedToIPCStatus && !m_dispatcher.isNull()) {
    m_dispatcher->IPCStatusChanged -= Poco::delegate(this, &MappingServiceDataHandler::receiveIPCStatusChanged);
  }
  m_subscribedToIPCStatus = false;
}

void MappingServiceDataHandler::notifyShutDown()
{
  if (!m_started) {
    return;
  }
  unsubscribeIPCStatus();
  auto* message = new ShutdownDataMessage(this);
  if (m_messageSync.enqueueDataMessage(message, Wexa::Util::MESSAGE_PRIO_URGENT)) {
    mappingLog(Poco::Message::PRIO_DEBUG, "notifyShutDown: waiting for the message worker to drain");
    if (!m_messageSync.waitUntilEnded(kShutdownWaitBound)) {
      mappingLog(Poco::Message::PRIO_ERROR, "notifyShutDown: the message worker did not end within " +
                                                std::to_string(kShutdownWaitBound.count()) + " ms");
    }
  } else {
    message->release();  // refused: still ours
  }
  // Refreshes would reach no link now: the timer stops with the service
  // (also when the worker could not take the shutdown).
  stopRefreshTimer();
  m_started = false;
}

void MappingServiceDataHandler::processShutDownSync()
{
  unregisterDiagnosisCallbacks();
  processServiceShutDownSync();
  // The last handler the worker runs: nothing lists data for the timer
  // after it.
  stopRefreshTimer();
  m_messageSync.stop();
}

uint32_t MappingServiceDataHandler::registrationCount(uint16_t msgId, uint32_t filter) const
{
  return m_ipcRegistrationMap.registrationCount(registrationKey(msgId, filter));
}

void MappingServiceDataHandler::registerAtIPC(Trivan_MessageParam_t param)
{
  const registrationKey key(param.Register.msgId, param.Register.filter);
  mappingLogLazy(Poco::Message::PRIO_TRACE, [&] {
    return "registerAtIPC msg: " + hex(key.first, true) + ", filter: " + hex(key.second, true);
  });
  m_ipcRegistrationMap.register_(key);
  if (m_ipcRegistrationMap.registrationCount(key) == 1) {
    sendRegistrationMessageToIPC(true, param);
  }
}

void MappingServiceDataHandler::unregisterAtIPC(Trivan_MessageParam_t param)
{
  const registrationKey key(param.Register.msgId, param.Register.filter);
  mappingLogLazy(Poco::Message::PRIO_TRACE, [&] {
    return "unregisterAtIPC msg: " + hex(key.first, true) + ", filter: " + hex(key.second, true);
  });
  if (!m_ipcRegistrationMap.contains(key)) {
    mappingLog(Poco::Message::PRIO_WARNING, "Try to unregister a not registered message (msg: " +
                                                hex(key.first, true) + ", filter: " + hex(key.second, true) + ")");
    return;
  }
  m_ipcRegistrationMap.unregister(key);
  if (!m_ipcRegistrationMap.contains(key)) {
    sendRegistrationMessageToIPC(false, param);
  }
}

void MappingServiceDataHandler::sendRegistrationMessageToIPC(bool doRegister, Trivan_MessageParam_t param)
{
  if (m_dispatcher.isNull()) {
    return;
  }
  uint8_t* buffer = nullptr;
  if (m_dispatcher->callIPCAcquireMessageBuffer(kIpcHeaderLength, &buffer) != Wexa_IPC_Result_Success ||
      buffer == nullptr) {
    mappingLog(Poco::Message::PRIO_ERROR, "Failed to acquire message buffer");
    return;
  }
  Trivan_MessageHeader_t header{};
  header.msgId = doRegister ? Trivan_Message_RegisterReceiver : Trivan_Message_UnRegisterReceiver;
  header.msgHandle = IPCMessageHandleGenerator::nextValue();
  header.msgParam = param;
  writeIpcHeader(header, buffer);
  m_dispatcher->callIPCSendMessage(kTrivanIpcModuleAddress, getOwnIPCAddress(), kIpcHeaderLength, buffer);
}

void MappingServiceDataHandler::sendIPCMessage(Trivan_MessageHeader_t header, uint32_t length, const uint8_t* payload)
{
  if (m_dispatcher.isNull()) {
    mappingLog(Poco::Message::PRIO_CRITICAL, "sendIPCMessage: no OEMDispatcher available!");
    return;
  }
  if (payload == nullptr && length != 0) {
    mappingLog(Poco::Message::PRIO_ERROR,
               "sendIPCMessage: a payload length of " + std::to_string(length) + " without data, nothing sent");
    return;
  }
  uint32_t total = 0;
  if (!ipcMessageLength(length, total)) {
    mappingLog(Poco::Message::PRIO_ERROR,
               "sendIPCMessage: payload of " + std::to_string(length) + " bytes too long, nothing sent");
    return;
  }
  uint8_t* buffer = nullptr;
  if (m_dispatcher->callIPCAcquireMessageBuffer(total, &buffer) != Wexa_IPC_Result_Success) {
    mappingLog(Poco::Message::PRIO_ERROR, "Failed to acquire message buffer");
    return;
  }
  if (buffer == nullptr) {
    return;
  }
  writeIpcHeader(header, buffer);
  if (length != 0) {
    std::memcpy(buffer + kIpcHeaderLength, payload, length);
  }
  m_dispatcher->callIPCSendMessage(kTrivanIpcModuleAddress, getOwnIPCAddress(), total, buffer);
}

void MappingServiceDataHandler::sendZRBRequest(uint16_t msgHandle, uint8_t lsgId, uint8_t fctId, uint8_t request,
                                               uint8_t dataType, uint32_t dataLength, const uint8_t* pData)
{
  MsgParamZRBReq_t record{lsgId, fctId, request, dataType};
  sendZRBRequest(msgHandle, record, dataLength, pData);
}

void MappingServiceDataHandler::sendZRBRequest(uint16_t msgHandle, MsgParamZRBReq_t requestParam,
                                               uint32_t dataLength, const uint8_t* pData)
{
  Trivan_MessageHeader_t header{};
  header.msgId = Trivan_Message_ZRB_Request;
  header.msgHandle = msgHandle;
  header.msgParam.ZRB.Req = requestParam;
  sendIPCMessage(header, dataLength, pData);
}

void MappingServiceDataHandler::sendZRBErrorMessage(uint8_t fctId, uint8_t lsgId, uint8_t error)
{
  mappingLogLazy(Poco::Message::PRIO_DEBUG, [&] {
    return "sendZRBErrorMessage: fctId=0x" + hex(fctId, false) + ", error=" + hex(error, false);
  });
  Trivan_MessageHeader_t header{};
  header.msgId = Trivan_Message_ZRB_Request;
  header.msgHandle = IPCMessageHandleGenerator::nextValue();
  header.msgParam.ZRB.Err = {lsgId, fctId, error, ZrbDataType_Error};
  sendIPCMessage(header, 0, nullptr);
}

void MappingServiceDataHandler::sendLsgStartMessage(uint8_t lsgId)
{
  mappingLog(Poco::Message::PRIO_TRACE, "sendLsgStartMessage");
  mappingLogLazy(Poco::Message::PRIO_TRACE, [&] { return "privatelsg: " + hex(lsgId, true); });
  Trivan_MessageHeader_t header{};
  header.msgId = Trivan_Message_ALIVE_IND;
  header.msgHandle = 0;
  header.msgParam.Alive.lsgId = lsgId;
  sendIPCMessage(header, 0, nullptr);
}

void MappingServiceDataHandler::recvIPCMessage(uint32_t length, uint8_t* message)
{
  static std::once_flag named;
  std::call_once(named, [] { DebugUtils::setThreadName("IPCinc", "MappingServiceDataHandler::recvIPCMessage"); });
  mappingLog(Poco::Message::PRIO_TRACE, "recvIPCMessage");
  IpcFrameView view;
  const IpcFrameError error = decodeIpcFrame(message, length, view);
  if (error != IpcFrameError::None) {
    mappingLog(Poco::Message::PRIO_ERROR, describeIpcFrameError(error, length));
    return;
  }
  if (!m_hostInput->take(length)) {
    const uint64_t dropped = m_hostInput->dropped();
    if (dropped == 1 || dropped % 1000 == 0) {
      mappingLog(Poco::Message::PRIO_WARNING,
                 "recvIPCMessage: too much waits for the message worker (at most " +
                     std::to_string(kMaxQueuedHostMessages) + " messages, " + std::to_string(kMaxQueuedHostBytes) +
                     " bytes), " + std::to_string(dropped) + " message(s) dropped so far");
    }
    return;
  }
  HostInputTicket ticket(m_hostInput, length);
  ZrbMsgStoreKey key;
  uint32_t canId = 0;
  if (isReducibleZrbMessageAsync(length, message, key)) {
    auto* data = new ZrbRawDataMessage(this, length, message, key, std::move(ticket));
    if (!m_messageSync.enqueueDataMessage(data, Wexa::Util::MESSAGE_PRIO_HIGH)) {
      data->release();
      mappingLog(Poco::Message::PRIO_WARNING, "recvIPCMessage Could not enqueue ZrbRawDataMessage!");
    }
  } else if (isReducableCanMessageAsync(length, message, canId)) {
    auto* data = new CANRawDataMessage(this, length, message, canId, std::move(ticket));
    if (!m_messageSync.enqueueDataMessage(data, Wexa::Util::MESSAGE_PRIO_HIGH)) {
      data->release();
      mappingLog(Poco::Message::PRIO_WARNING, "recvIPCMessage Could not enqueue CANRawDataMessage!");
    }
  } else {
    auto* data = new IPCDataMessage(this, length, message, std::move(ticket));
    if (!m_messageSync.enqueueDataMessage(data, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
      data->release();
      mappingLog(Poco::Message::PRIO_WARNING, "recvIPCMessage Could not enqueue IPCDataMessage!");
    }
  }
}

uint64_t MappingServiceDataHandler::droppedHostMessages() const { return m_hostInput->dropped(); }

bool MappingServiceDataHandler::isReducibleZrbMessageAsync(uint32_t, const uint8_t*, ZrbMsgStoreKey&) { return false; }

bool MappingServiceDataHandler::isReducableCanMessageAsync(uint32_t, const uint8_t*, uint32_t&) { return false; }

void MappingServiceDataHandler::processIPCMessageSync(uint32_t length, uint8_t* message)
{
  mappingLog(Poco::Message::PRIO_TRACE, "processIPCMessageSync");
  IpcFrameView frame;
  const IpcFrameError error = decodeIpcFrame(message, length, frame);
  if (error != IpcFrameError::None) {
    mappingLog(Poco::Message::PRIO_ERROR, describeIpcFrameError(error, length));
    return;
  }
  const Trivan_MessageParam_t& p = frame.param;
  switch (frame.msgId) {
    case Trivan_Message_ZRB_Indication:
      if (p.ZRB.Ind.zrbDataType == ZrbDataType_Error) {
        MsgParamZRBErr_t record{p.ZRB.Ind.lsgId, p.ZRB.Ind.fctId, p.ZRB.Ind.aeIndication, 0};
        handleMessageZRBErrorReceived(frame.msgHandle, record, frame.payload, frame.payloadLength);
      } else if (p.ZRB.Ind.zrbDataType == ZrbDataType_Acknowledge) {
        MsgParamZRBAck_t record{p.ZRB.Ind.lsgId, p.ZRB.Ind.fctId, p.ZRB.Ind.aeIndication, 0};
        handleMessageZRBAcknowledgeReceived(frame.msgHandle, record, frame.payload, frame.payloadLength);
      } else {
        handleMessageZRBIndicationReceived(frame.msgHandle, p.ZRB.Ind, frame.payload, frame.payloadLength);
      }
      break;
    case Trivan_Message_ZRB_Error:
      handleMessageZRBErrorReceived(frame.msgHandle, p.ZRB.Err, frame.payload, frame.payloadLength);
      break;
    case Trivan_Message_ZRB_Acknowledge:
      handleMessageZRBAcknowledgeReceived(frame.msgHandle, p.ZRB.Ack, frame.payload, frame.payloadLength);
      break;
    case Trivan_Message_ZRB_Request:
      handleMessageZRBRequestReceived(frame.msgHandle, p.ZRB.Req, frame.payload, frame.payloadLength);
      break;
    case Trivan_Message_ZRB_Result:
      handleMessageZRBResultReceived(frame.msgHandle, p.ZRB.Result, frame.payload, frame.payloadLength);
      break;
    case Trivan_Message_CAN:
      handleMessageCANReceived(frame.msgHandle, p.CAN, frame.payload, frame.payloadLength);
      break;
    case Trivan_Message_EVENT:
      handleMessageEventReceived(frame.msgHandle, p.Event.eventCode, frame.payload, frame.payloadLength);
      break;
    case Trivan_Message_ZRB_LSGEVENT_IND:
      handleMessageZRBLsgEventReceived(frame.msgHandle, p.LsgEvent, frame.payload, frame.payloadLength);
      break;
    case Trivan_Message_RegisterReceiver_CNF:
      handleMessageRegisterReceiverConfirmationReceived(frame.msgHandle, p.Register, frame.payload,
                                                        frame.payloadLength);
      break;
    case Trivan_Message_UnRegisterReceiver_CNF:
      handleMessageUnregisterReceiverConfirmationReceived(frame.msgHandle, p.Register, frame.payload,
                                                          frame.payloadLength);
      break;
    case Trivan_Message_UNDEFINED:
      mappingLog(Poco::Message::PRIO_TRACE, "Message with msgId Trivan_Message_UNDEFINED received!");
      break;
    default:
      mappingLogLazy(Poco::Message::PRIO_TRACE,
                     [&] { return "Message with msgId (" + hex(frame.msgId, true) + ") received! "; });
      break;
  }
}

void MappingServiceDataHandler::processZrbRawDataSync(ZrbMsgStoreKey key, MessageBufferPtr& buffer)
{
  auto& entry = m_ZrbMessageMap[key];
  if (!entry.isNull()) {
    entry = buffer;
    mappingLogLazy(Poco::Message::PRIO_DEBUG, [&] {
      return "processZrbRawDataSync Old Zrb Message with id [lsgId,fctId]: " + zrbKeyText(key) + " was overridden";
    });
    return;
  }
  auto* queued = new ZrbQueuedDataMessage(this, key);
  if (m_messageSync.enqueueDataMessage(queued, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
    entry = buffer;
  } else {
    queued->release();
    m_ZrbMessageMap.erase(key);
    mappingLog(Poco::Message::PRIO_WARNING, "processZrbRawDataSync Could not enqueue ZrbQueuedDataMessage!");
  }
}

void MappingServiceDataHandler::processZrbQueuedDataSync(ZrbMsgStoreKey key)
{
  auto it = m_ZrbMessageMap.find(key);
  if (it == m_ZrbMessageMap.end() || it->second.isNull()) {
    mappingLog(Poco::Message::PRIO_ERROR, "processZrbQueuedDataSync Could not found Zrb Message Id : [lsgId,fctId]: " +
                                              zrbKeyText(key) + " in Zrb data store!");
    return;
  }
  MessageBufferPtr buffer = it->second;  // the handler may store a newer one meanwhile
  processIPCMessageSync(static_cast<uint32_t>(buffer->size()), buffer->data());
}

void MappingServiceDataHandler::destroyZrbQueuedDataSync(ZrbMsgStoreKey key) { m_ZrbMessageMap.erase(key); }

void MappingServiceDataHandler::processCANRawDataSync(uint32_t messageId, MessageBufferPtr& buffer)
{
  auto& entry = m_canMessageStore[messageId];
  if (!entry.isNull()) {
    entry = buffer;
    mappingLogLazy(Poco::Message::PRIO_DEBUG, [&] {
      return "processCANRawDataSync Old CAN Message with id: " + std::to_string(messageId) + " was overridden";
    });
    return;
  }
  auto* queued = new CANQueuedDataMessage(this, messageId);
  if (m_messageSync.enqueueDataMessage(queued, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
    entry = buffer;
  } else {
    queued->release();
    m_canMessageStore.erase(messageId);
    mappingLog(Poco::Message::PRIO_WARNING, "processCANRawDataSync Could not enqueue CANQueuedDataMessage!");
  }
}

void MappingServiceDataHandler::processCANQueuedDataSync(uint32_t messageId)
{
  auto it = m_canMessageStore.find(messageId);
  if (it == m_canMessageStore.end() || it->second.isNull()) {
    mappingLog(Poco::Message::PRIO_ERROR, "processCANQueuedDataSync Could not found CAN Message Id: " +
                                              std::to_string(messageId) + " in can data store!");
    return;
  }
  MessageBufferPtr buffer = it->second;
  processIPCMessageSync(static_cast<uint32_t>(buffer->size()), buffer->data());
}

void MappingServiceDataHandler::destroyCANQueuedDataSync(uint32_t messageId)
{
  if (m_canMessageStore.erase(messageId) == 0) {
    mappingLog(Poco::Message::PRIO_ERROR, "destroyCANQueuedDataSync Could not delete CAN Message Id: " +
                                              std::to_string(messageId) + " from can data store!");
  }
}

void MappingServiceDataHandler::receiveIPCStatusChanged(OEMInterface::IPCStatusPayload& payload)
{
  m_callSyncFunctor.call(&MappingServiceDataHandler::processIPCStatusChangedSync, payload);
}

void MappingServiceDataHandler::processIPCStatusChangedSync(const OEMInterface::IPCStatusPayload& payload)
{
  handleIPCStatusChanged(payload.moduleAddress, payload.isAvailable);
}

void MappingServiceDataHandler::setSynchronizedServiceDataHandler(
    Poco::SharedPtr<ISynchronizedServiceDataHandler> handler)
{
  {
    Poco::FastMutex::ScopedLock lock(m_synchronizedHandlerMutex);
    m_synchronizedServiceDataHandler.swap(handler);
  }
  // The handler replaced may go here, outside the mutex: its end waits for
  // its worker, and the refresh timer's tick takes the mutex meanwhile.
}

void MappingServiceDataHandler::processRefreshTimer()
{
  mappingLog(Poco::Message::PRIO_DEBUG, "zrb frequency reducer refresh timer elapsed");
  Poco::SharedPtr<ISynchronizedServiceDataHandler> handler;
  {
    Poco::FastMutex::ScopedLock lock(m_synchronizedHandlerMutex);
    handler = m_synchronizedServiceDataHandler;
  }
  if (handler.isNull()) {
    return;
  }
  // The refresh maps the units this link's worker feeds, which have no
  // lock: it runs on that worker, whichever handler is set. On another
  // handler's worker it would map a unit while an input to it runs. One
  // waiting refresh maps whatever is listed by then: a held-up worker does
  // not collect one per tick.
  if (m_refreshQueued.exchange(true)) {
    return;
  }
  auto* message = new ZrbRefreshDataMessage(this);
  if (!m_messageSync.enqueueDataMessage(message, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
    message->release();
  }
}

void MappingServiceDataHandler::registerDiagnosisCallbacks()
{
  auto handler = ApplicationServices::getService<DataHandler::DiagnosisDataHandler>();
  Poco::FastMutex::ScopedLock lock(m_diagnosisMutex);
  if (handler.isNull() || !m_diagnosisHandler.isNull()) {
    return;
  }
  handler->NVMDataRead += Poco::delegate(this, &MappingServiceDataHandler::receiveDiagnosticDataChanged);
  handler->NVMDataWritten += Poco::delegate(this, &MappingServiceDataHandler::receiveDiagnosticDataWritten);
  m_diagnosisHandler = handler;
}

void MappingServiceDataHandler::unregisterDiagnosisCallbacks()
{
  Poco::SharedPtr<DataHandler::DiagnosisDataHandler> handler;
  {
    Poco::FastMutex::ScopedLock lock(m_diagnosisMutex);
    handler.swap(m_diagnosisHandler);
  }
  if (handler.isNull()) {
    return;
  }
  handler->NVMDataRead -= Poco::delegate(this, &MappingServiceDataHandler::receiveDiagnosticDataChanged);
  handler->NVMDataWritten -= Poco::delegate(this, &MappingServiceDataHandler::receiveDiagnosticDataWritten);
}

void MappingServiceDataHandler::receiveDiagnosticDataChanged(const void*, Diagnosis::DiagnosticDataKey_t& key)
{
  auto* message = new NVMChangedDataMessage(this, key);
  if (!m_messageSync.enqueueDataMessage(message, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
    message->release();
    mappingLog(Poco::Message::PRIO_WARNING, "receiveDiagnosticDataChanged Could not enqueue message!");
  }
}

void MappingServiceDataHandler::receiveDiagnosticDataWritten(const void*, OEMInterface::NVMResultPayload& payload)
{
  auto* message = new NVMWrittenDataMessage(this, payload);
  if (!m_messageSync.enqueueDataMessage(message, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
    message->release();
    mappingLog(Poco::Message::PRIO_WARNING, "receiveDiagnosticDataWritten Could not enqueue message!");
  }
}

void MappingServiceDataHandler::processDiagnosticDataChangedSync(Diagnosis::DiagnosticDataKey_t& key)
{
  handleDiagnosticDataChanged(key);
}

void MappingServiceDataHandler::processDiagnosticDataWrittenSync(OEMInterface::NVMResultPayload& payload)
{
  handleDiagnosticDataWritten(payload);
}

void MappingServiceDataHandler::handleDiagnosticDataWritten(const OEMInterface::NVMResultPayload&)
{
  mappingLog(Poco::Message::PRIO_DEBUG, "handleDiagnosticDataWritten not implemented.");
}

}  // namespace Mapping
}  // namespace Wexa
