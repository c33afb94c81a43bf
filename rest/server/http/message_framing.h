#pragma once

// How the body of a request is delimited (RFC 7230 section 3.3.3), decided
// from the raw field list of the parsed head before the fields are merged by name, so that a
// second Content-Length is still seen. Only one framing is accepted: a
// single "Transfer-Encoding: chunked", or a single Content-Length of digits
// only. Everything a front end and this server could read differently is
// refused with 400 (request smuggling): another transfer coding or a list of
// them, Transfer-Encoding together with Content-Length, two Content-Length
// fields (equal or not), a sign, a space inside or any other non-digit. A
// length above the body limit is refused with 413 before any body byte is
// read.

#include <cstdint>

#include "ara/rest/net/http_reader.h"

namespace ara::rest::impl {

struct Framing {
    enum class Kind : std::uint8_t { kNone, kLength, kChunked };
    Kind kind = Kind::kNone;
    std::uint64_t length = 0;
    // 0 when the framing is sound, else the status that refuses it.
    std::uint16_t refusal = 0;
};

Framing ReadFraming(const net::HttpRequestReader& head, std::uint64_t max_body_size);

} // namespace ara::rest::impl
