#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace oz::com {

// Source of the byte buffers that carry payloads. Every buffer keeps the
// manager alive until it is freed, so the manager must be owned by a
// std::shared_ptr (get_payload_buffer throws std::bad_weak_ptr otherwise).
//
// Freed buffers of up to 256 KiB are kept, a few per power-of-two size, and
// given out again: every call would otherwise allocate, fault in and give
// back the memory of its frames anew.
class Payload_buffer_manager : public std::enable_shared_from_this<Payload_buffer_manager> {
public:
    Payload_buffer_manager();
    Payload_buffer_manager(const Payload_buffer_manager&) = delete;
    Payload_buffer_manager& operator=(const Payload_buffer_manager&) = delete;
    ~Payload_buffer_manager();

    // A new, empty vector with a capacity of at least `size` bytes.
    std::shared_ptr<std::vector<std::uint8_t>> get_payload_buffer(std::size_t size);

private:
    static constexpr std::size_t smallest_kept = 256;
    static constexpr std::size_t size_classes = 11; // 256 B .. 256 KiB
    static constexpr std::size_t kept_per_class = 2;

    void give_back(std::vector<std::uint8_t>* buffer) noexcept;

    // The buffers given back last of each class, taken and left with an
    // exchange each: a call's frames take and give back a buffer each, and
    // a process holds the one it reads into while it frames the one it
    // sends. Several callers of one proxy frame theirs at the same time, so
    // with four places they leave the lock alone too; the spares behind them
    // keep as many buffers per class as before.
    static constexpr std::size_t last_kept = 4;
    std::array<std::array<std::atomic<std::vector<std::uint8_t>*>, last_kept>, size_classes> m_last{};
    std::mutex m_mutex;
    std::array<std::vector<std::vector<std::uint8_t>*>, size_classes> m_spare;
};

} // namespace oz::com
