// Search values as regular expressions over the cached texts: the index's
// pattern (literal text, only "%" a wildcard, matched in one pass).

#include "sfw/db/JSONDataCache/JSONDataCache.h"

#include "sfw/db/JSONDataCache/DBData/AttributeIndex.h"

#include <Poco/RegularExpression.h>

namespace Wexa {
namespace JSONDataCache {

const Poco::RegularExpression& findWildCard()
{
    // "%25" comes first: an alternation takes its first fitting branch, and
    // the encoded token must never be read as "%" followed by "25".
    static const Poco::RegularExpression wildcard("(?:%25|%)+", 0, true);
    return wildcard;
}

std::string prepareRegEx(const std::string& searchValue)
{
    // Anchored at both ends, so that values joined with "|" are whole
    // alternatives: a value that is a prefix of another cannot end the match
    // before the longer one is tried.
    return "^(?:" + DBData::Index::searchPattern(searchValue) + ")\\z";
}

}  // namespace JSONDataCache
}  // namespace Wexa
