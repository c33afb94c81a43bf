// Match::GetAs: a capture read as a flag.

#include <sstream>

#include "ara/rest/router.h"

namespace ara::rest {

// Reads a capture starting with 0 or 1 as a number, otherwise as "true" or "false". Empty text or
// a failed read, such as "2" or "yes", gives default_value.
bool Match::GetAs(bool default_value) const
{
    if (m_text.empty()) {
        return default_value;
    }
    std::istringstream in(m_text);
    bool value = default_value;
    if (m_text.front() == '0' || m_text.front() == '1') {
        in >> value;
    } else {
        in >> std::boolalpha >> value;
    }
    if (in.fail()) {
        return default_value;
    }
    return value;
}

} // namespace ara::rest
