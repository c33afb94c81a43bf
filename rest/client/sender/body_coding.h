#pragma once

// Content coding of HTTP bodies: gzip or zlib-wrapped deflate out, and
// "gzip", "x-gzip" or "deflate" back in. A corrupt stream gives what was
// decoded before the fault, as the server sent nothing better; an unknown
// coding leaves the body as it came.

#include <cstdint>
#include <string>

#include "ara/rest/config/configuration.h"

namespace ara::rest::impl {

// std::overflow_error "Casting value '<n>' would overflow" above 32 bits.
std::uint32_t CheckedLength(std::uint64_t length);

// The coding a payload of `length` bytes goes out with: none below the
// limit, else gzip when configured, else deflate when configured.
config::CompressionMode ChooseCompression(const config::Configuration& configuration, std::uint64_t length);

// Exactly gzip gives the gzip wrapper; any other mode the zlib wrapper.
std::string Compress(const std::string& payload, config::CompressionMode mode);

// Decodes `body` by its Content-Encoding value; the decoded text may grow
// to `max_size` bytes, beyond that NetworkException "HTTP response payload
// is too large" (1009), so a small hostile body cannot fill the memory.
std::string Decompress(const std::string& encoding, const std::string& body, std::uint64_t max_size);

} // namespace ara::rest::impl
