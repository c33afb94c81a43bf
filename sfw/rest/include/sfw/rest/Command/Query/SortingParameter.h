#ifndef SFW_REST_COMMAND_QUERY_SORTINGPARAMETER_H
#define SFW_REST_COMMAND_QUERY_SORTINGPARAMETER_H

// "$sortby": the member names a collection is sorted by, each ascending or,
// with a leading "-", descending; the first is the primary key.

#include "sfw/rest/Command/Query/QueryParameter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Wexa {
namespace Command {

enum SortOrder : int32_t { ASCENDING = 0, DESCENDING = 1 };

class OrderedField {
public:
    explicit OrderedField(const std::string& entry);

    const std::string& getName() const { return m_name; }
    bool isOrderDescending() const { return m_order == DESCENDING; }
    SortOrder getOrder() const { return m_order; }

private:
    std::string m_name;
    SortOrder m_order = ASCENDING;
};

class SortingParameter : public RenderCriterion {
public:
    explicit SortingParameter(const std::string& value);
    explicit SortingParameter(const OrderedField& field);
    ~SortingParameter() override = default;

    const std::vector<OrderedField>& getFields() const { return orderedFields; }

    // Ascending by "id".
    static SortingParameter defaultOrder();

protected:
    std::vector<OrderedField> orderedFields;
};

}  // namespace Command
}  // namespace Wexa

#endif
