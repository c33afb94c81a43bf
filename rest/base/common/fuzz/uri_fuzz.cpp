// libFuzzer target over Uri parsing with its path and query split, checked
// against Poco::URI. Any text is parsed or refused with an
// InvalidArgumentException; a parsed Uri renders a text that parses back
// to the same Uri. Where both parsers accept a text they must agree on
// scheme, host, port, path segments, query parameters and fragment, except
// where this Uri differs from Poco::URI on purpose:
//   - port 0 is accepted as "no port" (Poco refuses it);
//   - a "%" without two hexadecimal digits is kept as written (Poco
//     refuses the text);
//   - a text refused as it stands is tried once more percent-encoded as a
//     whole (Poco refuses it), and an encoded text over 2048 characters is
//     refused (Poco has no limit);
//   - of several "@" in the authority the user information is what stands
//     between the last two, so authorities with more than one are not
//     compared;
//   - a text beginning with "//" is a network-path reference with an
//     authority (RFC 3986 section 4.2), which Poco reads as a path;
//   - user information and host are kept decoded, the host in lower case
//     (hosts are compared without regard to case, and not at all when the
//     authority holds a "%");
//   - path and query are split at their delimiters before decoding, so an
//     encoded "/" stays inside its segment (texts with %2F are not compared
//     by segment), and empty segments are dropped;
//   - a query keeps one parameter per key (a repeated key overwrites the
//     first one's value) and drops pieces without a key, so queries with
//     repeated or empty keys are not compared; "+" is data, not a space,
//     so queries holding "+" are not compared.

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/uri.h"

namespace {

void fail(const char* what, const std::string& text)
{
    std::fprintf(stderr, "uri_fuzz: %s for \"%s\"\n", what, text.c_str());
    std::abort();
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool has_bad_percent(const std::string& text)
{
    for (std::size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 1)) {
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            return true;
        }
    }
    return false;
}

std::string authority_of(const std::string& text)
{
    const std::size_t start = text.find("//");
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = text.find_first_of("/?#", start + 2);
    return text.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
}

// A bracket that does not enclose the whole host fails the first parse,
// and the text is parsed again percent-encoded as a whole.
bool retried_encoded(const std::string& text)
{
    const std::string authority = authority_of(text);
    if (authority.find_first_of("[]") == std::string::npos) {
        return false;
    }
    const std::size_t at = authority.rfind('@');
    const std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
    return !host.starts_with('[') || host.find(']') == std::string::npos ||
           authority.substr(0, at == std::string::npos ? 0 : at).find_first_of("[]") != std::string::npos;
}

void compare_with_poco(const std::string& text, const ara::rest::Uri& ours, const Poco::URI& theirs)
{
    if (ours.GetScheme() != theirs.getScheme()) {
        fail("scheme differs", text);
    }
    const std::string authority = authority_of(text);
    if (std::count(authority.begin(), authority.end(), '@') <= 1 && authority.find('%') == std::string::npos) {
        if (lower(ours.GetHost()) != lower(theirs.getHost())) {
            fail("host differs", text);
        }
        if (ours.GetPort() != 0 && ours.GetPort() != theirs.getPort()) {
            fail("port differs", text);
        }
    }
    const std::string lowered = lower(text);
    if (lowered.find("%2f") == std::string::npos) {
        std::vector<std::string> segments;
        theirs.getPathSegments(segments);
        std::erase(segments, "");
        const auto& mine = ours.GetPath().GetSegments();
        if (segments.size() != mine.size()) {
            fail("path segment count differs", text);
        }
        for (std::size_t i = 0; i < mine.size(); ++i) {
            if (mine[i].Get() != segments[i]) {
                fail("path segment differs", text);
            }
        }
    }
    const auto parameters = theirs.getQueryParameters();
    std::set<std::string> keys;
    bool comparable = theirs.getRawQuery().find('+') == std::string::npos;
    for (const auto& [key, value] : parameters) {
        comparable = comparable && !key.empty() && keys.insert(key).second;
    }
    if (comparable) {
        const auto& mine = ours.GetQuery().GetParameters();
        if (mine.size() != parameters.size()) {
            fail("query parameter count differs", text);
        }
        for (std::size_t i = 0; i < mine.size(); ++i) {
            if (mine[i].GetKey() != parameters[i].first || mine[i].GetValue() != parameters[i].second) {
                fail("query parameter differs", text);
            }
        }
    }
    if (ours.GetFragment() != theirs.getFragment()) {
        fail("fragment differs", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1024) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    ara::rest::Uri ours;
    bool ours_accepted = true;
    try {
        ours.SetUri(text);
    } catch (const ara::rest::InvalidArgumentException&) {
        ours_accepted = false;
    }
    if (ours_accepted) {
        // What a Uri renders parses back to the same Uri.
        ara::rest::Uri again;
        try {
            again.SetUri(ours.ToString(true));
        } catch (const std::exception&) {
            fail("rendered text refused", text);
        }
        // A relative Uri is written without its authority.
        if (!(again == ours) && !(ours.IsRelative() && (ours.HasHost() || ours.HasUserinfo() || ours.HasPort()))) {
            fail("rendered text parses to another uri", text);
        }
    }

    // An empty query changes nothing, but sends a path through the general
    // parse even where a plain path is read apart from it.
    if (ours_accepted && text.starts_with('/') && !text.starts_with("//") &&
        text.find_first_of("?#") == std::string::npos) {
        ara::rest::Uri general;
        try {
            general.SetUri(text + "?");
        } catch (const ara::rest::InvalidArgumentException&) {
            fail("an empty query refuses an accepted path", text);
        }
        if (general.ToString(true) != ours.ToString(true) || general.ToString(false) != ours.ToString(false) ||
            general.GetPath().GetSegments() != ours.GetPath().GetSegments() ||
            general.GetPath().HasTrailingSlash() != ours.GetPath().HasTrailingSlash()) {
            fail("an empty query changes the path", text);
        }
    }

    Poco::URI theirs;
    bool theirs_accepted = true;
    try {
        theirs = Poco::URI(text);
    } catch (const Poco::Exception&) {
        theirs_accepted = false;
    }
    if (!ours_accepted || !theirs_accepted) {
        return 0;
    }
    if (has_bad_percent(text) || retried_encoded(text) || text.starts_with("//")) {
        return 0;
    }
    compare_with_poco(text, ours, theirs);
    return 0;
}
