/*
 * Turns the text of a sort request into a list of ordered fields. Each comma-separated entry
 * becomes one field, and a leading minus makes it descending, so "-name,id" sorts by name
 * downwards and then by id.
 */
#include "sfw/rest/Command/Query/SortingParameter.h"

namespace Wexa {
namespace Command {

OrderedField::OrderedField(const std::string& entry)
{
    if (!entry.empty() && entry[0] == '-') {
        m_order = DESCENDING;
        m_name = entry.substr(1);
    } else {
        m_name = entry;
    }
}

SortingParameter::SortingParameter(const std::string& value)
{
    size_t position = 0;
    // A trailing comma adds no field, because position then equals the size: "a," gives just "a".
    while (position < value.size()) {
        const size_t comma = value.find(',', position);
        orderedFields.emplace_back(value.substr(position, comma == std::string::npos ? std::string::npos
                                                                                    : comma - position));
        if (comma == std::string::npos) {
            break;
        }
        position = comma + 1;
    }
}

SortingParameter::SortingParameter(const OrderedField& field) : orderedFields{field} {}

SortingParameter SortingParameter::defaultOrder()
{
    static const std::string defaultOrder = "id";
    return SortingParameter(OrderedField(defaultOrder));
}

}  // namespace Command
}  // namespace Wexa
