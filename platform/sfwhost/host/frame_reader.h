#pragma once

// Cuts the vehicle-bus stream into messages: each is its length (u32,
// little end first) and that many bytes, a 12-byte header at least and
// 1 MiB at most. Bytes arrive in any pieces; a length out of those bounds
// makes the stream unusable, and nothing after it is taken.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sfwhost {

class Frame_reader {
public:
    static constexpr uint32_t min_message = 12;
    static constexpr uint32_t max_message = 1u << 20;

    using Message = std::function<void(const uint8_t* message, uint32_t length)>;

    // Hands every message completed by these bytes to `message`, in order;
    // false once a length was out of bounds (then and for every later call).
    bool feed(const uint8_t* bytes, std::size_t length, const Message& message);
    // Bytes held of a message not yet whole.
    std::size_t pending() const { return m_buffer.size(); }

private:
    std::vector<uint8_t> m_buffer;
    bool m_broken = false;
};

}  // namespace sfwhost
