#pragma once

// Joins the partial reads of a byte stream into 8-byte offsets. Each read
// asks for no more than the bytes still missing, so one read never carries
// bytes of the next offset.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace oz::tsyn::common {

class Offset_reader {
public:
    static constexpr std::size_t size = sizeof(std::int64_t);

    void* write_position() { return m_buffer.data() + m_count; }
    std::size_t missing() const { return size - m_count; }

    // Accounts for `received` bytes written at write_position(); returns the
    // offset once all 8 bytes are there and starts the next one.
    std::optional<std::chrono::nanoseconds> commit(std::size_t received)
    {
        m_count += received < missing() ? received : missing();
        if (m_count < size) {
            return std::nullopt;
        }
        m_count = 0;
        std::int64_t value = 0;
        std::memcpy(&value, m_buffer.data(), size);
        return std::chrono::nanoseconds(value);
    }

private:
    std::array<unsigned char, size> m_buffer{};
    std::size_t m_count = 0;
};

} // namespace oz::tsyn::common
