/*
 * Writes websocket frames to an output stream. Text and binary messages are cut into frames of at
 * most m_max_frame_size bytes, while close, ping and pong go out as one frame with at most 125
 * payload bytes. All of these end in WriteFrame, which has WriteHead build the head and, when
 * masking is on, XORs the payload with a fresh random key. Nothing is compressed here: the
 * compressed flag just sets a head bit, so the payload must arrive already deflated.
 */
#include <botan/auto_rng.h>

#include <algorithm>
#include <mutex>

#include "ara/rest/exception.h"
#include "ara/rest/net/websocket_codec.h"

namespace ara::rest::net {
namespace {

// One generator for all masking keys of the process; kept until exit.
std::vector<std::uint8_t> random_key()
{
    static std::mutex lock;
    static Botan::AutoSeeded_RNG* rng = new Botan::AutoSeeded_RNG(1024);
    std::vector<std::uint8_t> key(4);
    std::lock_guard<std::mutex> guard(lock);
    // The mutex serialises callers on different threads, since they share the one generator.
    rng->randomize(key.data(), key.size());
    return key;
}

} // namespace

bool websocket_status::IsSendable(std::uint16_t code)
{
    // Leaves out codes such as 1005 and 1006, which the protocol reserves for local reports and
    // forbids in a close frame.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

WebsocketEncoder::WebsocketEncoder(std::ostream& out) : m_logger("WEBSOCKET_ENCODER"), m_out(out) {}

void WebsocketEncoder::SetMaxFrameSize(std::uint64_t size)
{
    // WriteDataMessage divides by this size.
    if (size == 0) {
        throw InvalidArgumentException("Websocket frame size cannot be zero");
    }
    m_max_frame_size = size;
}

std::vector<std::uint8_t> WebsocketEncoder::GenerateMaskingKey() { return random_key(); }

void WebsocketEncoder::WriteTextMessage(const std::string& payload, bool compressed)
{
    WriteDataMessage(false, payload, compressed);
}

void WebsocketEncoder::WriteBinaryMessage(const std::string& payload, bool compressed)
{
    WriteDataMessage(true, payload, compressed);
}

void WebsocketEncoder::WriteDataMessage(bool binary, const std::string& payload, bool compressed)
{
    if (payload.size() > m_max_message_size) {
        throw MessageTooBig();
    }
    // Rounds up: 1000 bytes at 400 per frame give 999 / 400 + 1 = 3 frames, 800 bytes give 2. An
    // empty payload still needs one frame, and size() - 1 would wrap around for it.
    const std::uint64_t frames = payload.empty() ? 1 : (payload.size() - 1) / m_max_frame_size + 1;
    m_logger.LogVerbose() << (binary ? "Write binary message" : "Write text message") << "in" << frames << "frames";
    std::size_t offset = 0;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_max_frame_size, payload.size() - offset));
        // Only the first frame names the message type and carries the compression bit; the
        // receiver joins the continuations to it until fin.
        const Opcode opcode = i > 0 ? Opcode::kContinuation : binary ? Opcode::kBinary : Opcode::kText;
        WriteFrame(compressed && i == 0, i + 1 == frames, opcode, payload.data() + offset, size);
        offset += size;
    }
}

void WebsocketEncoder::WriteCloseFrame() { WriteFrame(false, true, Opcode::kClose, nullptr, 0); }

void WebsocketEncoder::WriteCloseFrame(std::uint16_t status, const std::string& reason)
{
    if (!websocket_status::IsSendable(status)) {
        throw InvalidArgumentException("Websocket close status " + std::to_string(status) + " cannot be sent");
    }
    // The two status bytes count towards the 125, which leaves 123 for the reason.
    if (reason.size() + 2 > 125) {
        throw MessageTooBig();
    }
    std::string payload;
    // High byte first: 1000 is 0x03E8 and goes out as 0x03, 0xE8.
    payload.push_back(static_cast<char>(status >> 8));
    payload.push_back(static_cast<char>(status & 0xFF));
    payload += reason;
    WriteFrame(false, true, Opcode::kClose, payload.data(), payload.size());
}

void WebsocketEncoder::WritePingFrame(const std::string& payload) { WritePingPongFrame(true, payload); }

void WebsocketEncoder::WritePongFrame(const std::string& payload) { WritePingPongFrame(false, payload); }

void WebsocketEncoder::WritePingPongFrame(bool ping, const std::string& payload)
{
    if (payload.size() > 125) {
        throw MessageTooBig();
    }
    m_logger.LogVerbose() << (ping ? "Write Ping frame" : "Write Pong frame");
    WriteFrame(false, true, ping ? Opcode::kPing : Opcode::kPong, payload.data(), payload.size());
}

void WebsocketEncoder::WriteFrame(bool rsv1, bool fin, Opcode opcode, const char* payload, std::size_t size)
{
    // The head goes out in one write, and a masked payload in chunks masked
    // on the stack, instead of a stream call per byte.
    char head[kMaxHeadSize];
    // The head takes up to 2 + 8 bytes and the key 4 more, so kMaxHeadSize must be at least 14.
    std::size_t used = WriteHead(head, rsv1, fin, opcode, m_mask_enabled, size);
    if (!m_mask_enabled) {
        m_out.write(head, static_cast<std::streamsize>(used));
        m_out.write(payload, static_cast<std::streamsize>(size));
        return;
    }
    const std::vector<std::uint8_t> key = GenerateMaskingKey();
    std::copy(key.begin(), key.end(), head + used);
    used += key.size();
    m_out.write(head, static_cast<std::streamsize>(used));
    char chunk[1024];
    for (std::size_t done = 0; done < size;) {
        const std::size_t count = std::min(sizeof chunk, size - done);
        for (std::size_t i = 0; i < count; ++i) {
            // The key index follows the position in the whole payload, not in the chunk:
            // payload[1025] is the second byte of chunk two and uses key[1].
            chunk[i] = static_cast<char>(static_cast<std::uint8_t>(payload[done + i]) ^ key[(done + i) % 4]);
        }
        m_out.write(chunk, static_cast<std::streamsize>(count));
        done += count;
    }
}

std::size_t WebsocketEncoder::WriteHead(char* head, bool rsv1, bool fin, Opcode opcode, bool mask,
                                        std::uint64_t length)
{
    std::size_t used = 0;
    head[used++] =
        static_cast<char>((fin ? 0x80 : 0) | (rsv1 ? 0x40 : 0) | static_cast<std::uint8_t>(opcode));
    const std::uint8_t mask_bit = mask ? 0x80 : 0;
    if (length <= 125) {
        head[used++] = static_cast<char>(mask_bit | length);
        return used;
    }
    // A length of 300 (0x012C) is written as marker 126, then 0x01, 0x2C; from 65536 on the marker
    // is 127 with eight length bytes.
    const int bytes = length <= 0xFFFF ? 2 : 8;
    head[used++] = static_cast<char>(mask_bit | (bytes == 2 ? 126 : 127));
    for (int i = bytes - 1; i >= 0; --i) {
        head[used++] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return used;
}

} // namespace ara::rest::net
