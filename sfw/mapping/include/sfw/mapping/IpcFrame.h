#pragma once

// Reading and writing one IPC message: the 12-byte header and the payload
// behind it. Every message from the host is checked here before a field of
// it is read: at least the header, at most kIpcMaxMessageLength bytes, and
// never a null buffer. A message built for sending has its total length
// computed without wrapping and within the same bound.

#include "sfw/mapping/TrivanMessages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Wexa {
namespace Mapping {

constexpr uint32_t kIpcHeaderLength = 12;
// Far above the largest ZRB array segment the vehicle-bus software sends;
// a longer length is a corrupt frame, not data.
constexpr uint32_t kIpcMaxMessageLength = 1u << 20;
// The vehicle-bus software's module address ("TRVN"), receiver of every
// message a mapping service sends.
constexpr uint32_t kTrivanIpcModuleAddress = 0x5452564E;

enum class IpcFrameError : uint8_t { None, NullMessage, TooShort, TooLong, NullPayload };

struct IpcFrameView {
  uint16_t msgId = 0;
  uint16_t msgHandle = 0;
  Trivan_MessageParam_t param{};
  const uint8_t* payload = nullptr;  // points into the message; null when empty
  uint32_t payloadLength = 0;
};

// Checks a received message and reads its header; the parameter record is
// copied into an aligned record.
IpcFrameError decodeIpcFrame(const uint8_t* message, uint32_t length, IpcFrameView& out);

// The total length of a message with this payload, or false when it would
// pass the bound (and so also when 12 + payloadLength would wrap).
bool ipcMessageLength(uint32_t payloadLength, uint32_t& total);

// Writes the 12 header bytes at out.
void writeIpcHeader(const Trivan_MessageHeader_t& header, uint8_t* out);

// A whole message: header, then the payload. A null payload with a length
// and a length past the bound are refused and leave out empty.
IpcFrameError encodeIpcFrame(const Trivan_MessageHeader_t& header, const uint8_t* payload, uint32_t payloadLength,
                             std::vector<uint8_t>& out);

// "IPC message without data received!" and the like, for the log.
std::string describeIpcFrameError(IpcFrameError error, uint32_t length);

}  // namespace Mapping
}  // namespace Wexa
