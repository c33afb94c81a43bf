// Uri: its parts, parsing from text and the texts built from the parts.
#include "ara/rest/uri.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "ara/rest/exception.h"
#include "uri_plain_path.h"

namespace ara::rest {
namespace {

// Schemes and parsed hosts are kept in lower case, which default_port_of relies on. The unsigned
// parameter keeps std::tolower from getting a negative value, for which it is undefined.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Used for user information and host: text that Decode refuses is taken as written, so it does not
// fail the parse.
std::string decode_or_keep(const std::string& text)
{
    try {
        return Uri::Decode(text);
    } catch (const InvalidArgumentException&) {
        return text;
    }
}

// Delimiters that would end the user information or the host early.
const std::string kAuthorityExtra = "@/?#";

} // namespace

Uri::Uri(Allocator* allocator) : m_allocator(allocator), m_path(allocator), m_query(allocator) {}

// Copies into another allocator: path and query are made with the one given, not the one of the
// source. The two finished texts are copied as well, so nothing is built again.
Uri::Uri(const Uri& other, Allocator* allocator)
    : m_allocator(allocator), m_encoded(other.m_encoded), m_plain(other.m_plain), m_path(other.m_path, allocator),
      m_query(other.m_query, allocator), m_scheme(other.m_scheme), m_userinfo(other.m_userinfo),
      m_host(other.m_host), m_port(other.m_port), m_fragment(other.m_fragment)
{
}

Uri::Uri(Uri&& other) noexcept
    : m_allocator(other.m_allocator), m_encoded(std::move(other.m_encoded)), m_plain(std::move(other.m_plain)),
      m_path(std::move(other.m_path)), m_query(std::move(other.m_query)), m_scheme(std::move(other.m_scheme)),
      m_userinfo(std::move(other.m_userinfo)), m_host(std::move(other.m_host)), m_port(other.m_port),
      m_fragment(std::move(other.m_fragment))
{
}

// Takes over the allocator pointer too, unlike the copying constructor, which is told which to
// use. The members are copied one by one, so a member added to Uri must be added here, in the move
// assignment and in the copy and move constructors.
Uri& Uri::operator=(const Uri& other)
{
    if (this != &other) {
        m_allocator = other.m_allocator;
        m_encoded = other.m_encoded;
        m_plain = other.m_plain;
        m_path = other.m_path;
        m_query = other.m_query;
        m_scheme = other.m_scheme;
        m_userinfo = other.m_userinfo;
        m_host = other.m_host;
        m_port = other.m_port;
        m_fragment = other.m_fragment;
    }
    return *this;
}

Uri& Uri::operator=(Uri&& other)
{
    if (this != &other) {
        m_allocator = other.m_allocator;
        m_encoded = std::move(other.m_encoded);
        m_plain = std::move(other.m_plain);
        m_path = std::move(other.m_path);
        m_query = std::move(other.m_query);
        m_scheme = std::move(other.m_scheme);
        m_userinfo = std::move(other.m_userinfo);
        m_host = std::move(other.m_host);
        m_port = other.m_port;
        m_fragment = std::move(other.m_fragment);
    }
    return *this;
}

Uri::~Uri() = default;

bool Uri::IsEmpty() const
{
    // Port and user information do not count: a Uri with nothing but these is still empty.
    return m_scheme.empty() && m_host.empty() && !HasPath() && !HasQuery() && m_fragment.empty();
}

namespace {

std::string after_first_colon(const std::string& plain)
{
    // Without a colon the whole text is returned. Callers check HasScheme as well, since in "/a:b"
    // the colon belongs to the path.
    const std::size_t colon = plain.find(':');
    return colon == std::string::npos ? plain : plain.substr(colon + 1);
}

} // namespace

bool Uri::IsOpaque() const
{
    // "mailto:x" is opaque, as x has no leading slash; "http:/x" is not, and a fragment rules it
    // out.
    return !after_first_colon(m_plain).starts_with('/') && HasScheme() && !HasFragment();
}

bool Uri::IsHierarchical() const
{
    if (after_first_colon(m_plain).starts_with('/') && HasScheme() && !HasFragment()) {
        return true;
    }
    return IsRelative() && m_plain.find('/') != std::string::npos;
}

// Expects the scheme in lower case. 0 stands for no known default, and GetAuthority then writes
// any port that is set.
std::uint16_t Uri::default_port_of(const std::string& scheme) const
{
    if (scheme == "ftp") {
        return 21;
    }
    if (scheme == "ssh") {
        return 22;
    }
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    return 0;
}

std::uint16_t Uri::GetDefaultPort() const
{
    return default_port_of(m_scheme);
}

std::string Uri::GetAuthority() const
{
    // User information and host are kept decoded and written encoded, so
    // that the encoded text is always valid and parses back to them.
    std::string authority;
    if (!m_userinfo.empty()) {
        Encode(m_userinfo, authority, kAuthorityExtra);
        authority.push_back('@');
    }
    // A host with a colon is an IPv6 address and needs brackets, so that its colons are not read
    // as the start of a port: ::1 with port 8080 gives "[::1]:8080".
    if (m_host.find(':') != std::string::npos) {
        authority.push_back('[');
        Encode(m_host, authority, kAuthorityExtra);
        authority.push_back(']');
    } else {
        Encode(m_host, authority, kAuthorityExtra + ":");
    }
    // The scheme's own port is left out: for http and host h, port 80 gives "h" and 8080 gives
    // "h:8080".
    if (m_port != 0 && m_port != GetDefaultPort()) {
        authority += ":" + std::to_string(m_port);
    }
    return authority;
}

std::string Uri::ToStringEncoded() const
{
    std::string text;
    if (m_scheme.empty()) {
        // A first segment holding ":" would be read as a scheme: "./" keeps
        // the text a relative path.
        const auto& segments = m_path.GetSegments();
        if (!m_path.HasLeadingSlash() && !segments.empty() && segments.front().Text().find(':') != std::string::npos) {
            text = "./";
        }
        text += m_path.ToString(true);
    } else {
        text = m_scheme + ":";
        const std::string authority = GetAuthority();
        // "scheme:" alone would not parse again, so an empty authority is
        // written when nothing else follows the scheme. A file path has its
        // empty authority too ("file:///etc"), unless it is rootless: behind
        // "//" its first segment would read as a host.
        const bool rootless = HasPath() && !m_path.ToString(false).starts_with('/');
        if (!authority.empty() || (m_scheme == "file" && !rootless) ||
            (!HasPath() && !HasQuery() && !HasFragment())) {
            text += "//" + authority;
        }
        if (HasPath()) {
            // A rootless path needs a slash behind an authority, or host h and path a would run
            // together as "ha".
            if (!authority.empty() && !m_path.ToString(false).starts_with('/')) {
                text.push_back('/');
            }
            text += m_path.ToString(true);
        } else if (HasQuery() || HasFragment()) {
            // Without a path a slash still parts the authority from what follows: host h with
            // query a=1 ends in "h/?a=1".
            text.push_back('/');
        }
    }
    if (HasQuery()) {
        text += "?" + m_query.ToString(true);
    }
    if (HasFragment()) {
        text.push_back('#');
        Encode(m_fragment, text, "");
    }
    return text;
}

// Tests the stored text, so Update must run first. When it throws from a setter, the new part and
// text are already in place.
void Uri::ValidateUriLength() const
{
    if (m_encoded.size() > kMaxLength) {
        throw InvalidArgumentException("Invalid Uri length");
    }
}

// Must follow a change of any part, as m_encoded and m_plain are built from the parts. An encoded
// text that Decode refuses empties both, so that one is not left without the other.
void Uri::Update()
{
    m_encoded = ToStringEncoded();
    try {
        m_plain = Decode(m_encoded);
    } catch (const InvalidArgumentException&) {
        m_encoded.clear();
        m_plain.clear();
    }
}

Uri& Uri::SetUri(std::string text)
{
    // set_plain_path does not check the length, so it is checked here. Longer texts go on to the
    // general parse, which measures the encoded text it builds.
    if (text.size() <= kMaxLength && IsPlainPath(text)) {
        set_plain_path(std::move(text));
        return *this;
    }
    try {
        Clear();
        parse(text);
        Update();
        ValidateUriLength();
        return *this;
    } catch (const InvalidArgumentException&) {
    }
    // A text whose only fault is a stray character ("%", "[") may pass once
    // it is encoded as a whole.
    try {
        // The first attempt may have stored a scheme or a host before it threw.
        Clear();
        parse(Encode(text));
        Update();
        ValidateUriLength();
        return *this;
    } catch (const InvalidArgumentException& second) {
        throw InvalidArgumentException("Invalid uri " + text + ": " + second.what());
    }
}

// What the general parse makes of a plain path, without it: the segments
// are the pieces between the slashes, and every text of path and URI is the
// path itself. Nearly every request target is one; the text given is the
// last copy's storage.
void Uri::set_plain_path(std::string&& text)
{
    Clear();
    Path::Segments& segments = m_path.m_segments;
    segments.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '/')));
    // Starts behind the leading slash. "/a/b/" gives a and b and stops at the end of the text, so
    // the last slash adds no empty segment but sets m_trailing; "/" alone gives no segment.
    for (std::size_t start = 1; start < text.size();) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        segments.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    m_path.m_leading = true;
    m_path.m_trailing = text.back() == '/';
    m_path.m_plain = text;
    m_path.m_encoded = text;
    m_encoded = text;
    m_plain = std::move(text);
}

void Uri::parse(const std::string& text)
{
    if (text.empty()) {
        return;
    }
    std::size_t cursor = 0;
    if (text[0] == '/') {
        // Two slashes bring an authority without a scheme; with one, the path starts at the slash
        // itself, so the cursor stays 0.
        if (text.size() > 1 && text[1] == '/') {
            cursor = 2;
            parse_authority(text, cursor);
        }
        parse_path_query_fragment(text, cursor);
        return;
    }
    if (text[0] == '.' || text[0] == '?' || text[0] == '#') {
        parse_path_query_fragment(text, 0);
        return;
    }
    // A colon after the first "/", "?" or "#" belongs to the path, query or
    // fragment ("items?t=12:00" has no scheme).
    const std::size_t colon = text.find(':');
    // With none of the three present find_first_of gives npos, the largest value, and the colon
    // ends a scheme: "localhost:8080" is scheme localhost and path 8080.
    if (colon == std::string::npos || colon > text.find_first_of("/?#")) {
        parse_path_query_fragment(text, 0);
        return;
    }
    cursor = colon + 1;
    if (cursor == text.size()) {
        throw InvalidArgumentException("Invalid Uri, missing authority or path after scheme");
    }
    m_scheme = lower(text.substr(0, colon));
    // Set before the authority is read, since parse_authority leaves the port alone when the
    // authority is empty.
    if (m_port == 0) {
        m_port = GetDefaultPort();
    }
    if (text.compare(cursor, 2, "//") == 0) {
        cursor += 2;
        parse_authority(text, cursor);
    }
    parse_path_query_fragment(text, cursor);
}

// Moves the caller's cursor to the first delimiter, where the path, query or fragment starts.
// "u@h:81" gives user information u, then host h and port 81.
void Uri::parse_authority(const std::string& text, std::size_t& cursor)
{
    const std::size_t end = std::min(text.find_first_of("/?#", cursor), text.size());
    std::string collected;
    for (; cursor < end; ++cursor) {
        if (text[cursor] == '@') {
            m_userinfo = decode_or_keep(collected);
            collected.clear();
        } else {
            collected.push_back(text[cursor]);
        }
    }
    if (!collected.empty()) {
        parse_host_and_port(collected);
    }
}

void Uri::parse_host_and_port(const std::string& text)
{
    std::string port_text;
    bool has_port_text = false;
    const std::size_t open = text.find('[');
    if (open != std::string::npos) {
        const std::size_t close = text.find(']', open);
        if (close == std::string::npos) {
            throw InvalidArgumentException("Invalid IPv6 Address");
        }
        // The brackets are dropped here and put back by GetAuthority: "[::1]:8080" gives host ::1
        // and port 8080.
        m_host = text.substr(open + 1, close - open - 1);
        if (close + 1 < text.size() && text[close + 1] == ':') {
            port_text = text.substr(close + 2);
            has_port_text = true;
        }
    } else {
        const std::size_t colon = text.find(':');
        m_host = text.substr(0, colon);
        if (colon != std::string::npos) {
            port_text = text.substr(colon + 1);
            has_port_text = true;
        }
    }
    if (!has_port_text || port_text.empty()) {
        m_port = GetDefaultPort();
    } else {
        if (!std::all_of(port_text.begin(), port_text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
            throw InvalidArgumentException("Invalid port number ");
        }
        // A port is 16 bits: a larger number is refused, not truncated.
        const std::size_t first = port_text.find_first_not_of('0');
        const std::string digits = first == std::string::npos ? "0" : port_text.substr(first);
        // Leading zeros do not count: 00080 is 80. The digits are counted first, so std::stoul
        // never gets a number beyond its range.
        if (digits.size() > 5 || std::stoul(digits) > 65535) {
            throw InvalidArgumentException("Invalid port number ");
        }
        m_port = static_cast<std::uint16_t>(std::stoul(digits));
    }
    // Decoded only after the split, so an encoded colon or bracket in the host is not taken for a
    // delimiter.
    m_host = lower(decode_or_keep(m_host));
}

void Uri::parse_path_query_fragment(const std::string& text, std::size_t cursor)
{
    if (cursor >= text.size()) {
        return;
    }
    if (text[cursor] != '?' && text[cursor] != '#') {
        // A "#" ends the path too, and a "?" behind it stays in the fragment: "/x#f?y" has path
        // /x, fragment f?y and no query.
        const std::size_t end = std::min(text.find_first_of("?#", cursor), text.size());
        m_path.SetPath(text.substr(cursor, end - cursor));
        cursor = end;
    }
    if (cursor < text.size() && text[cursor] == '?') {
        ++cursor;
        const std::size_t end = std::min(text.find('#', cursor), text.size());
        m_query.SetQuery(text.substr(cursor, end - cursor));
        cursor = end;
    }
    if (cursor < text.size() && text[cursor] == '#') {
        const std::string fragment = text.substr(cursor + 1);
        // Like path and query, a fragment that is no valid encoding is taken
        // as it stands instead of failing the whole text.
        try {
            m_fragment = Decode(fragment);
        } catch (const InvalidArgumentException&) {
            m_fragment = fragment;
        }
    }
}

Uri& Uri::SetScheme(const std::string& scheme)
{
    m_scheme = lower(scheme);
    // A port already set is kept: only port 0 takes the new scheme's default.
    if (m_port == 0) {
        m_port = GetDefaultPort();
    }
    Update();
    ValidateUriLength();
    return *this;
}

Uri& Uri::SetHost(const std::string& host)
{
    // Taken as decoded text and in its own case, while parse decodes the host and lowers it.
    m_host = host;
    Update();
    ValidateUriLength();
    return *this;
}

Uri& Uri::SetPort(std::uint16_t port)
{
    m_port = port;
    Update();
    ValidateUriLength();
    return *this;
}

Uri& Uri::SetQuery(const std::string& text)
{
    m_query.SetQuery(text);
    Update();
    ValidateUriLength();
    return *this;
}

Uri& Uri::SetQuery(const Query& query)
{
    m_query = query;
    Update();
    ValidateUriLength();
    return *this;
}

Uri& Uri::SetUserinfo(const std::string& text)
{
    try {
        // Expects encoded text. When Decode refuses it, the old value stays, as the assignment
        // comes after.
        m_userinfo = Decode(text);
        Update();
        ValidateUriLength();
    } catch (const std::exception& e) {
        throw InvalidArgumentException(std::string("Invalid userinfo given: ") + e.what());
    }
    return *this;
}

Uri& Uri::SetFragment(const std::string& text)
{
    try {
        m_fragment = Decode(text);
        Update();
        ValidateUriLength();
    } catch (const std::exception& e) {
        throw InvalidArgumentException(std::string("Invalid fragment given: ") + e.what());
    }
    return *this;
}

Uri& Uri::ClearQuery()
{
    // No length check follows: the text cannot grow when its query goes.
    m_query.Clear();
    Update();
    return *this;
}

Uri& Uri::Clear()
{
    m_path.Clear();
    m_query.Clear();
    m_scheme.clear();
    m_userinfo.clear();
    m_host.clear();
    // Port 0 lets parse fill in the default of the next scheme.
    m_port = 0;
    m_fragment.clear();
    m_encoded.clear();
    m_plain.clear();
    return *this;
}

std::ostream& operator<<(std::ostream& out, const Uri& uri)
{
    return out << uri.ToString(false);
}

} // namespace ara::rest
