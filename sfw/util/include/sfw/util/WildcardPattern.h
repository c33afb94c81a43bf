#ifndef SFW_UTIL_WILDCARDPATTERN_H
#define SFW_UTIL_WILDCARDPATTERN_H

// A search value of the framework's queries as a whole-text pattern: every
// other character stands for itself, and a run of wildcard tokens, "%" or
// its encoded form "%25" (always read whole, never as "%" and "25"), stands
// for any run of characters, none and line ends included. Every layer that
// searches (the REST filters, the data model's indexes, the service
// database) reads a value through this one class, so a value means the same
// wherever it is searched.
//
// Matching is bounded whatever the pattern: each literal part between two
// wildcards is taken at its first place after the one before (which never
// loses a match), so the work is at most the product of the two lengths and
// nothing backtracks over the wildcards. No regular expression is built, so
// no value can make a search fail or run into a matcher's limit.

#include <string>
#include <vector>

namespace Wexa {
namespace Util {

class WildcardPattern {
public:
    explicit WildcardPattern(const std::string& searchValue);

    // Whether `text` as a whole matches. The empty text matches only a
    // pattern that is nothing but wildcards, or empty.
    bool matches(const std::string& text) const;

    // Whether the value holds a wildcard token at all.
    bool hasWildcard() const { return m_parts.size() > 1; }
    // The literal parts between the runs of wildcards, for a layer that
    // builds its own matcher from them: one part without a wildcard; the
    // first and the last are empty when the value starts or ends with one.
    const std::vector<std::string>& literalParts() const { return m_parts; }

    // Whether `searchValue` holds a wildcard token: a "%".
    static bool isWildcardSearch(const std::string& searchValue);

private:
    // The literal parts, split at each run of wildcards: one part without a
    // wildcard; first and last are empty when the value starts or ends with
    // one.
    std::vector<std::string> m_parts;
};

}  // namespace Util
}  // namespace Wexa

#endif
