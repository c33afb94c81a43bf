#pragma once

// Byte-wise equality of two short texts, inline. The request path compares
// a dozen field names, values, targets and methods per request, nearly all
// under 32 bytes: a call into the library's memcmp costs more than the
// compare. Texts of 8 bytes and more are compared eight bytes at a time,
// the last block overlapping the one before; shorter ones in two
// overlapping blocks of four, or byte by byte.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ara::rest::util {

[[gnu::always_inline]] inline bool SameText(std::string_view a, std::string_view b) noexcept
{
    const std::size_t n = a.size();
    if (n != b.size()) {
        return false;
    }
    const char* x = a.data();
    const char* y = b.data();
    const auto differ = [x, y](std::size_t at, auto block) {
        decltype(block) p;
        decltype(block) q;
        std::memcpy(&p, x + at, sizeof p);
        std::memcpy(&q, y + at, sizeof q);
        return p != q;
    };
    if (n >= sizeof(std::uint64_t)) {
        for (std::size_t i = 0; i + sizeof(std::uint64_t) < n; i += sizeof(std::uint64_t)) {
            if (differ(i, std::uint64_t{})) {
                return false;
            }
        }
        return !differ(n - sizeof(std::uint64_t), std::uint64_t{});
    }
    if (n >= sizeof(std::uint32_t)) {
        return !differ(0, std::uint32_t{}) && !differ(n - sizeof(std::uint32_t), std::uint32_t{});
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

} // namespace ara::rest::util
