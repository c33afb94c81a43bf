#pragma once

// Websocket frames (RFC 6455, section 5) cut from bytes as they arrive and
// written for sending. The reader never waits for bytes: it takes what the
// socket had and hands out the frames that are complete, so a peer that
// sends half a frame holds up nobody.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Wexa::Net::detail {

struct Frame {
    int flags = 0; // FIN bit 0x80 and the opcode in the low four bits, as received
    std::string payload;

    int opcode() const { return flags & 0x0F; }
};

enum class FrameError {
    none,
    protocol,    // 1002: reserved bits or opcodes, a wrong mask, a bad control frame
    tooBig,      // 1009: longer than the reader takes
};

class FrameReader {
public:
    // `expectMasked`: frames from a client must be masked, from a server not.
    FrameReader(bool expectMasked, std::size_t maxPayload) : m_expectMasked(expectMasked), m_maxPayload(maxPayload) {}

    void append(const char* data, std::size_t length) { m_buffer.append(data, length); }
    // The next complete frame, if there is one. After an error the reader
    // takes nothing more.
    std::optional<Frame> next();
    FrameError error() const { return m_error; }
    std::size_t buffered() const { return m_buffer.size() - m_offset; }

private:
    const bool m_expectMasked;
    const std::size_t m_maxPayload;
    std::string m_buffer;
    std::size_t m_offset = 0;
    FrameError m_error = FrameError::none;
};

// Checks a text message as its fragments arrive: UTF-8 as RFC 3629 has it
// (no overlong forms, no surrogates, nothing above U+10FFFF).
class Utf8Validator {
public:
    // False once the bytes so far can not begin a valid text.
    bool feed(const std::string& bytes);
    // True when no character is left half.
    bool complete() const { return m_needed == 0; }
    void reset() { m_needed = 0; }

private:
    unsigned m_needed = 0;
    unsigned char m_lower = 0x80;
    unsigned char m_upper = 0xBF;
};

// One whole frame; `mask`: a client's frame, masked with `maskKey`.
std::string encodeFrame(int flags, const std::string& payload, bool mask, uint32_t maskKey = 0);
// The payload of a close frame with a status code.
std::string closePayload(uint16_t status);

} // namespace Wexa::Net::detail
