/*
 * Keeps bytes in arrival order in one vector: push_back adds at the end, pop_front copies out and
 * erases at the front, and each change is logged with its size.
 */
#include "buffer.h"

#include <algorithm>
#include <cstring>

#include "logging.h"

namespace nx::tls {

void Data_buffer::push_back(const std::uint8_t* data, std::uint64_t length)
{
    if (data != nullptr && length > 0) {
        m_bytes.insert(m_bytes.end(), data, data + length);
    }
    log().LogVerbose() << "Data_buffer: " << length << " byte(s) pushed";
}

std::uint64_t Data_buffer::pop_front(std::uint8_t* destination, std::uint64_t capacity)
{
    // With 10 bytes held and a capacity of 4, four are copied and six move to the front, so
    // pointers taken from data() before are no longer valid.
    const std::uint64_t count = std::min<std::uint64_t>(capacity, m_bytes.size());
    if (count > 0) {
        std::memcpy(destination, m_bytes.data(), count);
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(count));
    }
    log().LogVerbose() << "Data_buffer: output buffer capacity: " << capacity << ", " << count << " byte(s) popped";
    return count;
}

void Data_buffer::clear()
{
    log().LogVerbose() << "Data_buffer: cleared, " << static_cast<std::uint64_t>(m_bytes.size())
                       << " byte(s) removed";
    m_bytes.clear();
}

} // namespace nx::tls
