/*
 * Hands the format's pattern to Value and sends a given text through SetValue.
 */
#include "wexa/format/service_category.h"

namespace wexa::format {

ServiceCategory::ServiceCategory() : Value(re) {}

ServiceCategory::ServiceCategory(const std::string& text) : Value(re)
{
    SetValue(text);
}

ServiceCategory::~ServiceCategory() = default;

} // namespace wexa::format
