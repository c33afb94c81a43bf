#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace nx::com::runtime {

using Payload_buffer = std::vector<std::uint8_t>;

// Read-only byte range [begin, end) inside a shared buffer. Copies share the
// buffer; a move hands the buffer reference over and leaves the source empty.
struct Payload_view {
    std::shared_ptr<Payload_buffer> buffer;
    const std::uint8_t* begin{nullptr};
    const std::uint8_t* end{nullptr};

    Payload_view() = default;
    Payload_view(std::shared_ptr<Payload_buffer> owner, const std::uint8_t* first, const std::uint8_t* last) noexcept
        : buffer(std::move(owner)), begin(first), end(last)
    {}
    // Views the whole current content of the buffer.
    explicit Payload_view(std::shared_ptr<Payload_buffer> owner) noexcept : buffer(std::move(owner))
    {
        if (buffer) {
            begin = buffer->data();
            end = begin + buffer->size();
        }
    }

    Payload_view(const Payload_view&) = default;
    Payload_view& operator=(const Payload_view&) = default;
    Payload_view(Payload_view&& other) noexcept
        : buffer(std::move(other.buffer)), begin(std::exchange(other.begin, nullptr)),
          end(std::exchange(other.end, nullptr))
    {}
    Payload_view& operator=(Payload_view&& other) noexcept
    {
        if (this != &other) {
            buffer = std::move(other.buffer);
            begin = std::exchange(other.begin, nullptr);
            end = std::exchange(other.end, nullptr);
        }
        return *this;
    }

    std::size_t size() const noexcept { return static_cast<std::size_t>(end - begin); }
    bool empty() const noexcept { return begin == end; }
};

// Serialization type of the payloads built by the binding API.
inline constexpr std::uint32_t serialization_type_default = 0;
// A serialization type that has not been negotiated yet.
inline constexpr std::uint32_t serialization_type_invalid = 0xFFFFFFFFu;

struct Serialized_payload {
    std::uint32_t serialization_type{serialization_type_default};
    Payload_view payload;
};

} // namespace nx::com::runtime
