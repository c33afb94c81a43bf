#pragma once

#include <nlohmann/json.hpp>

namespace configuration_helper {

// Calls `function` on every element of an array, every member value of an
// object, the value itself for a scalar, and never for null. The limits and
// statistics files accept a single entry where a list is usual, and the
// daemon walks them all in this one way.
template <typename Function>
void for_each_element(const nlohmann::json& value, Function&& function)
{
    if (value.is_null()) {
        return;
    }
    if (value.is_array() || value.is_object()) {
        for (const auto& element : value) {
            function(element);
        }
        return;
    }
    function(value);
}

} // namespace configuration_helper
