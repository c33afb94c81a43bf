#pragma once

// RFC 6455 frames: WebsocketEncoder writes messages and control frames to a
// byte stream, WebsocketDecoder turns bytes back into messages and control
// frames, one byte per step, and calls its handlers. Neither locks; the
// websocket serialises them. Compression is not done here: the encoder sets
// RSV1 on the first frame of a message its caller compressed, the decoder
// reports RSV1 of a message.
//
// The decoder holds the peer to the frame rules: a control frame is at most
// 125 bytes and never fragmented, and one that arrives between the frames of
// a data message is delivered on its own, apart from the data collected so
// far; RSV1 is accepted only on the first frame of a data message; a close
// payload is empty or a sendable status code and a reason. A frame is
// bounded by the maximum frame size and a message by the maximum message
// size before any of its payload is buffered. Every refusal is a ParseError
// with the close status it calls for (1002, or 1009 for a message over the
// limit), and it is final for the decoder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ara/rest/util/logger.h"

namespace ara::rest::net {

namespace websocket_status {
inline constexpr std::uint16_t kNormal = 1000;
inline constexpr std::uint16_t kProtocolError = 1002;
inline constexpr std::uint16_t kInvalidPayload = 1007;
inline constexpr std::uint16_t kMessageTooBig = 1009;
inline constexpr std::uint16_t kAbnormalClosure = 1006;
// Codes a close frame may carry (RFC 6455 section 7.4): 1000-1003,
// 1007-1014 and the ranges of libraries and applications, 3000-4999.
bool IsSendable(std::uint16_t code);
} // namespace websocket_status

class WebsocketEncoder {
public:
    class MessageTooBig : public std::runtime_error {
    public:
        MessageTooBig() : std::runtime_error("Message too big") {}
    };

    enum class Opcode : std::uint8_t {
        kContinuation = 0x0,
        kText = 0x1,
        kBinary = 0x2,
        kClose = 0x8,
        kPing = 0x9,
        kPong = 0xA,
    };

    explicit WebsocketEncoder(std::ostream& out);

    void SetMaxFrameSize(std::uint64_t size);
    std::uint64_t GetMaxFrameSize() const { return m_max_frame_size; }
    void SetMaxMessageSize(std::uint64_t size) { m_max_message_size = size; }
    std::uint64_t GetMaxMessageSize() const { return m_max_message_size; }
    // A client masks every frame with a fresh key (RFC 6455 section 5.3).
    void SetMaskEnabled(bool enabled) { m_mask_enabled = enabled; }
    bool GetMaskEnabled() const { return m_mask_enabled; }

    void WriteTextMessage(const std::string& payload, bool compressed);
    void WriteBinaryMessage(const std::string& payload, bool compressed);
    void WriteDataMessage(bool binary, const std::string& payload, bool compressed);
    void WriteCloseFrame();
    // InvalidArgumentException for a status no close frame may carry (0,
    // 1004-1006, 1015, ...); MessageTooBig for a reason over 123 bytes.
    void WriteCloseFrame(std::uint16_t status, const std::string& reason);
    void WritePingFrame(const std::string& payload);
    void WritePongFrame(const std::string& payload);

    static std::vector<std::uint8_t> GenerateMaskingKey();

private:
    void WritePingPongFrame(bool ping, const std::string& payload);
    void WriteFrame(bool rsv1, bool fin, Opcode opcode, const char* payload, std::size_t size);
    // The first byte, the length and no key: up to 10 bytes, and 4 more
    // for a key.
    static constexpr std::size_t kMaxHeadSize = 14;
    static std::size_t WriteHead(char* head, bool rsv1, bool fin, Opcode opcode, bool mask, std::uint64_t length);

    util::Logger m_logger;
    std::ostream& m_out;
    std::uint64_t m_max_frame_size = 1024;
    std::uint64_t m_max_message_size = 1048576;
    bool m_mask_enabled = false;
};

class WebsocketDecoder {
public:
    class ParseError : public std::runtime_error {
    public:
        explicit ParseError(const std::string& message, std::uint16_t close_status = websocket_status::kProtocolError)
            : std::runtime_error(message), m_close_status(close_status)
        {}
        std::uint16_t GetCloseStatus() const { return m_close_status; }

    private:
        std::uint16_t m_close_status;
    };

    using MessageHandler = std::function<void(std::string, bool)>;
    using ControlHandler = std::function<void(std::string)>;
    using CloseHandler = std::function<void(unsigned short, std::string)>;

    WebsocketDecoder();

    void SetTextMessageHandler(MessageHandler handler) { m_on_text = std::move(handler); }
    void SetBinaryMessageHandler(MessageHandler handler) { m_on_binary = std::move(handler); }
    void SetPingHandler(ControlHandler handler) { m_on_ping = std::move(handler); }
    void SetPongHandler(ControlHandler handler) { m_on_pong = std::move(handler); }
    void SetCloseHandler(CloseHandler handler) { m_on_close = std::move(handler); }

    // A server expects masked frames and refuses an unmasked one.
    void SetMaskExpected(bool expected) { m_mask_expected = expected; }
    bool GetMaskExpected() const { return m_mask_expected; }
    void SetMaxFrameSize(std::uint64_t size) { m_max_frame_size = size; }
    std::uint64_t GetMaxFrameSize() const { return m_max_frame_size; }
    void SetMaxMessageSize(std::uint64_t size) { m_max_message_size = size; }
    std::uint64_t GetMaxMessageSize() const { return m_max_message_size; }
    bool IsPerMessageCompressed() const { return m_compressed; }

    void Parse(std::uint8_t byte);
    void Parse(std::istream& in, std::size_t count);

private:
    enum class State : std::uint8_t { kHeader, kMaskAndLength, kExtendedLength, kMaskingKey, kPayload };

    [[noreturn]] void Fail(const std::string& message, std::uint16_t close_status = websocket_status::kProtocolError);
    void OnHeader(std::uint8_t byte);
    void OnMaskAndLength(std::uint8_t byte);
    void OnExtendedLength(std::uint8_t byte);
    void OnMaskingKey(std::uint8_t byte);
    void OnPayload(std::uint8_t byte);
    void CheckLength();
    void AfterLength();
    void FrameComplete();
    bool IsControl() const { return (m_opcode & 0x8) != 0; }

    util::Logger m_logger;
    State m_state = State::kHeader;
    bool m_error = false;
    bool m_mask_expected = false;
    bool m_continuation_expected = false;
    std::uint64_t m_max_frame_size = 1024;
    std::uint64_t m_max_message_size = 1048576;
    bool m_fin = false;
    bool m_compressed = false;
    bool m_binary = false;
    std::uint8_t m_opcode = 0;
    bool m_masked = false;
    std::uint64_t m_length = 0;
    std::uint8_t m_extended_expected = 0;
    std::uint8_t m_extended_count = 0;
    std::uint64_t m_remaining = 0;
    std::uint8_t m_key[4] = {0, 0, 0, 0};
    std::uint8_t m_key_count = 0;
    std::uint8_t m_key_index = 0;
    std::string m_message;
    std::string m_control;
    MessageHandler m_on_text;
    MessageHandler m_on_binary;
    ControlHandler m_on_ping;
    ControlHandler m_on_pong;
    CloseHandler m_on_close;
};

} // namespace ara::rest::net
