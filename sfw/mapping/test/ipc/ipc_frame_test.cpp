/*
 * Pins the layout of an IPC message, a 12-byte header followed by the payload, in both directions.
 * Decoding has to refuse a null buffer or a bad length before it fills the view; encoding has to
 * refuse a payload that is missing or too long and leave no bytes behind. The cases sit right at
 * the limits, 12 bytes and kIpcMaxMessageLength.
 */
#include "sfw/mapping/IpcFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Wexa::Mapping::IpcFrameError;
using Wexa::Mapping::IpcFrameView;
using Wexa::Mapping::kIpcMaxMessageLength;

TEST(IpcFrame, ReceivedLengthsAreCheckedBeforeAnyFieldIsRead)
{
  struct Case {
    uint32_t length;
    bool nullBuffer;
    IpcFrameError expected;
    const char* text;
  };
  const Case cases[] = {
      {12, true, IpcFrameError::NullMessage, "IPC message without data received!"},
      {0, false, IpcFrameError::TooShort, "IPC message with invalid length (0) received!"},
      {11, false, IpcFrameError::TooShort, "IPC message with invalid length (11) received!"},
      {12, false, IpcFrameError::None, ""},
      {13, false, IpcFrameError::None, ""},
      {kIpcMaxMessageLength, false, IpcFrameError::None, ""},
      {kIpcMaxMessageLength + 1, false, IpcFrameError::TooLong, "IPC message with invalid length (1048577) received!"},
      {std::numeric_limits<uint32_t>::max(), false, IpcFrameError::TooLong,
       "IPC message with invalid length (4294967295) received!"},
  };
  // Only as many bytes as a valid message may have: a frame that claims more
  // and were read would show under ASan.
  std::vector<uint8_t> buffer(kIpcMaxMessageLength, 0xAB);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    IpcFrameView view;
    const auto error = Wexa::Mapping::decodeIpcFrame(c.nullBuffer ? nullptr : buffer.data(), c.length, view);
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(Wexa::Mapping::describeIpcFrameError(error, c.length), c.text);
    if (error == IpcFrameError::None) {
      EXPECT_EQ(view.payloadLength, c.length - 12);
      // A message of 12 bytes is all header, so its payload is null and not a pointer to the
      // buffer's end; with 13 bytes the payload is the one byte at offset 12.
      EXPECT_EQ(view.payload, c.length == 12 ? nullptr : buffer.data() + 12);
    }
  }
}

TEST(IpcFrame, HeaderFieldsInProcessorOrder)
{
  // The low byte comes first: 0x04, 0x40 is the id 0x4004 and 0x34, 0x12 the handle 0x1234. The
  // eight parameter bytes follow, and the 13th byte is the payload.
  const uint8_t bytes[] = {0x04, 0x40, 0x34, 0x12, 7, 5, 3, 2, 9, 0, 0, 0, 0xEE};
  IpcFrameView view;
  ASSERT_EQ(Wexa::Mapping::decodeIpcFrame(bytes, sizeof(bytes), view), IpcFrameError::None);
  EXPECT_EQ(view.msgId, Trivan_Message_ZRB_Result);
  EXPECT_EQ(view.msgHandle, 0x1234);
  EXPECT_EQ(view.param.ZRB.Result.lsgId, 7);
  EXPECT_EQ(view.param.ZRB.Result.fctId, 5);
  EXPECT_EQ(view.param.ZRB.Result.origReq, 3);
  EXPECT_EQ(view.param.ZRB.Result.result, 9);
  ASSERT_EQ(view.payloadLength, 1u);
  EXPECT_EQ(view.payload[0], 0xEE);
}

TEST(IpcFrame, BuiltMessagesAreBoundedAndNeverWrap)
{
  // Zeroed, so the parameter bytes behind the four of Err go out as the zeros expected below.
  Trivan_MessageHeader_t header{};
  header.msgId = Trivan_Message_ZRB_Request;
  header.msgHandle = 0x0102;
  header.msgParam.ZRB.Err = {7, 5, 0x41, ZrbDataType_Error};
  // Starts with old bytes to show that encoding replaces the content and does not append to it.
  std::vector<uint8_t> out{1, 2, 3};

  ASSERT_EQ(Wexa::Mapping::encodeIpcFrame(header, nullptr, 0, out), IpcFrameError::None);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x04, 0x00, 0x02, 0x01, 0x07, 0x05, 0x41, 0x04, 0, 0, 0, 0}));

  const uint8_t payload[] = {0xAA, 0xBB};
  ASSERT_EQ(Wexa::Mapping::encodeIpcFrame(header, payload, 2, out), IpcFrameError::None);
  ASSERT_EQ(out.size(), 14u);
  EXPECT_EQ(out[12], 0xAA);
  EXPECT_EQ(out[13], 0xBB);

  EXPECT_EQ(Wexa::Mapping::encodeIpcFrame(header, nullptr, 2, out), IpcFrameError::NullPayload);
  // A refusal empties the output, so the message built before cannot be taken for the new one.
  EXPECT_TRUE(out.empty());
  uint32_t total = 0;
  // With the 12 header bytes the first length comes to 1048577, one too many. In 32 bits the other
  // two would wrap to 0 and 11 and look small. The payload has just two bytes, so the refusal must
  // come before any copy.
  for (uint32_t length : {kIpcMaxMessageLength - 11, std::numeric_limits<uint32_t>::max() - 11,
                          std::numeric_limits<uint32_t>::max()}) {
    EXPECT_FALSE(Wexa::Mapping::ipcMessageLength(length, total)) << length;
    EXPECT_EQ(Wexa::Mapping::encodeIpcFrame(header, payload, length, out), IpcFrameError::TooLong) << length;
  }
  ASSERT_TRUE(Wexa::Mapping::ipcMessageLength(kIpcMaxMessageLength - 12, total));
  EXPECT_EQ(total, kIpcMaxMessageLength);
}

}  // namespace
