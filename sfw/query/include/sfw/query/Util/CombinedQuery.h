#ifndef SFW_QUERY_UTIL_COMBINEDQUERY_H
#define SFW_QUERY_UTIL_COMBINEDQUERY_H

// The conjunction of several queries over one input: an item is in the
// result when every sub-query yields it. The result keeps the order of the
// first sub-query that yielded anything; an empty step ends the evaluation.
// Null entries are skipped with a warning.

#include "sfw/util/AbstractQuery.h"

#include <Poco/SharedPtr.h>

#include <unordered_set>
#include <utility>
#include <vector>

namespace Wexa {
namespace Util {

// Writes the warning about a null entry of a combined query.
void warnInvalidCombinedQueryEntry();

template <class Query>
class CombinedQuery : public Query {
public:
    using container_type = typename Query::container_type;
    using result_type = typename Query::result_type;
    using QueryPtr = Poco::SharedPtr<Query>;

    result_type operator()(const container_type& input) const override
    {
        result_type result;
        for (const QueryPtr& query : queryList) {
            if (query.isNull()) {
                warnInvalidCombinedQueryEntry();
                continue;
            }
            result_type found = (*query)(input);
            if (result.empty()) {
                result = std::move(found);
                if (result.empty()) {
                    return result;
                }
                continue;
            }
            const std::unordered_set<typename result_type::value_type> wanted(found.begin(), found.end());
            result_type kept;
            kept.reserve(result.size());
            for (const auto& item : result) {
                if (wanted.count(item) != 0) {
                    kept.push_back(item);
                }
            }
            result = std::move(kept);
            if (result.empty()) {
                return result;
            }
        }
        return result;
    }

    std::vector<QueryPtr> queryList;
};

}  // namespace Util
}  // namespace Wexa

#endif
