// Pattern: the grammar check and the segment-by-segment match.

#include <algorithm>
#include <ostream>
#include <string_view>

#include "ara/rest/exception.h"
#include "ara/rest/router.h"
#include "ara/rest/util/same_text.h"

namespace ara::rest {
namespace {

bool is_literal_char(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        return true;
    }
    switch (c) {
    case '-': case '\\': case '.': case '@': case ':': case '%':
    case '_': case '+': case '~': case '#': case '=':
        return true;
    default:
        return false;
    }
}

bool is_valid_segment(std::string_view segment)
{
    if (segment == "*" || segment == "**") {
        return true;
    }
    if (segment.empty()) {
        return false;
    }
    for (const char c : segment) {
        if (!is_literal_char(c)) {
            return false;
        }
    }
    return true;
}

// "/" alone, or an optional leading "**" followed by "/"-led segments. The
// check runs once per pattern, when it is built; matching never looks at it.
bool is_valid_pattern(std::string_view text)
{
    if (text == "/") {
        return true;
    }
    if (text.starts_with("**")) {
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        if (text.front() != Pattern::sSeparator) {
            return false;
        }
        text.remove_prefix(1);
        const std::size_t next = text.find(Pattern::sSeparator);
        const std::string_view segment = text.substr(0, next);
        if (!is_valid_segment(segment)) {
            return false;
        }
        text.remove_prefix(segment.size());
    }
    return true;
}

// The text of the next pattern segment at `cursor`, without moving it.
std::string peek_segment(std::string::const_iterator cursor, std::string::const_iterator end)
{
    auto stop = cursor;
    while (stop != end && *stop != Pattern::sSeparator) {
        ++stop;
    }
    return {cursor, stop};
}

} // namespace

Pattern::Pattern(std::string text) : m_text(std::move(text)), m_literal(m_text.find(sWildcard) == std::string::npos)
{
    Validate();
    if (m_literal) {
        std::string_view rest(m_text);
        if (!rest.empty() && rest.front() == sSeparator) {
            rest.remove_prefix(1);
        }
        while (!rest.empty()) {
            const std::size_t stop = rest.find(sSeparator);
            m_literal_segments.emplace_back(rest.substr(0, stop));
            rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop + 1);
        }
    }
}

bool Pattern::Validate() const
{
    if (m_text.empty()) {
        throw InvalidArgumentException("Pattern cannot be empty.");
    }
    if (!is_valid_pattern(m_text)) {
        throw InvalidArgumentException("Pattern must begin with a greedy wildcard '**' or slash '/': " + m_text);
    }
    return true;
}

bool Pattern::IsWildCard(const std::string& text)
{
    return text.size() == 1 && text[0] == sWildcard;
}

bool Pattern::IsGreedyWildcard(const std::string& text)
{
    return text.size() == 2 && text[0] == sWildcard;
}

bool Pattern::IsPathEnd(const StateData& state)
{
    return state.segment == state.segments_end;
}

bool Pattern::Match(const Uri::Path& path, Matches& matches) const
{
    return IsMatchable(path) && MatchMatchable(path, matches);
}

bool Pattern::IsMatchable(const Uri::Path& path)
{
    // A segment that decodes to "/" or NUL would let a capture carry a
    // path separator or end a C string early in the handler.
    // One pass over each (short) segment rather than a search per byte
    // value.
    for (const auto& segment : path.GetSegments()) {
        const std::string& text = segment.Text();
        if (std::any_of(text.begin(), text.end(), [](char c) { return c == '/' || c == '\0'; })) {
            return false;
        }
    }
    return true;
}

bool Pattern::MatchMatchable(const Uri::Path& path, Matches& matches) const
{
    const auto& segments = path.GetSegments();
    if (m_literal) {
        return MatchLiteral(segments);
    }
    StateData state{m_text.begin(), m_text.end(), segments.begin(), segments.end(), {}, {}};
    if (state.cursor != state.end && *state.cursor == sSeparator) {
        ++state.cursor;
    }
    for (;;) {
        const Step step = TransitionTo(state);
        if (step && !step(state)) {
            return false;
        }
        const bool post = TransitionPostcheck(state);
        if (!step) {
            if (post) {
                matches.AddMatches(state.captures);
            }
            return post;
        }
        if (!post) {
            return false;
        }
    }
}

// A pattern without wildcards matches the path of exactly its segments and
// captures nothing: compared with the segments split when the pattern was
// made, without the steps and the token copy of the general walk (a router
// tries every route in turn, most of them literal).
bool Pattern::MatchLiteral(const Uri::Path::Segments& segments) const
{
    if (segments.size() != m_literal_segments.size()) {
        return false;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!util::SameText(segments[i].Text(), m_literal_segments[i])) {
            return false;
        }
    }
    return true;
}

Pattern::Step Pattern::TransitionTo(StateData& state) const
{
    if (state.cursor == state.end) {
        return {};
    }
    auto stop = state.cursor;
    while (stop != state.end && *stop != sSeparator) {
        ++stop;
    }
    state.token.assign(state.cursor, stop);
    state.cursor = stop == state.end ? stop : stop + 1;
    if (IsWildCard(state.token)) {
        return [this](StateData& s) { return TransitionWildcard(s); };
    }
    if (IsGreedyWildcard(state.token)) {
        return [this](StateData& s) { return TransitionGreedyWildcard(s); };
    }
    return [this](StateData& s) { return TransitionNormal(s); };
}

bool Pattern::TransitionNormal(StateData& state) const
{
    if (IsPathEnd(state)) {
        return false;
    }
    const bool equal = state.segment->Text() == state.token;
    ++state.segment;
    return equal;
}

bool Pattern::TransitionWildcard(StateData& state) const
{
    if (IsPathEnd(state)) {
        return false;
    }
    state.captures.AddMatch(*state.segment);
    ++state.segment;
    return true;
}

bool Pattern::TransitionGreedyWildcard(StateData& state) const
{
    if (IsPathEnd(state)) {
        return true;
    }
    if (state.cursor == state.end) {
        for (; state.segment != state.segments_end; ++state.segment) {
            state.captures.AddMatch(*state.segment);
        }
        return true;
    }
    const std::string next = peek_segment(state.cursor, state.end);
    while (state.segment != state.segments_end && state.segment->Text() != next) {
        state.captures.AddMatch(*state.segment);
        ++state.segment;
    }
    return true;
}

bool Pattern::TransitionPostcheck(StateData& state) const
{
    const bool pattern_done = state.cursor == state.end;
    const bool path_done = IsPathEnd(state);
    if (!pattern_done && path_done && IsGreedyWildcard(peek_segment(state.cursor, state.end))) {
        state.cursor = state.end;
        return true;
    }
    return pattern_done == path_done;
}

std::ostream& operator<<(std::ostream& out, const Pattern& pattern)
{
    return out << pattern.GetText();
}

} // namespace ara::rest
