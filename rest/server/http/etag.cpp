#include "etag.h"

#include <array>
#include <cstring>

namespace ara::rest::impl {

std::uint64_t MurmurHash64A(std::string_view bytes, std::uint64_t seed)
{
    constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
    constexpr int r = 47;
    const std::size_t length = bytes.size();
    std::uint64_t h = seed ^ (length * m);
    const char* data = bytes.data();
    const char* end = data + (length / 8) * 8;
    for (; data != end; data += 8) {
        std::uint64_t k;
        std::memcpy(&k, data, sizeof k);  // little-endian host, as the reference reads it
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    const auto* tail = reinterpret_cast<const unsigned char*>(data);
    switch (length & 7) {
    case 7: h ^= std::uint64_t(tail[6]) << 48; [[fallthrough]];
    case 6: h ^= std::uint64_t(tail[5]) << 40; [[fallthrough]];
    case 5: h ^= std::uint64_t(tail[4]) << 32; [[fallthrough]];
    case 4: h ^= std::uint64_t(tail[3]) << 24; [[fallthrough]];
    case 3: h ^= std::uint64_t(tail[2]) << 16; [[fallthrough]];
    case 2: h ^= std::uint64_t(tail[1]) << 8; [[fallthrough]];
    case 1:
        h ^= std::uint64_t(tail[0]);
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

namespace {

// Each byte's two lower-case digits.
constexpr std::array<char, 512> kHexPairs = [] {
    std::array<char, 512> pairs{};
    constexpr char digits[] = "0123456789abcdef";
    for (std::size_t byte = 0; byte < 256; ++byte) {
        pairs[2 * byte] = digits[byte >> 4];
        pairs[2 * byte + 1] = digits[byte & 0xF];
    }
    return pairs;
}();

} // namespace

std::size_t MakeEtag(std::string_view body, char* out)
{
    // Every reply with a body makes one: its digits are written from the
    // last back, a byte at a time, at a fraction of the generic
    // conversion's cost. No leading zeros, "0" for a zero hash.
    std::uint64_t hash = MurmurHash64A(body, kEtagSeed);
    const auto bits = static_cast<std::size_t>(64 - __builtin_clzll(hash | 1));
    std::size_t digits = (bits + 3) / 4;
    out[0] = '"';
    out[digits + 1] = '"';
    char* at = out + 1 + digits;
    for (; digits >= 2; digits -= 2, hash >>= 8) {
        at -= 2;
        std::memcpy(at, &kHexPairs[2 * (hash & 0xFF)], 2);
    }
    if (digits == 1) {
        *--at = kHexPairs[2 * hash + 1];
    }
    return static_cast<std::size_t>(bits + 3) / 4 + 2;
}

std::string MakeEtag(std::string_view body)
{
    char text[kEtagMaxLength];
    return std::string(text, MakeEtag(body, text));
}

} // namespace ara::rest::impl
