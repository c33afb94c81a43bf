// Search values as regular expressions over the indexed texts. A value is
// literal text in which only "%" is a wildcard. Each literal byte is written
// as an escape, so no byte of a value is read as expression syntax, and the
// wildcards are written so that the match never backtracks into an earlier
// one: every segment between two wildcards takes its leftmost occurrence
// (an atomic group), which is all a whole-text wildcard match needs, and the
// work stays linear in text length times value length.

#include "sfw/db/JSONDataCache/JSONDataCache.h"

#include <Poco/RegularExpression.h>

#include <cctype>
#include <cstdio>

namespace Wexa {
namespace JSONDataCache {

namespace {

std::string literalBytes(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 4);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 && byte < 0x80) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

// The value split at runs of "%": the segments, and whether any was there.
std::vector<std::string> wildcardSegments(const std::string& value)
{
    std::vector<std::string> segments(1);
    bool inRun = false;
    for (const char c : value) {
        if (c == '%') {
            if (!inRun) {
                segments.emplace_back();
            }
            inRun = true;
        } else {
            segments.back() += c;
            inRun = false;
        }
    }
    return segments;
}

}  // namespace

const Poco::RegularExpression& findWildCard()
{
    static const Poco::RegularExpression wildcard("%+", 0, true);
    return wildcard;
}

std::string prepareRegEx(const std::string& searchValue)
{
    const std::vector<std::string> segments = wildcardSegments(searchValue);
    std::string expression = "^" + literalBytes(segments.front());
    if (segments.size() > 1) {
        for (size_t i = 1; i + 1 < segments.size(); ++i) {
            if (!segments[i].empty()) {
                expression += "(?>[\\s\\S]*?" + literalBytes(segments[i]) + ")";
            }
        }
        expression += "[\\s\\S]*" + literalBytes(segments.back());
    }
    return expression + "\\z";
}

}  // namespace JSONDataCache
}  // namespace Wexa
