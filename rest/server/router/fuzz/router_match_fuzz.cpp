// libFuzzer target over path patterns and request paths: the first line is
// a pattern, the rest a request target. A pattern is built or refused with
// InvalidArgumentException; a match never captures a text holding "/" or
// NUL, a literal-only pattern matches exactly the paths of its own
// segments, and a failed match appends nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ara/rest/exception.h"
#include "ara/rest/router.h"

namespace {

void fail(const char* what, const std::string& pattern, const std::string& target)
{
    std::fprintf(stderr, "router_match_fuzz: %s: pattern '%s' target '%s'\n", what, pattern.c_str(), target.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string pattern_text = input.substr(0, newline);
    const std::string target = newline == std::string::npos ? std::string("/") : input.substr(newline + 1);
    try {
        const ara::rest::Pattern pattern(pattern_text);
        ara::rest::Uri::Path path(ara::rest::GetDefaultAllocator());
        try {
            path = ara::rest::Uri::Builder(target, ara::rest::GetDefaultAllocator()).ToPath();
        } catch (const std::exception&) {
            return 0;
        }
        ara::rest::Matches matches;
        const bool matched = pattern.Match(path, matches);
        if (!matched && matches.Count() != 0) {
            fail("a failed match captured", pattern_text, target);
        }
        for (const auto& match : matches) {
            const std::string text = match.Get();
            if (text.find('/') != std::string::npos || text.find('\0') != std::string::npos) {
                fail("a capture holds / or NUL", pattern_text, target);
            }
        }
        if (pattern_text.find('*') == std::string::npos) {
            std::string joined;
            for (const auto& segment : path.GetSegments()) {
                joined += "/" + segment.Text();
            }
            if (joined.empty()) {
                joined = "/";
            }
            const bool clean = joined.find('\0') == std::string::npos &&
                               path.GetSegments().end() ==
                                   std::find_if(path.GetSegments().begin(), path.GetSegments().end(),
                                                [](const auto& s) { return s.Text().find('/') != std::string::npos; });
            if (clean && matched != (joined == pattern_text)) {
                fail("a literal pattern disagrees with its text", pattern_text, target);
            }
        }
    } catch (const ara::rest::InvalidArgumentException&) {
    }
    return 0;
}
