#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace oz::com {

// Source of the byte buffers that carry payloads. Every buffer keeps the
// manager alive until it is freed, so the manager must be owned by a
// std::shared_ptr (get_payload_buffer throws std::bad_weak_ptr otherwise).
class Payload_buffer_manager : public std::enable_shared_from_this<Payload_buffer_manager> {
public:
    // A new, empty vector with a capacity of at least `size` bytes.
    std::shared_ptr<std::vector<std::uint8_t>> get_payload_buffer(std::size_t size);
};

} // namespace oz::com
