#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace oz::com {

namespace detail {
[[noreturn]] void throw_null_destination();
[[noreturn]] void throw_read_beyond_end();
[[noreturn]] void throw_seek_beyond_end();
} // namespace detail

// Forward-only reading cursor over a received payload. It refers to the
// container, which must outlive it and stay unchanged while it reads.
template <typename Container>
class Read_buffer {
public:
    static_assert(sizeof(typename Container::value_type) == 1, "a read buffer reads bytes");

    explicit Read_buffer(const Container& data) noexcept : m_data(&data) {}
    // A cursor over a temporary would dangle as soon as the statement ends.
    explicit Read_buffer(Container&&) = delete;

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
            std::memcpy(destination, m_data->data() + m_position, count);
            m_position += count;
        }
    }

    // Moves past `count` bytes and returns where they begin, for a reader
    // that copies them itself (into storage it need not clear first).
    const typename Container::value_type* take(std::size_t count)
    {
        if (count > remaining()) {
            detail::throw_read_beyond_end();
        }
        const auto* first = m_data->data() + m_position;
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
    std::size_t size() const noexcept { return m_data->size(); }
    std::size_t remaining() const noexcept { return size() - m_position; }

private:
    const Container* m_data;
    std::size_t m_position{0};
};

} // namespace oz::com
