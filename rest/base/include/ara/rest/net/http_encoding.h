#pragma once

// The character classes of the HTTP/1.1 grammar (RFC 7230) that the head
// parsers and the chunked decoder test every byte against. Each takes the
// byte as a value of 0 to 255.

namespace ara::rest::net {

class HttpEncoding {
public:
    static bool IsChar(short c) { return c >= 0 && c <= 127; }
    static bool IsAlpha(short c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static bool IsCtl(short c) { return (c >= 0 && c <= 31) || c == 127; }
    static bool IsDigit(short c) { return c >= '0' && c <= '9'; }
    static bool IsVChar(short c) { return c >= 33 && c <= 126; }
    static bool IsObsText(short c) { return c >= 128 && c <= 255; }
    static bool IsSpace(short c) { return c == ' '; }
    static bool IsHTab(short c) { return c == '\t'; }
    static bool IsLF(short c) { return c == '\n'; }
    static bool IsCR(short c) { return c == '\r'; }
    static bool IsColon(short c) { return c == ':'; }
    static bool IsSemicolon(short c) { return c == ';'; }
    // Table lookup for codes 0 to 254: a negative code throws
    // std::overflow_error "Casting value '<c>' would overflow", 255 or more
    // std::out_of_range.
    static bool IsDelimiter(short c);
    // Token characters: visible characters that are no delimiter. Never
    // throws (the table is consulted for visible characters only).
    static bool IsTChar(short c) { return IsDigit(c) || IsAlpha(c) || (IsVChar(c) && !IsDelimiter(c)); }
};

} // namespace ara::rest::net
