#include "sfw/util/WildcardPattern.h"

namespace Wexa {
namespace Util {

WildcardPattern::WildcardPattern(const std::string& searchValue) : m_parts(1)
{
    bool inRun = false;
    for (size_t i = 0; i < searchValue.size(); ++i) {
        if (searchValue[i] == '%') {
            if (searchValue.compare(i, 3, "%25") == 0) {
                i += 2;
            }
            if (!inRun) {
                m_parts.emplace_back();
            }
            inRun = true;
            continue;
        }
        inRun = false;
        m_parts.back() += searchValue[i];
    }
}

bool WildcardPattern::isWildcardSearch(const std::string& searchValue)
{
    return searchValue.find('%') != std::string::npos;
}

bool WildcardPattern::matches(const std::string& text) const
{
    const std::string& first = m_parts.front();
    if (m_parts.size() == 1) {
        return text == first;
    }
    const std::string& last = m_parts.back();
    if (text.size() < first.size() + last.size() || text.compare(0, first.size(), first) != 0 ||
        text.compare(text.size() - last.size(), last.size(), last) != 0) {
        return false;
    }
    // The middle parts in order, each at its first place, between the
    // prefix and the suffix (which must not overlap what they take).
    size_t at = first.size();
    const size_t end = text.size() - last.size();
    for (size_t i = 1; i + 1 < m_parts.size(); ++i) {
        const std::string& part = m_parts[i];
        const size_t found = text.find(part, at);
        if (found == std::string::npos || found + part.size() > end) {
            return false;
        }
        at = found + part.size();
    }
    return true;
}

}  // namespace Util
}  // namespace Wexa
