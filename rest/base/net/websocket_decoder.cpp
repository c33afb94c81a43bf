/*
 * Turns a byte stream into messages and control events with a state machine that takes one byte at
 * a time. A frame passes through header, length, optional extended length, optional masking key
 * and payload, and FrameComplete then calls the handler from within Parse. Data fragments gather
 * in m_message across frames while control payloads use m_control, so a ping may arrive in the
 * middle of a message. Broken rules go through Fail, after which the decoder refuses further
 * bytes.
 */
#include "ara/rest/net/websocket_codec.h"

namespace ara::rest::net {

WebsocketDecoder::WebsocketDecoder() : m_logger("WEBSOCKET_DECODER") { m_message.reserve(128); }

// Does not return, so callers need no return after it. The flag is set before the throw because
// Parse checks it on each later byte.
void WebsocketDecoder::Fail(const std::string& message, std::uint16_t close_status)
{
    m_error = true;
    throw ParseError(message, close_status);
}

// May stop anywhere in a frame, as the position is kept in members and the next call goes on from
// there. Bytes beyond count stay in the stream.
void WebsocketDecoder::Parse(std::istream& in, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const auto c = in.get();
        // Checked before the cast: the end-of-file value would otherwise be parsed as a byte 0xFF.
        if (!in) {
            return;
        }
        Parse(static_cast<std::uint8_t>(c));
    }
}

void WebsocketDecoder::Parse(std::uint8_t byte)
{
    if (m_error) {
        throw ParseError("Cannot decode data, a parse error occured earlier");
    }
    switch (m_state) {
    case State::kHeader:
        OnHeader(byte);
        break;
    case State::kMaskAndLength:
        OnMaskAndLength(byte);
        break;
    case State::kExtendedLength:
        OnExtendedLength(byte);
        break;
    case State::kMaskingKey:
        OnMaskingKey(byte);
        break;
    case State::kPayload:
        OnPayload(byte);
        break;
    }
}

void WebsocketDecoder::OnHeader(std::uint8_t byte)
{
    const std::uint8_t opcode = byte & 0x0F;
    // Leaves 0 to 2 for data and 8 to 0xA for control; FrameComplete relies on this when it treats
    // what is neither close nor ping as a pong.
    if ((opcode >= 0x3 && opcode <= 0x7) || opcode >= 0xB) {
        Fail("Invalid opcode received");
    }
    // 0x30 covers RSV2 and RSV3. RSV1 is judged below, since it is allowed on the first frame of a
    // message.
    if ((byte & 0x30) != 0) {
        Fail("Reserved bits used on header byte");
    }
    m_opcode = opcode;
    m_fin = (byte & 0x80) != 0;
    const bool rsv1 = (byte & 0x40) != 0;
    // This branch leaves m_binary, m_compressed and m_continuation_expected alone, so a ping
    // between fragments does not disturb the message under way.
    if (IsControl()) {
        if (!m_fin) {
            Fail("Fragmented control frame");
        }
        if (rsv1) {
            Fail("Reserved bits used on header byte");
        }
    } else if (opcode == 0x0) {
        if (!m_continuation_expected) {
            Fail("Unexpected continous frame detected");
        }
        // Only the first frame of a message says whether it is compressed.
        if (rsv1) {
            Fail("Reserved bits used on header byte");
        }
    } else {
        if (m_continuation_expected) {
            Fail(opcode == 0x1 ? "Expected continous frame but text frame detected"
                               : "Expected continous frame but binary frame detected");
        }
        // Remembered until the message ends, because continuation frames carry opcode 0 and not
        // the type.
        m_binary = opcode == 0x2;
        m_compressed = rsv1;
    }
    m_extended_count = 0;
    m_extended_expected = 0;
    m_length = 0;
    m_state = State::kMaskAndLength;
}

void WebsocketDecoder::OnMaskAndLength(std::uint8_t byte)
{
    m_masked = (byte & 0x80) != 0;
    if (m_mask_expected && !m_masked) {
        Fail("Mask required");
    }
    const std::uint8_t length = byte & 0x7F;
    if (length == 126 || length == 127) {
        // Both markers announce more than 125 bytes, too much for a control frame, which is why
        // CheckLength can skip those.
        if (IsControl()) {
            Fail("Control frame too big");
        }
        m_extended_expected = length == 126 ? 2 : 8;
        m_state = State::kExtendedLength;
        return;
    }
    m_length = length;
    CheckLength();
    AfterLength();
}

void WebsocketDecoder::OnExtendedLength(std::uint8_t byte)
{
    // Big-endian: the bytes 0x01 0x00 give 256. This needs m_length to be 0 at the start, as
    // OnHeader leaves it.
    m_length = (m_length << 8) | byte;
    if (++m_extended_count < m_extended_expected) {
        return;
    }
    // A length must use its shortest form, so 125 sent in two bytes is refused.
    if (m_extended_expected == 2 && m_length <= 125) {
        Fail("Payload size must be at least 126 bytes, when 2 bytes is used for length info");
    }
    if (m_extended_expected == 8 && m_length < 65536) {
        Fail("Payload size must be at least 65536 bytes, when 8 bytes is used for length info");
    }
    CheckLength();
    AfterLength();
}

// Before any payload byte is taken: the frame within the frame limit, the
// message within the message limit.
void WebsocketDecoder::CheckLength()
{
    if (IsControl()) {
        return;
    }
    if (m_length > m_max_frame_size) {
        Fail("Too big payload size", websocket_status::kMessageTooBig);
    }
    // Compared by subtraction, since a sum with a huge announced length could overflow; the first
    // test keeps the subtraction from wrapping. With a limit of 100, 60 bytes held and 41
    // announced, 60 > 59 fails.
    if (m_length > m_max_message_size || m_message.size() > m_max_message_size - m_length) {
        Fail("Message too large", websocket_status::kMessageTooBig);
    }
}

void WebsocketDecoder::AfterLength()
{
    m_remaining = m_length;
    m_control.clear();
    // The key follows the length even when the payload is empty, so this comes before the test for
    // zero.
    if (m_masked) {
        m_key_count = 0;
        m_state = State::kMaskingKey;
        return;
    }
    // An empty frame has to end here: in the payload state it would take the next frame's header
    // as data and count m_remaining down from 0.
    if (m_remaining == 0) {
        FrameComplete();
        return;
    }
    m_state = State::kPayload;
}

void WebsocketDecoder::OnMaskingKey(std::uint8_t byte)
{
    m_key[m_key_count++] = byte;
    if (m_key_count < 4) {
        return;
    }
    // Unmasking starts at the first key byte in each frame, also in continuations.
    m_key_index = 0;
    if (m_remaining == 0) {
        FrameComplete();
        return;
    }
    m_state = State::kPayload;
}

void WebsocketDecoder::OnPayload(std::uint8_t byte)
{
    if (m_masked) {
        byte ^= m_key[m_key_index];
        m_key_index = static_cast<std::uint8_t>((m_key_index + 1) % 4);
    }
    (IsControl() ? m_control : m_message).push_back(static_cast<char>(byte));
    if (--m_remaining == 0) {
        FrameComplete();
    }
}

void WebsocketDecoder::FrameComplete()
{
    // Set before any handler runs, so the next byte is read as a header even if the handler
    // throws.
    m_state = State::kHeader;
    m_masked = false;
    if (!IsControl()) {
        if (!m_fin) {
            m_logger.LogVerbose() << "Waiting for continuation frame";
            m_continuation_expected = true;
            return;
        }
        // Reset before the handler runs: a handler that throws leaves the
        // decoder ready for the next message.
        std::string message = std::move(m_message);
        // A moved-from string has unspecified content, and CheckLength counts m_message.size()
        // towards the next message.
        m_message.clear();
        const bool compressed = m_compressed;
        m_compressed = false;
        m_continuation_expected = false;
        const MessageHandler& handler = m_binary ? m_on_binary : m_on_text;
        m_logger.LogVerbose() << (m_binary ? "Calling binary message handler" : "Calling text message handler");
        if (handler) {
            handler(std::move(message), compressed);
        }
        return;
    }
    std::string payload = std::move(m_control);
    m_control.clear();
    switch (m_opcode) {
    case 0x8: {
        // A close payload is empty or starts with a two-byte status; one byte is half a status.
        if (payload.size() == 1) {
            Fail("Invalid close frame");
        }
        // 0 tells the handler that the peer gave no status. It cannot be mistaken for a received
        // one, as a status of 0 on the wire is refused below.
        unsigned short status = 0;
        std::string reason;
        if (payload.size() >= 2) {
            // The casts stop a signed char such as 0xE8 from turning negative and spoiling the
            // high byte: 0x03 0xE8 gives 768 + 232 = 1000.
            status = static_cast<unsigned short>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                 static_cast<std::uint8_t>(payload[1]));
            if (!websocket_status::IsSendable(status)) {
                Fail("Invalid close status code");
            }
            reason = payload.substr(2);
            m_logger.LogVerbose() << "Calling close message handler";
        } else {
            m_logger.LogVerbose() << "Calling close message handler with default status 0";
        }
        if (m_on_close) {
            m_on_close(status, std::move(reason));
        }
        break;
    }
    case 0x9:
        m_logger.LogVerbose() << "Calling ping message handler";
        if (m_on_ping) {
            m_on_ping(std::move(payload));
        }
        break;
    // Only opcode 0xA can get here, as OnHeader has refused the others.
    default:
        m_logger.LogVerbose() << "Calling pong message handler";
        if (m_on_pong) {
            m_on_pong(std::move(payload));
        }
        break;
    }
}

} // namespace ara::rest::net
