#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace oz::com::byte_order {

// Byte order of single values. The numbers are the classic names of the two
// orders, so they can be told apart in configuration dumps.
enum class Byte_order : std::uint32_t {
    little_endian = 1234,
    big_endian = 4321,
};

// The order of the processor this code runs on.
inline constexpr Byte_order host_byte_order =
    std::endian::native == std::endian::little ? Byte_order::little_endian : Byte_order::big_endian;

// Hands every byte of `value` to `insert(std::uint8_t)`: in memory order when
// the target order is the host order, reversed otherwise.
template <typename T, typename Inserter>
void write_to_container(const T& value, Inserter&& insert, Byte_order target, Byte_order host)
{
    static_assert(std::is_trivially_copyable_v<T>, "only trivially copyable values have a byte image");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(std::addressof(value));
    if (target == host) {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            insert(bytes[i]);
        }
    } else {
        for (std::size_t i = sizeof(T); i > 0; --i) {
            insert(bytes[i - 1]);
        }
    }
}

// Fills the bytes of `value` one at a time through `extract(std::uint8_t&)`:
// first to last when the source order is the host order, last to first
// otherwise. An exception from the extractor leaves `value` partly filled.
template <typename T, typename Extractor>
void read_from_container(T& value, Extractor&& extract, Byte_order source, Byte_order host)
{
    static_assert(std::is_trivially_copyable_v<T>, "only trivially copyable values have a byte image");
    auto* bytes = reinterpret_cast<std::uint8_t*>(std::addressof(value));
    if (source == host) {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            extract(bytes[i]);
        }
    } else {
        for (std::size_t i = sizeof(T); i > 0; --i) {
            extract(bytes[i - 1]);
        }
    }
}

} // namespace oz::com::byte_order
