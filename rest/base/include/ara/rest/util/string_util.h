#pragma once

// Small text helpers of the REST stack. White space is what isspace accepts
// in the "C" locale; bytes are taken as unsigned.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ara/rest/allocator.h"

namespace ara::rest::util {

using StringVector = std::vector<std::string, StdAllocator<std::string>>;

class StringUtil {
public:
    static std::string& LTrim(std::string& text);
    static std::string& RTrim(std::string& text);
    static std::string& Trim(std::string& text);
    static bool EndsWith(const std::string& text, const std::string& suffix);
    // Same length and equal after upper-casing each byte. The lengths are
    // compared inline: most texts it is asked about (field names against a
    // known one) differ in length and need no call.
    static bool CiCompare(std::string_view a, std::string_view b) { return a.size() == b.size() && CiEqual(a, b); }
    static std::string Implode(const StringVector& pieces, const std::string& separator);
    static std::string Implode(const std::vector<std::string>& pieces, const std::string& separator);
    // The pieces between the separators, empty ones included; an empty text
    // gives none, a text without the separator itself. An empty separator
    // gives the whole text as one piece.
    static StringVector Explode(const std::string& text, const std::string& separator);
    // `length` characters of digits and letters from a cryptographic generator.
    static std::string RandomString(std::size_t length);

private:
    // CiCompare for texts of the same length.
    static bool CiEqual(std::string_view a, std::string_view b);
};

} // namespace ara::rest::util
