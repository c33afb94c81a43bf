/*
 * Appends input to a buffer, hands over each whole message in place, and drops the consumed front
 * once at the end.
 */
#include "frame_reader.h"

namespace sfwhost {

bool Frame_reader::feed(const uint8_t* bytes, std::size_t length, const Message& message)
{
    if (m_broken) {
        return false;
    }
    m_buffer.insert(m_buffer.end(), bytes, bytes + length);
    std::size_t at = 0;
    while (m_buffer.size() - at >= 4) {
        const uint8_t* head = m_buffer.data() + at;
        const uint32_t size = static_cast<uint32_t>(head[0]) | (static_cast<uint32_t>(head[1]) << 8) |
                              (static_cast<uint32_t>(head[2]) << 16) | (static_cast<uint32_t>(head[3]) << 24);
        if (size < min_message || size > max_message) {
            m_broken = true;
            m_buffer.clear();
            return false;
        }
        // At least 4 bytes remain, so nothing wraps. Size 12 needs 16 bytes in all; with 15 the
        // frame waits.
        if (m_buffer.size() - at - 4 < size) {
            break;
        }
        // The pointer leads into m_buffer and is valid only during the callback.
        message(head + 4, size);
        at += 4 + static_cast<std::size_t>(size);
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

}  // namespace sfwhost
