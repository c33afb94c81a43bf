// Uri::Path: decoded segments and the two texts built from them.
#include <ostream>

#include "ara/rest/exception.h"
#include "ara/rest/uri.h"

namespace ara::rest {
namespace {

// A text that is no valid encoding is taken as it stands.
std::string decode_or_keep(const std::string& text)
{
    // For example "100%" has no digits after the "%", so Decode throws and the text is kept; its
    // encoded form is later written as "100%25".
    try {
        return Uri::Decode(text);
    } catch (const InvalidArgumentException&) {
        return text;
    }
}

// The checks keep a slash from being doubled: an empty text with both flags set becomes "/", not
// "//".
void apply_slashes(std::string& text, bool leading, bool trailing)
{
    if (leading && !text.starts_with('/')) {
        text.insert(text.begin(), '/');
    }
    if (trailing && !text.ends_with('/')) {
        text.push_back('/');
    }
}

} // namespace

Uri::Path::Path(Allocator* allocator) : m_segments(StdAllocator<Segment>(allocator)) {}

// Both texts and the flags are copied along with the segments, so no rebuild is needed; only the
// segment list uses the given allocator.
Uri::Path::Path(const Path& other, Allocator* allocator)
    : m_segments(other.m_segments.begin(), other.m_segments.end(), StdAllocator<Segment>(allocator)),
      m_plain(other.m_plain), m_encoded(other.m_encoded), m_leading(other.m_leading), m_trailing(other.m_trailing)
{
}

Uri::Path::Path(Path&& other) noexcept
    : m_segments(std::move(other.m_segments)), m_plain(std::move(other.m_plain)),
      m_encoded(std::move(other.m_encoded)), m_leading(other.m_leading), m_trailing(other.m_trailing)
{
}

Uri::Path& Uri::Path::operator=(const Path& other)
{
    // Assigning a vector from iterators into itself is undefined, so self-assignment has to be
    // skipped.
    if (this != &other) {
        m_segments.assign(other.m_segments.begin(), other.m_segments.end());
        m_plain = other.m_plain;
        m_encoded = other.m_encoded;
        m_leading = other.m_leading;
        m_trailing = other.m_trailing;
    }
    return *this;
}

Uri::Path& Uri::Path::operator=(Path&& other)
{
    if (this != &other) {
        m_segments = std::move(other.m_segments);
        m_plain = std::move(other.m_plain);
        m_encoded = std::move(other.m_encoded);
        m_leading = other.m_leading;
        m_trailing = other.m_trailing;
    }
    return *this;
}

// Sets segments and slash flags from an encoded text. "/a//b%2Fc/" yields the segments "a" and
// "b/c" with both flags set; the plain text becomes "/a/b/c/" and the encoded one "/a/b%2Fc/".
void Uri::Path::SetPath(const std::string& text)
{
    const bool leading = text.starts_with('/');
    const bool trailing = text.ends_with('/');
    std::string rest = text;
    if (leading) {
        rest.erase(0, 1);
    }
    // For the text "/" the one slash is both leading and trailing and is already gone here;
    // pop_back on the empty string would be undefined.
    if (trailing && !rest.empty()) {
        rest.pop_back();
    }
    // Split first, then decode each piece: an encoded "/" stays in its
    // segment. Piece by piece, without a list of the pieces: every request
    // target goes through here.
    Segments segments{m_segments.get_allocator()};
    std::string piece;
    for (std::size_t start = 0; start < rest.size();) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        // Empty pieces from doubled slashes are not stored, so "a//b" and "a/b" give the same
        // segments.
        if (end > start) {
            piece.assign(rest, start, end - start);
            segments.emplace_back(decode_or_keep(piece));
        }
        start = end + 1;
    }
    set(std::move(segments), leading, trailing);
}

// The iterator must come from this path's own segment list, since iterators of different
// containers cannot be compared. The end iterator is refused with std::out_of_range.
Uri::Path::Segment Uri::Path::GetSegment(Segments::const_iterator position) const
{
    if (position < m_segments.begin() || position >= m_segments.end()) {
        throw std::out_of_range("Path segment iterator out of range");
    }
    return *position;
}

util::StringVector Uri::Path::GetStringSegments() const
{
    util::StringVector strings{StdAllocator<std::string>(GetDefaultAllocator())};
    strings.reserve(m_segments.size());
    for (const Segment& segment : m_segments) {
        strings.push_back(segment.Text());
    }
    return strings;
}

// The slash flags are left alone, so a path that was absolute before stays absolute with the new
// segments.
void Uri::Path::SetSegments(const Segments& segments)
{
    m_segments.assign(segments.begin(), segments.end());
    rebuild();
}

// Keeps the first keep segments and appends the non-empty strings of [first, last); keep must not
// exceed the number of segments. The strings count as decoded text. The new list is complete
// before the old one is replaced, so the strings may even belong to current segments.
void Uri::Path::assign_strings(std::size_t keep, const std::string* first, const std::string* last)
{
    Segments segments{m_segments.get_allocator()};
    segments.assign(m_segments.begin(), m_segments.begin() + static_cast<std::ptrdiff_t>(keep));
    for (; first != last; ++first) {
        if (!first->empty()) {
            segments.emplace_back(*first);
        }
    }
    m_segments = std::move(segments);
    rebuild();
}

void Uri::Path::check_position(std::size_t index) const
{
    if (index > m_segments.size()) {
        throw InvalidArgumentException("Out of range: path segment position '" + std::to_string(index) +
                                       "' must be < " + std::to_string(m_segments.size()));
    }
}

// The text is taken as decoded data: "%41" is stored as those three characters and encoded as
// "%2541". A trailing slash stays at the end, so adding "c" to "/a/b/" gives "/a/b/c/".
void Uri::Path::AppendSegment(std::string text)
{
    m_segments.emplace_back(std::move(text));
    rebuild();
}

// Changes every segment that equals old_text, not just the first.
void Uri::Path::ReplaceSegment(const std::string& old_text, const std::string& new_text)
{
    for (Segment& segment : m_segments) {
        if (segment.Text() == old_text) {
            segment.Set(new_text);
        }
    }
    rebuild();
}

void Uri::Path::EraseSegment(const std::string& text)
{
    std::erase_if(m_segments, [&text](const Segment& segment) { return segment.Text() == text; });
    rebuild();
}

// An index past the end is ignored without an error. The slash flags stay, so erasing the only
// segment of "/a" leaves "/".
void Uri::Path::EraseSegment(std::size_t index)
{
    if (index >= m_segments.size()) {
        return;
    }
    m_segments.erase(m_segments.begin() + static_cast<std::ptrdiff_t>(index));
    rebuild();
}

// Also resets the slash flags, which the erasing methods do not, so the result is an empty text
// and not "/".
void Uri::Path::Clear()
{
    m_segments.clear();
    m_plain.clear();
    m_encoded.clear();
    m_leading = false;
    m_trailing = false;
}

// The flags must be stored before rebuild, which reads them to place the outer slashes.
void Uri::Path::set(Segments segments, bool leading, bool trailing)
{
    m_segments = std::move(segments);
    m_leading = leading;
    m_trailing = trailing;
    rebuild();
}

// Derives both texts from the segments and flags, and has to run after any change to these or the
// texts go stale. With a leading slash, the segments "a b" and "c/d" give the plain "/a b/c/d" and
// the encoded "/a%20b/c%2Fd"; only the encoded text still shows where the segments end.
void Uri::Path::rebuild()
{
    m_plain.clear();
    m_encoded.clear();
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        if (i != 0) {
            m_plain.push_back('/');
            m_encoded.push_back('/');
        }
        m_plain += m_segments[i].Text();
        // "/" is escaped too, so a segment holding one stays one segment.
        Uri::Encode(m_segments[i].Text(), m_encoded, "/?#");
    }
    apply_slashes(m_plain, m_leading, m_trailing);
    apply_slashes(m_encoded, m_leading, m_trailing);
}

std::ostream& operator<<(std::ostream& out, const Uri::Path& path)
{
    return out << path.ToString(false);
}

std::ostream& operator<<(std::ostream& out, const Uri::Path::Segment& segment)
{
    return out << segment.Text();
}

} // namespace ara::rest
