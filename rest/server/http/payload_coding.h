#pragma once

// The zlib side of HTTP content codings: deflating a reply body and
// inflating a request body. Window bits 31 give the gzip format (RFC 1952),
// 15 the zlib format that HTTP calls deflate (RFC 1950).

#include <cstddef>
#include <string>
#include <string_view>

namespace ara::rest::impl {

inline constexpr int kGzipWindowBits = 31;
inline constexpr int kDeflateWindowBits = 15;

// The whole body compressed in one Z_FINISH pass (repeated while the output
// fills up). std::overflow_error "Casting value '<n>' would overflow" for a
// body beyond zlib's 32-bit counters.
std::string Compress(std::string_view body, int window_bits);

enum class InflateResult { kComplete, kCorrupt, kTooLarge };

// Inflates `input` into `output` (replaced), stopping with kTooLarge as soon
// as the output would exceed `limit` bytes, so a small body that inflates to
// gigabytes costs at most `limit` bytes. kCorrupt when the input is not one
// complete stream (truncated, damaged or empty).
InflateResult Inflate(std::string_view input, int window_bits, std::size_t limit, std::string& output);

} // namespace ara::rest::impl
