#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace oz::com::service::net::stream {

// The buffers one stream connection reads into. A buffer comes back here
// when the last view of what was read into it goes, and is given out again
// as it is: its bytes are overwritten by the next reads, so it is neither
// allocated nor zero-filled anew for every frame. Only a few buffers of a
// bounded size are kept; a larger one (a rare huge frame) is freed.
class Receive_buffers final : public std::enable_shared_from_this<Receive_buffers> {
public:
    static constexpr std::size_t kept_count = 2;
    static constexpr std::size_t kept_size_limit = 256 * 1024;

    // Giving a buffer back never allocates.
    Receive_buffers();
    ~Receive_buffers();
    Receive_buffers(const Receive_buffers&) = delete;
    Receive_buffers& operator=(const Receive_buffers&) = delete;

    // A buffer whose size is at least `size`: the smallest kept one that is
    // large enough, else the largest kept one grown, else a new one. Must be
    // owned by a std::shared_ptr. A kept buffer is given out without any
    // allocation, its shared count included.
    std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t size);

    // How many buffers wait to be given out again.
    std::size_t kept() const;

private:
    struct Slot;
    template <typename T>
    class Count_allocator;

    void give_back(Slot* slot) noexcept;

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Slot>> m_kept;
};

} // namespace oz::com::service::net::stream
