/*
 * Turns a list of allowed classes, written as three parts joined by dots, into lower-cased
 * entries, and accepts a URL path whose service and resource match one of them.
 */
#include "sfw/db/JSONDataCache/DBData/ConstraintOneOf.h"

#include "sfw/rest/Command/UrlPath.h"

#include <Poco/Exception.h>
#include <Poco/String.h>

namespace Wexa {
namespace DBData {

void ConstraintOneOf::setClasses(const std::vector<std::string>& list)
{
    std::vector<std::string> copy(list);
    setClasses(std::move(copy));
}

void ConstraintOneOf::setClasses(std::vector<std::string>&& list)
{
    classes = std::move(list);
    m_oneof.clear();
    m_oneof.reserve(classes.size());
    for (const std::string& text : classes) {
        // Split at every "."; empty parts count, none is trimmed.
        std::vector<std::string> parts(1);
        for (char c : text) {
            if (c == '.') {
                parts.emplace_back();
            } else {
                parts.back() += c;
            }
        }
        // "a.b.c" gives three parts and passes, "a.b" gives two and throws. "a..c" passes too,
        // with an empty middle part.
        if (parts.size() != 3) {
            throw Poco::BugcheckException("Invalid OneOf value");
        }
        m_oneof.push_back({Poco::toLower(parts[0]), Poco::toLower(parts[1]), Poco::toLower(parts[2])});
    }
}

// Both sides are lower-cased, so case doesn't matter. With no entries every path is refused.
bool ConstraintOneOf::checkUrlPath(const Wexa::Command::UrlPath& path) const
{
    const std::string service = Poco::toLower(path.getService());
    const std::string resource = Poco::toLower(path.getResource());
    for (const ElementType& allowed : m_oneof) {
        if (allowed.service == service && allowed.resource == resource) {
            return true;
        }
    }
    return false;
}

}  // namespace DBData
}  // namespace Wexa
