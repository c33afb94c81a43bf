#pragma once

// The hash of fields and containers: FNV-1a's two constants in exchanged
// roles (start at the FNV prime, multiply by the offset basis), folding each
// child's 64-bit hash in byte by byte from the least significant. The web
// service layer uses the array hash as its query hash, so the rule is fixed.

#include <cstdint>

namespace ara::rest::ogm::impl {

inline constexpr std::uint64_t kHashStart = 0x100000001b3ULL;
inline constexpr std::uint64_t kHashFactor = 0xcbf29ce484222325ULL;

inline std::uint64_t MixHash(std::uint64_t hash, std::uint64_t value)
{
    for (int byte = 0; byte < 8; ++byte) {
        hash = (hash ^ ((value >> (8 * byte)) & 0xffU)) * kHashFactor;
    }
    return hash;
}

} // namespace ara::rest::ogm::impl
