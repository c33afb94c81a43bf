#include "etag.h"

#include <charconv>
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

std::size_t MakeEtag(std::string_view body, char* out)
{
    out[0] = '"';
    char* const end = std::to_chars(out + 1, out + kEtagMaxLength - 1, MurmurHash64A(body, kEtagSeed), 16).ptr;
    *end = '"';
    return static_cast<std::size_t>(end + 1 - out);
}

std::string MakeEtag(std::string_view body)
{
    char text[kEtagMaxLength];
    return std::string(text, MakeEtag(body, text));
}

} // namespace ara::rest::impl
