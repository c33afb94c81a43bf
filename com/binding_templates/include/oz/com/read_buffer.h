#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace oz::com {

namespace detail {
[[noreturn]] void throw_null_destination();
[[noreturn]] void throw_read_beyond_end();
[[noreturn]] void throw_seek_beyond_end();
} // namespace detail

// Forward-only reading cursor over a received payload. It refers to the
// bytes, which must outlive it and stay unchanged while it reads.
template <typename Container>
class Read_buffer {
public:
    using Byte = typename Container::value_type;
    static_assert(sizeof(Byte) == 1, "a read buffer reads bytes");

    explicit Read_buffer(const Container& data) noexcept : m_data(data.data()), m_size(data.size()) {}
    // A cursor over a temporary would dangle as soon as the statement ends.
    explicit Read_buffer(Container&&) = delete;
    // Bytes held elsewhere (a received payload's share of its buffer), read
    // where they are instead of being copied into a container first.
    explicit Read_buffer(std::span<const Byte> bytes) noexcept : m_data(bytes.data()), m_size(bytes.size()) {}

    // Copies `count` bytes to `destination` and moves past them.
    void read(std::size_t count, void* destination)
    {
        if (destination == nullptr) {
            detail::throw_null_destination();
        }
        if (count > remaining()) {
            detail::throw_read_beyond_end();
        }
        if (count != 0) {
            std::memcpy(destination, m_data + m_position, count);
            m_position += count;
        }
    }

    // Moves past `count` bytes and returns where they begin, for a reader
    // that copies them itself (into storage it need not clear first).
    const Byte* take(std::size_t count)
    {
        if (count > remaining()) {
            detail::throw_read_beyond_end();
        }
        const Byte* first = m_data + m_position;
        m_position += count;
        return first;
    }

    // Moves past `count` bytes that the reader has no use for.
    void skip(std::size_t count)
    {
        if (count > remaining()) {
            detail::throw_read_beyond_end();
        }
        m_position += count;
    }

    // Only for going back to a position already read (a member tag that
    // belongs to the next member).
    void seek(std::size_t position)
    {
        if (position > size()) {
            detail::throw_seek_beyond_end();
        }
        m_position = position;
    }

    std::size_t position() const noexcept { return m_position; }
    std::size_t size() const noexcept { return m_size; }
    std::size_t remaining() const noexcept { return size() - m_position; }

private:
    const Byte* m_data;
    std::size_t m_size;
    std::size_t m_position{0};
};

} // namespace oz::com
