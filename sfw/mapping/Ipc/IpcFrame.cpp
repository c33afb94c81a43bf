#include "sfw/mapping/IpcFrame.h"

#include <cstring>

namespace Wexa {
namespace Mapping {

IpcFrameError decodeIpcFrame(const uint8_t* message, uint32_t length, IpcFrameView& out)
{
  if (message == nullptr) {
    return IpcFrameError::NullMessage;
  }
  if (length < kIpcHeaderLength) {
    return IpcFrameError::TooShort;
  }
  if (length > kIpcMaxMessageLength) {
    return IpcFrameError::TooLong;
  }
  std::memcpy(&out.msgId, message, sizeof(out.msgId));
  std::memcpy(&out.msgHandle, message + 2, sizeof(out.msgHandle));
  std::memcpy(&out.param, message + 4, sizeof(out.param));
  out.payloadLength = length - kIpcHeaderLength;
  out.payload = out.payloadLength == 0 ? nullptr : message + kIpcHeaderLength;
  return IpcFrameError::None;
}

bool ipcMessageLength(uint32_t payloadLength, uint32_t& total)
{
  if (payloadLength > kIpcMaxMessageLength - kIpcHeaderLength) {
    return false;
  }
  total = payloadLength + kIpcHeaderLength;
  return true;
}

void writeIpcHeader(const Trivan_MessageHeader_t& header, uint8_t* out)
{
  std::memcpy(out, &header.msgId, sizeof(header.msgId));
  std::memcpy(out + 2, &header.msgHandle, sizeof(header.msgHandle));
  std::memcpy(out + 4, &header.msgParam, sizeof(header.msgParam));
}

IpcFrameError encodeIpcFrame(const Trivan_MessageHeader_t& header, const uint8_t* payload, uint32_t payloadLength,
                             std::vector<uint8_t>& out)
{
  out.clear();
  if (payload == nullptr && payloadLength != 0) {
    return IpcFrameError::NullPayload;
  }
  uint32_t total = 0;
  if (!ipcMessageLength(payloadLength, total)) {
    return IpcFrameError::TooLong;
  }
  out.resize(total);
  writeIpcHeader(header, out.data());
  if (payloadLength != 0) {
    std::memcpy(out.data() + kIpcHeaderLength, payload, payloadLength);
  }
  return IpcFrameError::None;
}

std::string describeIpcFrameError(IpcFrameError error, uint32_t length)
{
  switch (error) {
    case IpcFrameError::None:
      return {};
    case IpcFrameError::NullMessage:
      return "IPC message without data received!";
    case IpcFrameError::NullPayload:
      return "IPC message with a length but without data (" + std::to_string(length) + ")!";
    case IpcFrameError::TooShort:
    case IpcFrameError::TooLong:
      break;
  }
  return "IPC message with invalid length (" + std::to_string(length) + ") received!";
}

}  // namespace Mapping
}  // namespace Wexa
