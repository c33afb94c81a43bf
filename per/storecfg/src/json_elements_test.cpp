/*
 * Runs for_each_element over small JSON texts and compares the visited elements, in order, with
 * the expected list.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/json_elements.h"

namespace {

TEST(JsonElements, VisitsListsMembersAndLoneScalarsButNotNull)
{
    // A list gives its elements, nulls included, and an object its members' values without their
    // names. Only the outer level is opened: `[3]` arrives as one element.
    const std::vector<std::pair<std::string, std::vector<nlohmann::json>>> table{
        {"null", {}},
        {"[]", {}},
        {"{}", {}},
        {"7", {7}},
        {"\"one\"", {"one"}},
        {"[1, \"two\", null, [3]]", {1, "two", nullptr, nlohmann::json::array({3})}},
        {"{\"a\": 1, \"b\": {\"c\": 2}}", {1, {{"c", 2}}}},
    };
    for (const auto& [text, expected] : table) {
        std::vector<nlohmann::json> seen;
        configuration_helper::for_each_element(nlohmann::json::parse(text),
                                               [&seen](const nlohmann::json& element) { seen.push_back(element); });
        EXPECT_EQ(seen, expected) << text;
    }
}

} // namespace
