#pragma once

// The messages that carry the link's own input onto the mapping worker:
// received IPC messages, raw and queued ZRB and CAN data, refreshes and the
// shutdown. Each holds its own copy of what it needs and a plain pointer to
// its handler, which outlives the queue (the refresh too: it is queued on
// the link's own worker). processData runs only while the queue is open;
// destroyData runs for every message taken off it. The host's messages
// (IPC, raw ZRB and raw CAN data) hold their share of the link's host input
// budget until they go.

#include "Ipc/HostInputBudget.h"
#include "OEMDispatcherPayloads.h"
#include "sfw/mapping/DataHandler/DiagnosticData.h"
#include "sfw/mapping/IZrbMsgDataHandler.h"
#include "sfw/mapping/ZrbMsgStoreKey.h"
#include "sfw/util/Message/DataMessageBase.h"

#include <cstdint>
#include <vector>

namespace Wexa {
namespace Mapping {

class MappingServiceDataHandler;

class IPCDataMessage : public Wexa::Util::DataMessageBase {
public:
  IPCDataMessage(MappingServiceDataHandler* handler, uint32_t length, const uint8_t* message, HostInputTicket ticket);
  void processData() override;

private:
  MappingServiceDataHandler* m_handler;
  std::vector<unsigned char> m_buffer;
  HostInputTicket m_ticket;
};

class ZrbRawDataMessage : public Wexa::Util::DataMessageBase {
public:
  ZrbRawDataMessage(IZrbMsgDataHandler* handler, uint32_t length, const uint8_t* message, ZrbMsgStoreKey key,
                    HostInputTicket ticket);
  void processData() override;

private:
  IZrbMsgDataHandler* m_handler;
  IZrbMsgDataHandler::MessageBufferPtr m_buffer;
  ZrbMsgStoreKey m_messageId;
  HostInputTicket m_ticket;
};

class ZrbQueuedDataMessage : public Wexa::Util::DataMessageBase {
public:
  ZrbQueuedDataMessage(IZrbMsgDataHandler* handler, ZrbMsgStoreKey key) : m_handler(handler), m_messageId(key) {}
  void processData() override;
  void destroyData() override;

private:
  IZrbMsgDataHandler* m_handler;
  ZrbMsgStoreKey m_messageId;
};

// Made only by a tick that set the link's refresh flag: at most one waits in
// the queue. The flag falls when the refresh starts (keys listed while it
// maps get the next one), or when it goes without having run.
class ZrbRefreshDataMessage : public Wexa::Util::DataMessageBase {
public:
  explicit ZrbRefreshDataMessage(MappingServiceDataHandler* handler) : m_handler(handler) {}
  void processData() override;

protected:
  ~ZrbRefreshDataMessage() override;

private:
  MappingServiceDataHandler* m_handler;
  bool m_started = false;
};

class CANRawDataMessage : public Wexa::Util::DataMessageBase {
public:
  CANRawDataMessage(MappingServiceDataHandler* handler, uint32_t length, const uint8_t* message, uint32_t canId,
                    HostInputTicket ticket);
  void processData() override;

private:
  MappingServiceDataHandler* m_handler;
  IZrbMsgDataHandler::MessageBufferPtr m_buffer;
  uint32_t m_messageId;
  HostInputTicket m_ticket;
};

class CANQueuedDataMessage : public Wexa::Util::DataMessageBase {
public:
  CANQueuedDataMessage(MappingServiceDataHandler* handler, uint32_t canId) : m_handler(handler), m_messageId(canId) {}
  void processData() override;
  void destroyData() override;

private:
  MappingServiceDataHandler* m_handler;
  uint32_t m_messageId;
};

class ShutdownDataMessage : public Wexa::Util::DataWaitMessageBase {
public:
  explicit ShutdownDataMessage(MappingServiceDataHandler* handler)
      : DataWaitMessageBase(Poco::SharedPtr<Poco::SynchronizedObject>()), m_handler(handler)
  {
  }
  // `event` is signalled once the message has been handled or dropped.
  ShutdownDataMessage(MappingServiceDataHandler* handler, Poco::SharedPtr<Poco::SynchronizedObject> event)
      : DataWaitMessageBase(std::move(event)), m_handler(handler)
  {
  }
  void processData() override;

private:
  MappingServiceDataHandler* m_handler;
};

class NVMChangedDataMessage : public Wexa::Util::DataMessageBase {
public:
  NVMChangedDataMessage(MappingServiceDataHandler* handler, Diagnosis::DiagnosticDataKey_t key)
      : m_handler(handler), m_data(key)
  {
  }
  void processData() override;

private:
  MappingServiceDataHandler* m_handler;
  Diagnosis::DiagnosticDataKey_t m_data;
};

// Copies the result and its bytes: the host's buffer is gone when the
// worker runs.
class NVMWrittenDataMessage : public Wexa::Util::DataMessageBase {
public:
  NVMWrittenDataMessage(MappingServiceDataHandler* handler, const OEMInterface::NVMResultPayload& payload);
  void processData() override;

private:
  MappingServiceDataHandler* m_handler;
  WeXa_NVM_Command_t m_command;
  WeXa_NVM_Results_t m_result;
  uint32_t m_namespace;
  uint32_t m_key;
  std::vector<unsigned char> m_buffer;
};

}  // namespace Mapping
}  // namespace Wexa
