#pragma once

// The tests a head parser makes of a whole line that lies in one block: the
// block form of RequestParser and HeaderSectionParser takes such a line at
// once, and a parser that takes heads in place takes a whole head so. Each
// answers true only for a line that the same bytes fed one at a time would
// take without a refusal; for anything else (a line cut off by the block's
// end, a bound passed, a byte out of place) it answers false and the bytes
// are left to the parser's byte-wise path, which answers them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ara::rest::net::detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101U;
inline constexpr std::uint64_t kHighs = 0x8080808080808080U;

// The bytes of `block` below `n` (n at most 0x80), each flagged by its high
// bit: exact for the lowest flagged byte (a borrow runs only upward from a
// byte that is below n), which is all a search needs.
constexpr std::uint64_t BytesBelow(std::uint64_t block, std::uint64_t n)
{
    return (block - n * kOnes) & ~block & kHighs;
}

// The bytes equal to `c`, flagged the same way.
constexpr std::uint64_t BytesEqual(std::uint64_t block, std::uint64_t c)
{
    return BytesBelow(block ^ (c * kOnes), 1);
}

// The first byte from `at` on at which `stops` holds: eight bytes at a time
// while eight are left, `flags` naming a block's bytes that stop (as
// BytesBelow does), then one at a time. Most targets and values end within
// a block or two.
template <typename Flags, typename Stops>
const unsigned char* FindStop(const unsigned char* at, const unsigned char* end, Flags flags, Stops stops)
{
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    while (end - at >= static_cast<std::ptrdiff_t>(sizeof(std::uint64_t))) {
        std::uint64_t block;
        std::memcpy(&block, at, sizeof block);
        if (const std::uint64_t found = flags(block); found != 0) {
            return at + (std::countr_zero(found) >> 3);
        }
        at += sizeof block;
    }
    while (at != end && !stops(*at)) {
        ++at;
    }
    return at;
}

// "METHOD SP target SP HTTP/d.d CR LF": a method of letters within its
// bound, one space, a target within its bound, one space, a version and
// the line end.
struct RequestLineScan {
    std::size_t method = 0;
    const unsigned char* target = nullptr;
    std::size_t target_size = 0;
    const unsigned char* version = nullptr;
    // The whole line with its CR LF.
    std::size_t size = 0;
};
bool ScanRequestLine(const unsigned char* data, std::size_t size, RequestLineScan& line);

// "name: value CR LF": a token name within its bound, the colon, one space
// left out of the value, a value without control characters within its
// bound, and the line end.
struct FieldLineScan {
    std::size_t name = 0;
    const unsigned char* value = nullptr;
    std::size_t value_size = 0;
    // The whole line with its CR LF.
    std::size_t size = 0;
};
bool ScanFieldLine(const unsigned char* data, std::size_t size, FieldLineScan& line);

} // namespace ara::rest::net::detail
