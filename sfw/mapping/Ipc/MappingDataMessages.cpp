#include "Ipc/MappingDataMessages.h"

#include "sfw/mapping/MappingServiceDataHandler.h"

namespace Wexa {
namespace Mapping {

namespace {

IZrbMsgDataHandler::MessageBufferPtr copyOfMessage(uint32_t length, const uint8_t* message)
{
  return IZrbMsgDataHandler::MessageBufferPtr(
      new std::vector<unsigned char>(message, message == nullptr ? message : message + length));
}

}  // namespace

IPCDataMessage::IPCDataMessage(MappingServiceDataHandler* handler, uint32_t length, const uint8_t* message,
                               HostInputTicket ticket)
    : m_handler(handler), m_buffer(message, message == nullptr ? message : message + length),
      m_ticket(std::move(ticket))
{
}

void IPCDataMessage::processData()
{
  m_handler->processIPCMessageSync(static_cast<uint32_t>(m_buffer.size()), m_buffer.data());
}

ZrbRawDataMessage::ZrbRawDataMessage(IZrbMsgDataHandler* handler, uint32_t length, const uint8_t* message,
                                     ZrbMsgStoreKey key, HostInputTicket ticket)
    : m_handler(handler), m_buffer(copyOfMessage(length, message)), m_messageId(key), m_ticket(std::move(ticket))
{
}

void ZrbRawDataMessage::processData() { m_handler->processZrbRawDataSync(m_messageId, m_buffer); }

void ZrbQueuedDataMessage::processData() { m_handler->processZrbQueuedDataSync(m_messageId); }
void ZrbQueuedDataMessage::destroyData() { m_handler->destroyZrbQueuedDataSync(m_messageId); }

ZrbRefreshDataMessage::~ZrbRefreshDataMessage()
{
  if (!m_started) {
    m_handler->m_refreshQueued = false;
  }
}

void ZrbRefreshDataMessage::processData()
{
  m_started = true;
  m_handler->m_refreshQueued = false;
  m_handler->refreshMappings();
}

CANRawDataMessage::CANRawDataMessage(MappingServiceDataHandler* handler, uint32_t length, const uint8_t* message,
                                     uint32_t canId, HostInputTicket ticket)
    : m_handler(handler), m_buffer(copyOfMessage(length, message)), m_messageId(canId), m_ticket(std::move(ticket))
{
}

void CANRawDataMessage::processData() { m_handler->processCANRawDataSync(m_messageId, m_buffer); }

void CANQueuedDataMessage::processData() { m_handler->processCANQueuedDataSync(m_messageId); }
void CANQueuedDataMessage::destroyData() { m_handler->destroyCANQueuedDataSync(m_messageId); }

void ShutdownDataMessage::processData() { m_handler->processShutDownSync(); }

void NVMChangedDataMessage::processData() { m_handler->processDiagnosticDataChangedSync(m_data); }

NVMWrittenDataMessage::NVMWrittenDataMessage(MappingServiceDataHandler* handler,
                                             const OEMInterface::NVMResultPayload& payload)
    : m_handler(handler),
      m_command(payload.command),
      m_result(payload.result),
      m_namespace(payload.name_space),
      m_key(payload.key),
      m_buffer(payload.buffer, payload.buffer == nullptr ? payload.buffer : payload.buffer + payload.length)
{
}

void NVMWrittenDataMessage::processData()
{
  OEMInterface::NVMResultPayload payload{m_command,
                                         m_result,
                                         m_namespace,
                                         m_key,
                                         static_cast<uint32_t>(m_buffer.size()),
                                         m_buffer.empty() ? nullptr : m_buffer.data()};
  m_handler->processDiagnosticDataWrittenSync(payload);
}

}  // namespace Mapping
}  // namespace Wexa
