// Uri: texts of part combinations, resolution, normalisation and
// relativisation (RFC 3986 sections 5.2 and 6.2.2).
#include "ara/rest/exception.h"
#include "ara/rest/uri.h"

namespace ara::rest {
namespace {

// Tests for a shared bit, so a combined selection matches each of the parts it contains.
bool has(Uri::Part selection, Uri::Part part)
{
    return (static_cast<std::uint32_t>(selection) & static_cast<std::uint32_t>(part)) != 0;
}

} // namespace

std::string Uri::GetSchemePart(Part part) const
{
    if (!has(part, Part::kScheme) || m_scheme.empty()) {
        return {};
    }
    return part == Part::kScheme ? m_scheme : m_scheme + "://";
}

std::string Uri::GetUserInfoPart(Part part) const
{
    if (!has(part, Part::kUserInfo) || m_userinfo.empty()) {
        return {};
    }
    return part == Part::kUserInfo ? m_userinfo : m_userinfo + "@";
}

std::string Uri::GetHostPart(Part part) const
{
    return has(part, Part::kHost) ? m_host : std::string();
}

// Port 0 stands for "no port" and yields no text. Port 8080 gives "8080" when selected alone and
// ":8080" in a combination.
std::string Uri::GetPortPart(Part part) const
{
    if (!has(part, Part::kPort) || m_port == 0) {
        return {};
    }
    return (part == Part::kPort ? std::string() : std::string(":")) + std::to_string(m_port);
}

std::string Uri::GetPathPart(Part part) const
{
    return has(part, Part::kPath) ? m_path.ToString(false) : std::string();
}

std::string Uri::GetQueryPart(Part part) const
{
    if (!has(part, Part::kQuery) || !HasQuery()) {
        return {};
    }
    return Decode(m_query.ToString(false));
}

std::string Uri::GetFragmentPart(Part part) const
{
    return has(part, Part::kFragment) ? m_fragment : std::string();
}

// The parts are joined in URI order, and a part that is unselected or absent contributes an empty
// string, so no further checks are needed here.
std::string Uri::GetPartCombination(Part part) const
{
    return GetSchemePart(part) + GetUserInfoPart(part) + GetHostPart(part) + GetPortPart(part) + GetPathPart(part) +
           GetQueryPart(part) + GetFragmentPart(part);
}

// The request target: encoded path and encoded query, so that a query value
// holding "&" or "#" reaches the peer as data.
std::string Uri::GetPathAndQuery() const
{
    std::string text = m_path.ToString(true);
    if (HasQuery()) {
        text += "?" + m_query.ToString(true);
    }
    return text;
}

std::string Uri::GetPathEtc() const
{
    std::string text = GetPathAndQuery();
    if (HasFragment()) {
        text.push_back('#');
        Encode(m_fragment, text, "");
    }
    return text;
}

// A selection equal to one of the two numeric values is rendered as a request target, with its
// delimiters and percent-encoding; any other selection except kUri is joined from the single
// parts. The comparison is exact, so one additional bit already leads to the general branch.
std::string Uri::GetPart(Part part, bool encoded) const
{
    if (part == Part::kUri) {
        return ToString(encoded);
    }
    // Decode throws on a malformed "%" sequence. The catch below turns that into an empty result,
    // so callers of GetPart do not see this exception; the kUri case above runs outside this
    // protection.
    try {
        std::string text;
        if (static_cast<std::uint32_t>(part) == 0x60) {
            text = GetPathAndQuery();
        } else if (static_cast<std::uint32_t>(part) == 0xE0) {
            text = GetPathEtc();
        } else {
            text = GetPartCombination(part);
        }
        return encoded ? text : Decode(text);
    } catch (const InvalidArgumentException&) {
        return {};
    }
}

Uri& Uri::Resolve(const Uri& reference)
{
    if (reference.HasScheme()) {
        m_scheme = reference.m_scheme;
    }
    // A reference with a host but no scheme also lands here: the base's scheme stays, while
    // everything from the user info to the query is replaced as a unit, so that no port or user
    // info of the base gets attached to a foreign host.
    if (reference.HasScheme() || reference.HasHost()) {
        m_userinfo = reference.m_userinfo;
        m_host = reference.m_host;
        m_port = reference.m_port;
        m_path = reference.m_path;
        m_query = reference.m_query;
        RemoveDotSegments(true);
    } else if (reference.HasPath()) {
        if (reference.m_path.ToString(false).starts_with('/')) {
            m_path = reference.m_path;
            RemoveDotSegments(true);
        } else {
            MergePath(reference.m_path);
        }
        // Taken over even when the reference has no query, because the base's query belongs to the
        // path that was just replaced.
        m_query = reference.m_query;
    } else if (reference.HasQuery()) {
        m_query = reference.m_query;
    }
    // Replaced in every case, so a fragment of the base never survives resolution.
    m_fragment = reference.m_fragment;
    Update();
    ValidateUriLength();
    return *this;
}

Uri& Uri::Normalize()
{
    // With a scheme, a ".." that has nothing to cancel is dropped, so "/../a" becomes "/a".
    // Without one it is kept, because "../a" may still be resolved against a base later.
    RemoveDotSegments(HasScheme());
    Update();
    ValidateUriLength();
    return *this;
}

// Uses output as a stack: "." is skipped, ".." pops the segment before it, and other segments are
// pushed. "/a/./b/../c" pushes a and b, pops b, pushes c and ends as "/a/c".
void Uri::RemoveDotSegments(bool drop_unmatched_parents)
{
    const std::string& plain = m_path.ToString(false);
    if (plain.empty()) {
        return;
    }
    const bool leading = plain.starts_with('/');
    const bool trailing = plain.ends_with('/');
    Path::Segments output{StdAllocator<Path::Segment>(GetDefaultAllocator())};
    for (const Path::Segment& segment : m_path.GetSegments()) {
        if (segment.Text() == ".") {
            continue;
        }
        if (segment.Text() == "..") {
            // A ".." that was kept earlier must not be cancelled by the next one, or "../../a"
            // would shrink to "a".
            if (!output.empty() && output.back().Text() != "..") {
                output.pop_back();
            } else if (!drop_unmatched_parents) {
                output.push_back(segment);
            }
            continue;
        }
        output.push_back(segment);
    }
    BuildPath(output, leading, trailing);
}

// Puts the reference's segments in place of the base's last one, handling dot segments on the way.
// Base "/a/b" with reference "../c" starts from a, loses it to the "..", gains c and gives "/c".
void Uri::MergePath(const Path& reference)
{
    Path::Segments merged{StdAllocator<Path::Segment>(GetDefaultAllocator())};
    bool leading = false;
    const std::string& base = m_path.ToString(false);
    if (!base.empty()) {
        merged.assign(m_path.GetSegments().begin(), m_path.GetSegments().end());
        // The text after the base's last "/" is not part of its directory and goes; a base ending
        // in "/" has no such rest and keeps all segments.
        if (!base.ends_with('/') && !merged.empty()) {
            merged.pop_back();
        }
        leading = base.starts_with('/');
    }
    const bool reference_trailing = reference.ToString(false).ends_with('/');
    bool trailing = reference_trailing;
    for (const Path::Segment& segment : reference.GetSegments()) {
        if (segment.Text() == "..") {
            if (!merged.empty()) {
                merged.pop_back();
            }
        } else if (segment.Text() != ".") {
            merged.push_back(segment);
        }
        // Overwritten on each turn, so the last segment decides. A final "." or ".." names a
        // directory and needs the slash: "/a/b/c" with ".." gives "/a/".
        trailing = segment.Text() == "." || segment.Text() == ".." || reference_trailing;
    }
    BuildPath(merged, leading, trailing);
}

// The segments are set as they are, not rendered and parsed again, so a
// segment holding "/" stays one segment.
void Uri::BuildPath(const Path::Segments& segments, bool leading, bool trailing)
{
    // Uses the path's own allocator, as the incoming list may have been made with the default one.
    Path::Segments built{m_path.m_segments.get_allocator()};
    // Matters only for a path that would open the URI text. Normalising "./a:b" without a scheme
    // first removes the "." and gets it back here.
    if (!segments.empty() && !leading && m_scheme.empty() &&
        segments.front().Text().find(':') != std::string::npos) {
        // "./" keeps the first segment from being read as a scheme.
        built.emplace_back(".");
    }
    built.insert(built.end(), segments.begin(), segments.end());
    // With no segments left, the trailing flag serves for both ends, so "/a/../" comes out as a
    // single "/".
    if (built.empty()) {
        m_path.set(std::move(built), trailing, trailing);
    } else {
        m_path.set(std::move(built), leading, trailing);
    }
}

// Takes query and fragment from other and drops each own segment that equals the one at the same
// index in other. Against "/a/b", the path "/a/b/c" keeps only the segment c.
Uri& Uri::Relativize(const Uri& other)
{
    // The fragment is taken as stored: decoding it once more would change
    // a fragment that holds an encoded "%".
    m_fragment = other.m_fragment;
    m_query = other.m_query;
    // The texts are copied out first, because mine refers to the path that is replaced below.
    util::StringVector remaining{StdAllocator<std::string>(GetDefaultAllocator())};
    const Path::Segments& mine = m_path.GetSegments();
    const Path::Segments& theirs = other.m_path.GetSegments();
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (i < theirs.size() && theirs[i] == mine[i]) {
            continue;
        }
        remaining.push_back(mine[i].Text());
    }
    m_path.SetStringSegments(remaining);
    Update();
    ValidateUriLength();
    return *this;
}

} // namespace ara::rest
