#pragma once

// The entity tag of a reply body: MurmurHash64A of the bytes with a fixed
// seed, as a quoted lower-case hexadecimal text ("\"1a2b\""). Stable across
// processes and builds, so a cache keeps its tags over a restart.

#include <cstdint>
#include <string>
#include <string_view>

namespace ara::rest::impl {

inline constexpr std::uint64_t kEtagSeed = 0xC70F6907;

std::uint64_t MurmurHash64A(std::string_view bytes, std::uint64_t seed);
std::string MakeEtag(std::string_view body);
// The same into `out`, which has room for kEtagMaxLength characters; the
// length written.
inline constexpr std::size_t kEtagMaxLength = 2 + 16;
std::size_t MakeEtag(std::string_view body, char* out);

} // namespace ara::rest::impl
