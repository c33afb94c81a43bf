#pragma once

// Byte-at-a-time parsers of an HTTP/1.1 request or response head. Accept
// takes one byte and answers 0 while the head is incomplete, 200 on the LF
// of the empty line that ends it, or the status that refuses it: 414 for a
// request target over 2048 characters, 431 for a header name or value over
// 4096 characters or more than 128 header lines, 400 for anything else that
// is malformed. The parsers never look ahead and never buffer: each accepted
// character goes straight into the reader. A non-zero answer is final until
// Reset: later bytes get the same refusal (or 400 after a complete head),
// so an owner that feeds on cannot turn a refused head into an accepted one.
// The block form answers as the same bytes fed one at a time would: it
// stops at the first non-zero answer, and `used` counts the bytes taken up
// to and including the one that gave it (all of them when it answers 0).
// It appends whole runs of a target, name or value at once, and a whole
// version with its line end.

#include <cstddef>
#include <cstdint>

#include "ara/rest/net/http_reader.h"

namespace ara::rest::net {

inline constexpr std::size_t kMaxMethodLength = 128;
inline constexpr std::size_t kMaxUriLength = 2048;
inline constexpr std::size_t kVersionLength = 8;
inline constexpr std::size_t kStatusLength = 3;
inline constexpr std::size_t kMaxReasonLength = 1024;
inline constexpr std::size_t kMaxHeaderNameLength = 4096;
inline constexpr std::size_t kMaxHeaderValueLength = 4096;
inline constexpr std::size_t kMaxHeaderLines = 128;

// The eight characters of "HTTP/d.d", tested exactly (upper case), any pair
// of digits accepted.
template <typename Reader>
class VersionParser {
public:
    explicit VersionParser(Reader& reader) : m_reader(reader) {}
    // 0 while more is due, 400 for a wrong character; Complete() after the 8th.
    std::uint16_t Accept(unsigned char c);
    bool Complete() const { return m_count == kVersionLength; }
    void Reset() { m_count = 0; }
    // The block form's whole version at once: takes the eight characters
    // at the start of data when none was taken yet and all eight pass the
    // tests Accept makes; otherwise takes nothing and Accept goes on.
    bool TakeWhole(const unsigned char* data, std::size_t size);

private:
    std::uint8_t m_count = 0;
    Reader& m_reader;
};

// The header lines and the empty line after the start line; shared by both
// parsers.
class HeaderSectionParser {
public:
    explicit HeaderSectionParser(HttpReader& reader) : m_reader(reader) {}
    std::uint16_t Accept(unsigned char c);
    std::uint16_t Accept(const unsigned char* data, std::size_t size, std::size_t& used);
    void Reset() { m_state = 0; }

private:
    // Appends the plain bytes at the start of data that a name or value
    // takes within its limit (starting it at a line's first byte or after
    // the colon), and answers how many; the byte after them is left to
    // Accept, which ends the run or refuses it.
    std::size_t TakeRun(const unsigned char* data, std::size_t size);
    // At a line's first byte: a whole field line that lies in data and
    // passes every test (name, colon, value, CR LF, the bounds) goes into
    // the reader's headers at once, leaving the reader as the bytes one at
    // a time would; answers its length, or 0 to leave the line to them.
    std::size_t TakeLine(const unsigned char* data, std::size_t size);
    std::uint16_t EndOfLine(unsigned char c);
    std::uint16_t AppendName(unsigned char c);
    std::uint16_t AppendValue(unsigned char c);

    HttpReader& m_reader;
    std::uint8_t m_state = 0;
};

class RequestParser {
public:
    explicit RequestParser(HttpRequestReader& reader);
    std::uint16_t Accept(char c);
    std::uint16_t Accept(const char* data, std::size_t size, std::size_t& used);
    void Reset();
    // With `in_place`, the block form takes a whole head that lies at the
    // start of its block and passes every test as views into that block
    // (the reader's `viewed`), without copying its texts; the owner reads
    // them before the block's bytes go. Any other head is taken as before.
    void TakeInPlace(bool in_place) { m_in_place = in_place; }

    std::uint16_t OnMethod(unsigned char c);
    std::uint16_t OnURI(unsigned char c);

private:
    std::uint16_t Step(unsigned char c);
    // Appends the letters of a method or the characters of a target at the
    // start of data within their limit, and answers how many.
    std::size_t TakeRun(const unsigned char* data, std::size_t size);
    // At a head's first byte: a whole request line that lies in data and
    // passes every test (method, target, version, the single spaces, CR LF,
    // the bounds) goes into the reader at once, leaving it as the bytes one
    // at a time would; answers its length, or 0 to leave it to them.
    std::size_t TakeRequestLine(const unsigned char* data, std::size_t size);
    // A whole version and the CR LF after it, answering how many bytes it
    // took: 10, 8 (the version alone) or 0 (left to Accept).
    std::size_t TakeVersionLine(const unsigned char* data, std::size_t size);
    // At a head's first byte: the whole head, when it lies in data, as views
    // (see TakeInPlace); answers its length, or 0 with nothing taken.
    std::size_t TakeWholeHead(const unsigned char* data, std::size_t size);

    VersionParser<HttpRequestReader> m_version;
    HeaderSectionParser m_headers;
    HttpRequestReader& m_reader;
    std::uint8_t m_state = 0;
    std::uint16_t m_result = 0;
    bool m_in_place = false;
};

class ResponseParser {
public:
    explicit ResponseParser(HttpResponseReader& reader);
    std::uint16_t Accept(char c);
    // The bytes of data up to the first answer that is not 0, as Accept of
    // each byte in turn would take them; `used` is how many were taken.
    std::uint16_t Accept(const char* data, std::size_t size, std::size_t& used);
    void Reset();

    std::uint16_t OnStatus(unsigned char c);
    std::uint16_t OnReason(unsigned char c);

private:
    std::uint16_t Step(unsigned char c);
    // Appends the reason bytes at the start of data within their limit,
    // and answers how many.
    std::size_t TakeReason(const unsigned char* data, std::size_t size);

    VersionParser<HttpResponseReader> m_version;
    HeaderSectionParser m_headers;
    HttpResponseReader& m_reader;
    std::uint8_t m_state = 0;
    std::uint16_t m_result = 0;
};

} // namespace ara::rest::net
