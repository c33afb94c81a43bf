#pragma once

// The compiled form of a format's pattern. Compiling a std::regex costs far
// more than matching a short text with it, so each pattern text is compiled
// once per process and shared; a compiled std::regex is only read while
// matching and may be used by several threads at once.

#include <memory>
#include <regex>
#include <string>

namespace wexa::format::detail {

class Pattern {
public:
    explicit Pattern(const std::string& text) : m_regex(text, std::regex::ECMAScript) {}
    // The whole text matches.
    bool Matches(const std::string& text) const { return std::regex_match(text, m_regex); }
    const std::regex& Regex() const { return m_regex; }

private:
    std::regex m_regex;
};

// The one compiled pattern of `text` in this process; null for the empty
// pattern (which accepts every text). Throws std::regex_error for a text that
// is no ECMAScript regular expression.
std::shared_ptr<const Pattern> CompilePattern(const std::string& text);

} // namespace wexa::format::detail
