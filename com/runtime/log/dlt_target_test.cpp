/*
 * Checks the platform log target against records captured from the platform logger: how numeric
 * levels come out, that empty messages vanish, that long ones stay whole, and how the enabled
 * query follows the logger's threshold. Each test starts its capture before it creates a platform
 * logger under a context id of its own, so records looked up by id belong to that test.
 */
#include "oz/com/log/target/dlt.h"

#include <gtest/gtest.h>

#include <ostream>

#include "ara/log/logging.h"
#include "nx/testing/log_capture.h"

namespace oz::com::log {
namespace {

struct Level_case {
    std::uint8_t given;
    ara::log::LogLevel written;
};

void PrintTo(const Level_case& c, std::ostream* out) { *out << "level " << static_cast<int>(c.given); }

class Dlt_write_level : public ::testing::TestWithParam<Level_case> {};

TEST_P(Dlt_write_level, maps_levels_onto_the_platform)
{
    nx::testing::Log_capture capture;
    // Created at verbose so that no threshold drops a record and the mapping alone decides the
    // outcome.
    auto& platform = ara::log::CreateLogger("TLVL", "level mapping", ara::log::LogLevel::kVerbose);
    target::Dlt dlt(platform);
    dlt.log("message", GetParam().given);
    const auto records = capture.records_of("TLVL");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, GetParam().written);
    EXPECT_EQ(records[0].text, "message");
}

// 0, 5, 7 and 255 all take the mapping's default branch; 255 is the largest value the level type
// holds.
INSTANTIATE_TEST_SUITE_P(
    Table, Dlt_write_level,
    ::testing::Values(Level_case{0, ara::log::LogLevel::kDebug}, Level_case{1, ara::log::LogLevel::kFatal},
                      Level_case{2, ara::log::LogLevel::kError}, Level_case{3, ara::log::LogLevel::kWarn},
                      Level_case{4, ara::log::LogLevel::kInfo}, Level_case{5, ara::log::LogLevel::kDebug},
                      Level_case{6, ara::log::LogLevel::kVerbose}, Level_case{7, ara::log::LogLevel::kDebug},
                      Level_case{255, ara::log::LogLevel::kDebug}));

TEST(Dlt_target, empty_message_writes_nothing)
{
    nx::testing::Log_capture capture;
    auto& platform = ara::log::CreateLogger("TEMP", "empty", ara::log::LogLevel::kVerbose);
    target::Dlt dlt(platform);
    dlt.log("", 4);
    EXPECT_TRUE(capture.records_of("TEMP").empty());
}

TEST(Dlt_target, message_is_written_whole)
{
    nx::testing::Log_capture capture;
    auto& platform = ara::log::CreateLogger("TWHL", "whole", ara::log::LogLevel::kVerbose);
    target::Dlt dlt(platform);
    // Long enough to expose a cut, with quotes and braces that would show any escaping.
    const std::string text = std::string(5000, 'x') + " {\"json\":1} tail";
    dlt.log(text, 3);
    const auto records = capture.records_of("TWHL");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].text, text);
}

TEST(Dlt_target, asks_the_platform_logger_whether_a_level_is_enabled)
{
    nx::testing::Log_capture capture;
    auto& platform = ara::log::CreateLogger("TENA", "enabled", ara::log::LogLevel::kInfo);
    target::Dlt dlt(platform);
    // Level 0 counts as disabled here, although log would write it as debug.
    EXPECT_FALSE(dlt.is_enabled(0));
    EXPECT_TRUE(dlt.is_enabled(1));
    EXPECT_TRUE(dlt.is_enabled(4));
    EXPECT_FALSE(dlt.is_enabled(5));
    EXPECT_FALSE(dlt.is_enabled(6));
}

} // namespace
} // namespace oz::com::log
