#pragma once

// The tests a head parser makes of a whole line that lies in one block: the
// block form of RequestParser and HeaderSectionParser takes such a line at
// once, and a parser that takes heads in place takes a whole head so. Each
// answers true only for a line that the same bytes fed one at a time would
// take without a refusal; for anything else (a line cut off by the block's
// end, a bound passed, a byte out of place) it answers false and the bytes
// are left to the parser's byte-wise path, which answers them.

#include <cstddef>

namespace ara::rest::net::detail {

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
