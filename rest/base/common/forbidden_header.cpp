/*
 * Refuses field names that a caller may not set, by throwing InvalidArgumentException. A name is
 * refused if it begins with one of two reserved prefixes or equals an entry of a fixed table, in
 * both cases without regard to ASCII case.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "ara/rest/exception.h"
#include "ara/rest/net/http_header.h"
#include "ara/rest/util/string_util.h"

namespace ara::rest::net {
namespace {

// The fields the transport writes itself (framing, connection management,
// content coding) and those a browser would not let a script set.
constexpr std::array<std::string_view, 21> kForbidden = {
    "Accept-Charset", "Accept-Encoding", "Access-Control-Request-Headers", "Access-Control-Request-Method",
    "Connection",     "Content-Encoding", "Content-Length", "Cookie", "Cookie2", "Date", "DNT", "Expect", "Host",
    "Keep-Alive",     "Origin",          "Referer", "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Via",
};

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; };
    // Sizes go first: std::equal takes its length from a alone and would read past the end of a
    // shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&fold](char x, char y) { return fold(x) == fold(y); });
}

bool starts_with_ignoring_case(std::string_view name, std::string_view prefix)
{
    // "sec-fetch-mode" matches "Sec-" on its first four characters; "Sec" is too short to match.
    return name.size() >= prefix.size() && equal_ignoring_case(name.substr(0, prefix.size()), prefix);
}

} // namespace

// Header::Validate lets this name and the next through before it calls the check below, although
// kForbidden lists both.
const std::string HttpHeader::sAcceptEncoding = "Accept-Encoding";
const std::string HttpHeader::sContentEncoding = "Content-Encoding";

void CheckForbiddenHeader(const std::string& name)
{
    // An empty name matches nothing here and passes; Header refuses it separately.
    const bool forbidden = starts_with_ignoring_case(name, "Sec-") || starts_with_ignoring_case(name, "Proxy-") ||
                           std::any_of(kForbidden.begin(), kForbidden.end(), [&name](std::string_view reserved) {
                               return equal_ignoring_case(name, reserved);
                           });
    if (forbidden) {
        throw InvalidArgumentException("Header: " + name + " is forbidden");
    }
}

} // namespace ara::rest::net
