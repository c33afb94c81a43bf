/*
 * Parses and builds websocket frames and checks text for UTF-8, all in memory and without touching
 * a socket. The reader works on its buffer from m_offset on and moves that offset only past a
 * complete frame, so a call that finds too few bytes can simply be repeated once more were
 * appended. The validator likewise carries its state from one fragment to the next.
 */
#include "Websocket/FrameCodec.h"

namespace Wexa::Net::detail {

std::optional<Frame> FrameReader::next()
{
    if (m_error != FrameError::none) {
        return std::nullopt;
    }
    const std::size_t available = m_buffer.size() - m_offset;
    if (available < 2) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_buffer.data() + m_offset);
    const unsigned char first = bytes[0];
    const unsigned char second = bytes[1];
    const int opcode = first & 0x0F;
    const bool fin = (first & 0x80) != 0;
    const bool masked = (second & 0x80) != 0;
    const bool control = (opcode & 0x08) != 0;
    if ((first & 0x70) != 0 || (opcode > 2 && opcode < 8) || opcode > 10 || masked != m_expectMasked) {
        // The error stays set and the offset stays put, so every later call ends at the first
        // check.
        m_error = FrameError::protocol;
        return std::nullopt;
    }
    uint64_t length = second & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
        if (available < 4) {
            return std::nullopt;
        }
        // Big-endian: the bytes 0x01 0x2C give 300.
        length = (uint64_t(bytes[2]) << 8) | bytes[3];
        header = 4;
    } else if (length == 127) {
        if (available < 10) {
            return std::nullopt;
        }
        length = 0;
        for (int i = 0; i < 8; ++i) {
            length = (length << 8) | bytes[2 + i];
        }
        header = 10;
    }
    if (control && (!fin || length > 125)) {
        m_error = FrameError::protocol;
        return std::nullopt;
    }
    // Judged from the header alone, before the payload is waited for: a peer that announces too
    // much is stopped without its bytes being buffered first.
    if (length > m_maxPayload) {
        m_error = FrameError::tooBig;
        return std::nullopt;
    }
    const std::size_t maskBytes = masked ? 4 : 0;
    if (available < header + maskBytes + length) {
        return std::nullopt;
    }
    Frame frame;
    // The reserved bits are known to be zero here; 0x81 stays 0x81, a final text frame.
    frame.flags = first & 0x8F;
    frame.payload.assign(m_buffer.data() + m_offset + header + maskBytes, static_cast<std::size_t>(length));
    if (masked) {
        // The key pointer leads into m_buffer, so unmasking has to be finished before the erase
        // below moves the contents.
        const unsigned char* key = bytes + header;
        for (std::size_t i = 0; i < frame.payload.size(); ++i) {
            frame.payload[i] = static_cast<char>(frame.payload[i] ^ key[i % 4]);
        }
    }
    m_offset += header + maskBytes + static_cast<std::size_t>(length);
    // Consumed bytes are dropped once they make up most of the buffer.
    if (m_offset > 65536 && m_offset * 2 > m_buffer.size()) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    return frame;
}

bool Utf8Validator::feed(const std::string& bytes)
{
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The narrowed bounds hold only for the byte right after the lead byte; later ones take
        // 0x80 to 0xBF. For E2 82 AC the lead sets m_needed to 2, and the two bytes after it bring
        // it back to 0.
        if (m_needed > 0) {
            if (b < m_lower || b > m_upper) {
                return false;
            }
            m_lower = 0x80;
            m_upper = 0xBF;
            --m_needed;
            continue;
        }
        if (b < 0x80) {
            continue;
        }
        m_lower = 0x80;
        m_upper = 0xBF;
        // 0xC0 and 0xC1 could only start overlong forms, so they fall through to the refusal at
        // the end, as do stray continuation bytes and 0xF5 upwards.
        if (b >= 0xC2 && b <= 0xDF) {
            m_needed = 1;
        } else if (b == 0xE0) {
            m_needed = 2;
            m_lower = 0xA0; // no overlong form
        } else if (b == 0xED) {
            m_needed = 2;
            m_upper = 0x9F; // no surrogate
        } else if (b >= 0xE1 && b <= 0xEF) {
            m_needed = 2;
        } else if (b == 0xF0) {
            m_needed = 3;
            // A second byte below 0x90 would encode a value under U+10000, which fits in three
            // bytes.
            m_lower = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            m_needed = 3;
        } else if (b == 0xF4) {
            m_needed = 3;
            m_upper = 0x8F; // nothing above U+10FFFF
        } else {
            return false;
        }
    }
    return true;
}

std::string encodeFrame(int flags, const std::string& payload, bool mask, uint32_t maskKey)
{
    std::string out;
    // 14 is the longest header: two bytes, eight of extended length and four of mask key.
    out.reserve(payload.size() + 14);
    out.push_back(static_cast<char>(flags & 0xFF));
    const unsigned char maskBit = mask ? 0x80 : 0x00;
    const uint64_t length = payload.size();
    // The shortest length form is used: 125 fits in the second byte, 300 becomes 126 then 0x01
    // 0x2C, and 65536 needs 127 and eight bytes.
    if (length < 126) {
        out.push_back(static_cast<char>(maskBit | length));
    } else if (length <= 0xFFFF) {
        out.push_back(static_cast<char>(maskBit | 126));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(length & 0xFF));
    } else {
        out.push_back(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
    }
    if (!mask) {
        out += payload;
        return out;
    }
    // The key goes out high byte first, and the payload is XORed in that same order, which is how
    // the reader undoes it.
    const unsigned char key[4] = {static_cast<unsigned char>(maskKey >> 24), static_cast<unsigned char>(maskKey >> 16),
                                  static_cast<unsigned char>(maskKey >> 8), static_cast<unsigned char>(maskKey)};
    out.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        out.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    }
    return out;
}

std::string closePayload(uint16_t status)
{
    // High byte first: 1000 becomes 0x03 0xE8.
    return std::string{static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
}

} // namespace Wexa::Net::detail
