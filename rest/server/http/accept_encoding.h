#pragma once

// The content coding of a reply, chosen from the request's Accept-Encoding
// (RFC 7231 section 5.3.4): items are trimmed, names compared without regard
// to case, "q" weights read; a coding with weight 0 is refused, "*" stands
// for any coding not named. Of the acceptable codings gzip (also x-gzip)
// wins over deflate unless deflate weighs more. What names only codings the
// server lacks (br, zstd) or refuses all of them gets identity: a reply the
// client can always read, never an error.

#include <string_view>

#include "ara/rest/config/configuration.h"

namespace ara::rest::impl {

config::CompressionMode ChooseContentCoding(std::string_view accept_encoding);

} // namespace ara::rest::impl
