#pragma once

// The messages that carry the link's own input onto the mapping worker:
// received IPC messages, raw and queued ZRB and CAN data, refreshes and the
// shutdown. Each holds its own copy of what it needs and a plain pointer to
// its handler, which outlives the queue. processData runs only while the
// queue is open; destroyData runs for every message taken off it.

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

class LinkIpcMessage : public Wexa::Util::DataMessageBase {
public:
  LinkIpcMessage(MappingServiceDataHandler* handler, uint32_t length, const uint8_t* message);
  void processData() override;

private:
  MappingServiceDataHandler* m_handler;
  std::vector<unsigned char> m_buffer;
};

class LinkZrbRawMessage : public Wexa::Util::DataMessageBase {
public:
  LinkZrbRawMessage(IZrbMsgDataHandler* handler, uint32_t length, const uint8_t* message, ZrbMsgStoreKey key);
  void processData() override;

private:
  IZrbMsgDataHandler* m_handler;
  IZrbMsgDataHandler::MessageBufferPtr m_buffer;
  ZrbMsgStoreKey m_messageId;
};

class LinkZrbQueuedMessage : public Wexa::Util::DataMessageBase {
public:
  LinkZrbQueuedMessage(IZrbMsgDataHandler* handler, ZrbMsgStoreKey key) : m_handler(handler), m_messageId(key) {}
  void processData() override;
  void destroyData() override;

private:
  IZrbMsgDataHandler* m_handler;
  ZrbMsgStoreKey m_messageId;
};

class LinkZrbRefreshMessage : public Wexa::Util::DataMessageBase {
public:
  explicit LinkZrbRefreshMessage(MappingServiceDataHandler* handler) : m_handler(handler) {}
  void processData() override;

private:
  MappingServiceDataHandler* m_handler;
};

class LinkCanRawMessage : public Wexa::Util::DataMessageBase {
public:
  LinkCanRawMessage(MappingServiceDataHandler* handler, uint32_t length, const uint8_t* message, uint32_t canId);
  void processData() override;

private:
  MappingServiceDataHandler* m_handler;
  IZrbMsgDataHandler::MessageBufferPtr m_buffer;
  uint32_t m_messageId;
};

class LinkCanQueuedMessage : public Wexa::Util::DataMessageBase {
public:
  LinkCanQueuedMessage(MappingServiceDataHandler* handler, uint32_t canId) : m_handler(handler), m_messageId(canId) {}
  void processData() override;
  void destroyData() override;

private:
  MappingServiceDataHandler* m_handler;
  uint32_t m_messageId;
};

class LinkShutdownMessage : public Wexa::Util::DataWaitMessageBase {
public:
  explicit LinkShutdownMessage(MappingServiceDataHandler* handler)
      : DataWaitMessageBase(Poco::SharedPtr<Poco::SynchronizedObject>()), m_handler(handler)
  {
  }
  void processData() override;

private:
  MappingServiceDataHandler* m_handler;
};

class LinkNvmChangedMessage : public Wexa::Util::DataMessageBase {
public:
  LinkNvmChangedMessage(MappingServiceDataHandler* handler, Diagnosis::DiagnosticDataKey_t key)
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
class LinkNvmWrittenMessage : public Wexa::Util::DataMessageBase {
public:
  LinkNvmWrittenMessage(MappingServiceDataHandler* handler, const OEMInterface::NVMResultPayload& payload);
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
