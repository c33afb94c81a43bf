#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "oz/dm/foundation/configuration/configuration.h"

namespace oz::dm::foundation::configuration {
namespace {

using Level = ara::log::LogLevel;

class Configuration_test : public ::testing::Test {
protected:
    std::string write(const std::string& content) const { return dir.write("dm.json", content); }

    nx::testing::Temp_dir dir{"dm_cfg_"};
    nx::testing::Log_capture log;
};

TEST_F(Configuration_test, sections_of_a_complete_file)
{
    const auto path = write(R"({"common": {"shutdown": {}}, "dcm": {"a": 1}, "dem": {"b": 2},
                               "doip": {"c": 3}, "sw_cluster": {"d": 4}, "other": 5} trailing text is ignored)");
    Configuration configuration(path);
    EXPECT_EQ(configuration.get_dcm().at("a"), 1);
    EXPECT_EQ(configuration.get_dem().at("b"), 2);
    EXPECT_EQ(configuration.get_doip().at("c"), 3);
    EXPECT_EQ(configuration.get_sw_cluster().at("d"), 4);
    EXPECT_TRUE(configuration.get_common().contains("shutdown"));
    EXPECT_TRUE(
        log.contains_prefix(Level::kInfo, "Load configuration file: " + path + " parse_cfg configuration.cpp "));
}

TEST_F(Configuration_test, missing_file_is_fatal_and_names_the_path_on_its_own_line)
{
    const std::string path = dir.file("absent.json");
    const std::string text =
        "Configuration::parse_cfg: Configuration file could NOT be opened!\nExpected file: " + path;
    try {
        Configuration configuration(path);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(error.what(), text);
    }
    EXPECT_TRUE(log.contains_prefix(Level::kFatal, text + " parse_cfg configuration.cpp "));
}

TEST_F(Configuration_test, text_that_is_not_json_raises_the_parse_error)
{
    for (const char* content : {"", "{\"dcm\": ", "nonsense"}) {
        EXPECT_THROW(Configuration configuration(write(content)), nlohmann::json::parse_error) << content;
    }
}

TEST_F(Configuration_test, top_level_that_is_not_an_object_fails_at_the_first_getter)
{
    for (const char* content : {"[1, 2]", "\"text\"", "42", "true"}) {
        Configuration configuration(write(content));
        EXPECT_THROW(configuration.get_common(), nlohmann::json::type_error) << content;
        EXPECT_THROW(configuration.get_dcm(), nlohmann::json::type_error) << content;
    }
}

TEST_F(Configuration_test, absent_common_becomes_an_empty_string_and_null_becomes_an_object)
{
    Configuration without(write(R"({"dcm": {}})"));
    EXPECT_EQ(without.get_common(), "");

    Configuration null_file(write("null"));
    EXPECT_EQ(null_file.get_common(), "");
    EXPECT_THROW(null_file.get_dem(), nlohmann::json::out_of_range);
}

} // namespace
} // namespace oz::dm::foundation::configuration
