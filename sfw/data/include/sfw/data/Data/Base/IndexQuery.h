#ifndef SFW_DATA_DATA_BASE_INDEXQUERY_H
#define SFW_DATA_DATA_BASE_INDEXQUERY_H

// Searches over a set of property indexes. Search texts are literal; "%"
// (also written "%25") is the only wildcard and stands for any run of
// characters, line ends included, matched in time bounded by the lengths of
// value and text (Util::WildcardPattern, as in the REST filters). Each
// object is returned once, where it was first found.

#include "sfw/data/Data/Base/PropertyIndexBase.h"
#include "sfw/util/AbstractQuery.h"

#include <set>
#include <string>
#include <vector>

namespace Wexa {
namespace Data {
namespace Base {

using PropertyIndexQuery = Util::AbstractQuery<PropertyIndexReferenceMap, std::vector<Object*>>;

class IndexTextQueryBase : public PropertyIndexQuery {
public:
    ~IndexTextQueryBase() override = default;

    // The whole-text expression for a search value: the text literally,
    // each wildcard as ".*". The queries themselves match through
    // Util::WildcardPattern, which reads the value the same way in bounded
    // time; this text is for callers that need an expression.
    static std::string createRegEx(const std::string& searchValue);
    static bool isWildcardSearch(const std::string& searchValue);
};

struct IndexGenericValueQuery : public IndexTextQueryBase {
    result_type operator()(const container_type& indexes) const override;

    PropertyKey key;
    std::set<std::string> values;
};

struct IndexFreeTextQuery : public IndexTextQueryBase {
    result_type operator()(const container_type& indexes) const override;

    std::set<std::string> values;
};

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#endif
